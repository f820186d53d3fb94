// The build's programs run as processes of their own, as a person runs
// them from the shell: what they print is gathered from pipes, and a test
// waits for a line, or for the end, never longer than it says.
#pragma once
#include "net/udp.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct ChildProcess {
    pid_t pid = -1;
    int output = -1, errors = -1; // the read ends of its standard output and error
    std::string text;             // what it printed on standard output so far
    std::string error_text;       // and on standard error
    int status = -1;              // its exit status once ended (128 + signal when killed)

    // Starts program with the arguments; environment entries "NAME=value"
    // are set, a bare "NAME" is unset.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {})
    {
        int out[2], err[2];
        if (pipe(out) != 0)
            return;
        if (pipe(err) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {out[0], out[1], err[0], err[1]})
                close(fd);
            for (const std::string& e : environment) {
                const size_t equals = e.find('=');
                if (equals == std::string::npos)
                    unsetenv(e.c_str());
                else
                    setenv(e.substr(0, equals).c_str(), e.substr(equals + 1).c_str(), 1);
            }
            std::vector<char*> argv = {const_cast<char*>(program.c_str())};
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        output = out[0];
        errors = err[0];
    }
    ~ChildProcess()
    {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {output, errors})
            if (fd >= 0)
                close(fd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads what is waiting on either pipe, waiting up to ms for something;
    // false when nothing came.
    bool read_some(int ms)
    {
        pollfd p[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
        if (poll(p, 2, ms) <= 0)
            return false;
        std::string* into[2] = {&text, &error_text};
        int* fds[2] = {&output, &errors};
        for (int k = 0; k < 2; k++) {
            if (*fds[k] < 0 || !(p[k].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(*fds[k], buffer, sizeof buffer);
            if (n > 0) {
                into[k]->append(buffer, size_t(n));
            } else {
                close(*fds[k]);
                *fds[k] = -1;
            }
        }
        return true;
    }
    // Everything it has printed so far, read at once.
    const std::string& printed()
    {
        while (read_some(0)) {
        }
        return text;
    }
    // Reads its standard output until it holds part; false when it ends
    // first, or after that many seconds.
    bool wait_for(const std::string& part, int seconds = 60)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < until &&
               (output >= 0 || errors >= 0))
            read_some(100);
        return text.find(part) != std::string::npos;
    }
    // Waits for it to end, reading what it prints; false (and it is still
    // running) after that many seconds.
    bool finish(int seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (status < 0 && std::chrono::steady_clock::now() < until) {
            read_some(100);
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) == pid)
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        }
        while (status >= 0 && (output >= 0 || errors >= 0))
            read_some(100);
        return status >= 0;
    }
    // Its exit status, waiting a minute at most (-1 if still running).
    int exit_status()
    {
        finish(60);
        return status;
    }
};

// A UDP port nobody on this machine is using just now.
inline int free_port()
{
    UdpSocket probe;
    std::string error;
    if (!udp_open_server(0, &probe, &error))
        return 0;
    const int port = udp_local_port(probe);
    udp_close(&probe);
    return port;
}

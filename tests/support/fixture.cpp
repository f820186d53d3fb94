/*
 * Helpers shared by the tests. TempDir makes a fresh folder and removes it when destroyed, and
 * FullDisk lowers the file-size limit for its lifetime. TestHome points the home, data and log
 * variables into its own TempDir and resets logging and data both when it is built and when it is
 * destroyed. Free functions write, read and copy files, gzip bytes and run shell commands.
 */
#include "support/fixture.h"

#include "data/home.h"
#include "koru/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <zlib.h>

TempDir::TempDir()
{
    // mkdtemp rewrites the template in place, so it has to be a writable array. If it fails, the
    // path falls back to "/tmp", which the destructor never removes.
    char templ[] = "/tmp/dltest-XXXXXX";
    const char* made = mkdtemp(templ);
    path = made ? made : "/tmp";
}

TempDir::~TempDir()
{
    // The error_code form of remove_all reports failure without throwing from a destructor.
    std::error_code ec;
    if (path != "/tmp")
        std::filesystem::remove_all(path, ec);
}

FullDisk::FullDisk(long bytes)
{
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process. The destructor restores the old limit and the old handler.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FullDisk::~FullDisk()
{
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
}

TestHome::TestHome()
{
    std::filesystem::create_directories(root.path + "/data");
    std::filesystem::create_directories(root.path + "/xdg");
    setenv("HOME", (root.path + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root.path + "/xdg").c_str(), 1);
    setenv("DL_HOME", (root.path + "/data").c_str(), 1);
    setenv("KORU_LOGFILE", log_file().c_str(), 1);
    koru_log_reset();
    data_reset();
}

TestHome::~TestHome()
{
    koru_log_reset();
    data_reset();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::filesystem::path p(path);
    // Parent folders are created first, so nested paths such as "series/cup.series" can be
    // written.
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A missing file reads as an empty string.
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

void install_release(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(DL_BIN_DIR))
        if (entry.path().extension() == ".saf")
            write_file(folder + "/" + entry.path().filename().string(), read_file(entry.path().string()));
}

std::string gzip_bytes(const std::string& bytes)
{
    z_stream z{};
    // A window of 15 + 16 makes deflate wrap its output in a gzip header and trailer.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The extra 64 bytes cover the gzip wrapper, so one Z_FINISH call finishes the stream; the
    // string is then cut to total_out.
    std::string out(deflateBound(&z, uLong(bytes.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

int run_command(const std::string& command, std::string* output)
{
    // Standard error is merged into the captured output.
    std::string full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    std::string text;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int status = pclose(pipe);
    if (output)
        *output = text;
    // The command's exit code is returned; -1 means popen failed or the command did not exit
    // normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

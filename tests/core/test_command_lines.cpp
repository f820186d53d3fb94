// The command lines of the three programs, run as a person runs them:
// --help and --version answer on standard output and exit 0; an unknown
// option, an unknown track or a bad number is one line on standard error
// naming what was wrong, and exit status 2, before any window opens.
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandLines, EveryProgramAnswers)
{
    TestHome home;
    // No display: nothing here may open a window.
    const std::string env = "env -u DISPLAY -u DL_HOME HOME=" + home.root.at("home") + " XDG_DATA_HOME=" + home.root.at("xdg") +
                            " XDG_CONFIG_HOME=" + home.root.at("config") + " XDG_RUNTIME_DIR=" + home.root.path + " ";
    const std::string bin = std::string(DL_BIN_DIR) + "/";
    // The server's configuration: an empty one, all defaults (without it
    // the server writes one, and says so).
    write_file(home.root.at("server.conf"), "");
    const struct {
        const char* program;
        const char* arguments;
        int status;
        const char* text; // on standard output for status 0, else the one line on standard error
    } cases[] = {
        {"dustline", "--help", 0, "usage: dustline [options] [demo file]"},
        {"dustline", "--version", 0, "dustline 1.0"},
        {"dustline", "--bogus", 2, "dustline: unknown option '--bogus'"},
        {"dustline", "--track nosuchtrack", 2, "dustline: --track takes one of dunebowl, rabbithill, seadunes, stadium, not 'nosuchtrack'"},
        {"dustline", "--width abc", 2, "dustline: --width takes a whole number from 1 to 16384, not 'abc'"},
        {"dustline", "--width=-5", 2, "dustline: --width takes a whole number from 1 to 16384, not '-5'"},
        {"dustline", "--texture-detail 99", 2, "dustline: --texture-detail takes a whole number from 0 to 4, not '99'"},
        {"dustline", "--connect ''", 2, "dustline: --connect takes a value, not ''"},
        {"dustline-sim", "--help", 0, "usage: dustline-sim"},
        {"dustline-sim", "--version", 0, "dustline-sim 1.0"},
        {"dustline-sim", "--bogus", 2, "dustline-sim: unknown argument '--bogus'"},
        {"dustline-sim", "--track nosuchtrack --riders 2 --laps 1", 2,
         "dustline-sim: --track takes one of dunebowl, rabbithill, seadunes, stadium, not 'nosuchtrack'"},
        {"dustline-sim", "--track dunebowl --riders abc --laps 1", 2, "dustline-sim: --riders takes a number from 1 to 40"},
        {"dustline-sim", "--track dunebowl --riders 41 --laps 1", 2, "dustline-sim: --riders takes a number from 1 to 40"},
        {"dustline-sim", "--track dunebowl --laps 1 --riders", 2, "dustline-sim: --riders needs a value"},
        {"dustline-server", "--help", 0, "usage: dustline-server"},
        {"dustline-server", "--version", 0, "dustline-server 1.0"},
        {"dustline-server", "--bogus", 2, "dustline-server: unknown argument '--bogus'"},
        {"dustline-server", "--track nosuchtrack", 2,
         "dustline-server: --track (track in the configuration) takes one of dunebowl, rabbithill, seadunes, stadium, not 'nosuchtrack'"},
        {"dustline-server", "--port abc", 2, "dustline-server: --port takes a number from 1 to 65535, not 'abc'"},
        {"dustline-server", "--port 70000", 2, "dustline-server: --port takes a number from 1 to 65535, not '70000'"},
        {"dustline-server", "--laps abc", 2, "dustline-server: --laps takes a number from 1 to 1000, not 'abc'"},
        {"dustline-server", "--laps 0", 2, "dustline-server: --laps takes a number from 1 to 1000, not '0'"},
    };
    for (const auto& c : cases) {
        const std::string program = c.program;
        const std::string config = program == "dustline-server" ? " --config " + home.root.at("server.conf") : "";
        const std::string command = env + bin + program + config + " " + c.arguments;
        SCOPED_TRACE(command);
        std::string out, err;
        // Each stream on its own: standard output alone, then standard
        // error alone.
        EXPECT_EQ(run_command("(" + command + " 2>/dev/null)", &out), c.status);
        EXPECT_EQ(run_command("(" + command + " 2>&1 >/dev/null)", &err), c.status);
        if (c.status == 0) {
            EXPECT_EQ(out.find(c.text), 0u) << out;
            EXPECT_EQ(err, "") << "nothing on standard error";
        } else {
            // The server's log is its standard output: it names the
            // configuration read before the track is looked for.
            if (program != "dustline-server") {
                EXPECT_EQ(out, "") << "nothing on standard output";
            }
            EXPECT_EQ(err.find(c.text), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        }
    }
}

} // namespace

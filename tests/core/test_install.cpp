// The installed programs: `cmake --install` into a prefix of the test's
// own, then the installed runner races on the installed data, the installed
// game starts (on SDL's offscreen display) and ends cleanly when told to,
// and neither writes anything under the prefix.
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every file under the folder with its size and last change.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files_under(const std::string& folder)
{
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    return out;
}

TEST(Install, TheInstalledProgramsRunOnTheInstalledData)
{
    TestHome home;
    const std::string prefix = home.root.at("prefix");
    std::string output;
    ASSERT_EQ(run_command(std::string(DL_CMAKE) + " --install " + DL_BUILD_DIR + " --prefix " + prefix, &output), 0)
        << output;
    for (const char* file : {"games/dustline", "games/dustline-sim", "games/dustline-server",
                             "share/games/dustline/zzzz.saf", "share/games/dustline/tracks.saf",
                             "share/games/dustline/lines.saf", "share/icons/hicolor/48x48/apps/org.dustline.Dustline.png",
                             "share/icons/hicolor/256x256/apps/org.dustline.Dustline.png"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(prefix + "/games/zzzz.saf")) << "the data lies in share, not beside the programs";
    // The menu entry, the software centre's description and the manuals,
    // each as its checker has it: no word from any of them.
    const std::string desktop = prefix + "/share/applications/org.dustline.Dustline.desktop";
    const std::string metainfo = prefix + "/share/metainfo/org.dustline.Dustline.metainfo.xml";
    EXPECT_EQ(run_command("desktop-file-validate " + desktop, &output), 0) << output;
    EXPECT_EQ(output, "");
    EXPECT_EQ(run_command("appstreamcli validate --no-net " + metainfo, &output), 0) << output;
    for (const char* page : {"man6/dustline.6", "man6/dustline-server.6", "man1/dustline-sim.1"}) {
        const std::string file = prefix + "/share/man/" + page;
        ASSERT_TRUE(fs::is_regular_file(file)) << page;
        EXPECT_EQ(run_command("groff -man -ww -z " + file, &output), 0) << output;
        EXPECT_EQ(output, "") << page;
    }
    const auto installed = files_under(prefix);

    // Nothing of the build tree: no DL_HOME, a home of the test's own.
    const std::string env = "env -u DL_HOME -u DISPLAY -u KORU_LOGFILE HOME=" + home.root.at("home") + " XDG_DATA_HOME=" +
                            home.root.at("xdg") + " XDG_CONFIG_HOME=" + home.root.at("config") +
                            " XDG_RUNTIME_DIR=" + home.root.path + " ";
    ASSERT_EQ(run_command("(" + env + prefix + "/games/dustline-sim --track rabbithill --riders 2 --frames 128 2>&1)",
                          &output),
              0)
        << output;
    EXPECT_NE(output.find("\"frames\":128,"), std::string::npos) << output;
    EXPECT_EQ(run_command("(" + env + prefix + "/games/dustline --version 2>&1)", &output), 0) << output;
    EXPECT_EQ(output, "dustline 1.0\n");
    // The game on its title, then SIGTERM: it shuts down cleanly.
    EXPECT_EQ(run_command("(" + env + "SDL_VIDEODRIVER=offscreen timeout --preserve-status -s TERM 6 " + prefix +
                              "/games/dustline --nosound 2>&1)",
                          &output),
              0)
        << output;
    EXPECT_NE(read_file(home.root.at("xdg") + "/Dustline/lastlog.txt").find("Window shutdown complete"),
              std::string::npos)
        << "it got as far as a window, and closed it";

    EXPECT_EQ(files_under(prefix), installed) << "nothing written under the prefix";
}

} // namespace

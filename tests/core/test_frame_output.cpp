// Screenshots reach the home folder whole or not at all.
#include "assets/image.h"
#include "core/frame_output.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Two rows of two pixels, bottom row first as the frame buffer gives them.
const unsigned char frame[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(Screenshot, WrittenWholeUnderItsNameWithNoTemporaryLeft)
{
    TestHome home;
    ASSERT_TRUE(save_screenshot("@screenshot004.png", frame, 2, 2));
    EXPECT_FALSE(file_exists(home.home("screenshot004.png.tmp")));
    ImageChain image{};
    ASSERT_TRUE(read_png(home.home("screenshot004.png").c_str(), &image));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels[0], 7); // stored upright: the top row first
    std::free(image.pixels);
}

TEST(Screenshot, FailedWriteLeavesNoPartialFileAndKeepsAnOlderOne)
{
    struct Case {
        const char* what;
        bool (*prepare)(const std::string& temporary); // false: cannot be set up here
        long disk_room; // bytes a file may grow to while writing; 0: no limit
        bool older_exists;
    } const cases[] = {
        {"the disk fills up, over an older screenshot", [](const std::string&) { return true; }, 4096, true},
        {"the disk fills up, with no older screenshot", [](const std::string&) { return true; }, 4096, false},
        {"the temporary cannot be created",
         [](const std::string& temporary) { return std::filesystem::create_directory(temporary); }, 0, true},
    };
    // A picture of noise, whose file takes more room than the full disk has.
    std::vector<unsigned char> noise(64 * 64 * 3);
    uint32_t seed = 1;
    for (unsigned char& value : noise) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<unsigned char>(seed >> 24);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHome home;
        const std::string target = home.home("screenshot001.png");
        const std::string temporary = target + ".tmp";
        if (c.older_exists)
            write_file(target, "an older screenshot");
        std::filesystem::create_directories(home.home());
        if (!c.prepare(temporary)) {
            ADD_FAILURE() << "could not set up the failure";
            continue;
        }
        std::optional<FullDisk> full;
        if (c.disk_room)
            full.emplace(c.disk_room);
        EXPECT_FALSE(save_screenshot("@screenshot001.png", noise.data(), 64, 64));
        full.reset();
        if (c.older_exists) {
            EXPECT_EQ(read_file(target), "an older screenshot");
        } else {
            EXPECT_FALSE(file_exists(target));
        }
        // The half-written temporary is gone; a folder in its way is not ours
        // to remove.
        const auto status = std::filesystem::symlink_status(temporary);
        EXPECT_TRUE(!std::filesystem::exists(status) || std::filesystem::is_directory(status));
        const std::string log = read_file(home.log_file());
        EXPECT_NE(log.find("Can't write \"screenshot001.png\""), std::string::npos) << log;
    }
}

} // namespace

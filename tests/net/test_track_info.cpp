// The ".trackinfo" file: written by the game, read by the server, and
// everything the reader refuses.
#include "net/track_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds a track info whose twenty checksum bytes follow i * 13 + 1, so each byte differs from the
// others and none is zero; the last, i = 19, gives 248 and still fits in a byte.
TrackInfo dune_bowl()
{
    TrackInfo info;
    info.folder = "dunebowl";
    info.long_name = "Dune Bowl";
    info.first_lap_count = 7;
    info.normal_lap_count = 6;
    for (int i = 0; i < 20; i++)
        info.checksum[i] = uint8_t(i * 13 + 1);
    return info;
}

// The exact text the writer must give for dune_bowl(): keys in a fixed order, each line ended by a
// line feed, and the checksum as 40 lower-case hex digits, two per byte, so the first byte, 1, is
// written "01".
const char* const dune_bowl_text = "dir=dunebowl\nlongname=Dune Bowl\nfirstlap=7\nnormallap=6\n"
                                   "hash=010e1b2835424f5c697683909daab7c4d1deebf8\n";

TEST(TrackInfo, WrittenAndReadBack)
{
    // Writing is checked first, so the read that follows shows the reader accepts the writer's own
    // form.
    EXPECT_EQ(track_info_text(dune_bowl()), dune_bowl_text);
    TrackInfo read;
    std::string error;
    ASSERT_TRUE(read_track_info(dune_bowl_text, &read, &error)) << error;
    EXPECT_EQ(read.folder, "dunebowl");
    EXPECT_EQ(read.long_name, "Dune Bowl");
    EXPECT_EQ(read.first_lap_count, 7);
    EXPECT_EQ(read.normal_lap_count, 6);
    EXPECT_EQ(std::memcmp(read.checksum, dune_bowl().checksum, 20), 0);
    // Windows line ends, blank lines, upper-case digits and a key of a later
    // version read the same.
    const std::string other = "dir=dunebowl\r\n\r\nlongname=Dune Bowl\r\nfirstlap=7\nnormallap=6\nsurface=sand\n"
                              "hash=010E1B2835424F5C697683909DAAB7C4D1DEEBF8";
    TrackInfo again;
    ASSERT_TRUE(read_track_info(other, &again, &error)) << error;
    // Written out again, the tolerant input gives exactly the first text: the unknown key is gone
    // and the hex digits come back lower case.
    EXPECT_EQ(track_info_text(again), dune_bowl_text);
}

TEST(TrackInfo, RefusesWhatIsWrongSayingWhereAndWhy)
{
    const std::string good = dune_bowl_text;
    // Returns the good text with the first occurrence of from replaced; each from used below
    // occurs in it, since a find giving npos would make replace throw std::out_of_range.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The expected error is a prefix the message must start with, so some cases, such as the
    // negative lap count, give only the opening words.
    struct Case {
        std::string text;
        const char* error;
    } const cases[] = {
        {"", "no \"dir=\" line"},
        {with("dir=dunebowl\n", ""), "no \"dir=\" line"},
        {with("hash=", "hash"), "line 5: no \"=\" in the line"},
        {with("dir=dunebowl", "dir="), "line 1: the folder is not a plain name"},
        {with("dir=dunebowl", "dir=../etc"), "line 1: the folder is not a plain name"},
        {with("dir=dunebowl", "dir=.hidden"), "line 1: the folder is not a plain name"},
        {with("dir=dunebowl", "dir=" + std::string(128, 'd')), "line 1: the folder is not a plain name"},
        {with("Dune Bowl", std::string("Dune\x01") + "Bowl"), "line 2: the long name is not a line"},
        {with("firstlap=7", "firstlap=0"), "line 3: the lap's length is not a number of 1 to 10000"},
        {with("firstlap=7", "firstlap=10001"), "line 3: the lap's length is not a number of 1 to 10000"},
        {with("firstlap=7", "firstlap=-7"), "line 3: the lap's length"},
        {with("firstlap=7", "firstlap=99999999999999999999"), "line 3: the lap's length"},
        {with("normallap=6", "normallap=six"), "line 4: the lap's length"},
        {with("hash=010e", "hash=010"), "line 5: the hash is not 40 hex digits"},
        {with("hash=010e", "hash=g10e"), "line 5: the hash is not 40 hex digits"},
        {good + "dir=rabbithill\n", "line 6: \"dir\" a second time"},
        {good + std::string(track_info_file_most, '#'), "the file is too long for a track info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        TrackInfo read;
        // The sentinel folder shows that a refused file leaves the output exactly as it was, not
        // half filled.
        read.folder = "unchanged";
        std::string error;
        EXPECT_FALSE(read_track_info(c.text, &read, &error));
        // rfind from position 0 can only match at the start, so this passes only when the message
        // begins with the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(read.folder, "unchanged");
    }
}

} // namespace

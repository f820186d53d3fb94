// The points series of the data release ("series/*.series" in "tracks.saf",
// beside the tracks they are raced on): a short one of one round of two
// motos, a championship of three rounds of one, two and three motos, and one
// of a moto on each of the four tracks.
#include "assets.h"
#include "release.h"

#include <string>
#include <vector>

namespace {

const char* const archive = "tracks.saf";

struct SeriesMoto {
    const char* name;
    const char* track; // folder
    int minutes, laps;
    bool closes_round;
};

struct SeriesFile {
    const char* file; // data name
    const char* title;
    const char* skill;
    std::vector<int> robots; // numbers from the robot roster
    std::vector<SeriesMoto> motos;
};

// Points by finishing position for the first twenty, nothing after; the
// same table ranks a round.
const int points[20] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

std::string points_line(bool scored)
{
    std::string line;
    for (int i = 0; i < 40; i++)
        line += (i ? " " : "") + std::to_string(scored && i < 20 ? points[i] : 0);
    return line + "\n";
}

std::string series_text(const SeriesFile& s)
{
    std::string text = "\"" + std::string(s.title) + "\"\n";
    text += std::to_string(s.robots.size()) + " " + s.skill + "\n";
    for (size_t i = 0; i < s.robots.size(); i++)
        text += (i ? " " : "") + std::to_string(s.robots[i]);
    text += "\n" + std::to_string(s.motos.size()) + "\n";
    for (const SeriesMoto& m : s.motos) {
        text += "\"" + std::string(m.name) + "\" " + m.track + " " + std::to_string(m.minutes) + " " +
                std::to_string(m.laps) + "\n";
        text += points_line(true);
        text += points_line(m.closes_round);
    }
    return text;
}

} // namespace

void add_series(Release* release)
{
    const SeriesFile files[] = {
        {"series/short.series",
         "Sprint Cup",
         "Amateur",
         {20, 41, 62, 83, 25, 46, 67},
         {{"Rabbit Hill Moto 1", "rabbithill", 0, 2, false}, {"Rabbit Hill Moto 2", "rabbithill", 0, 2, true}}},
        {"series/full.series",
         "Dustline Championship",
         "Expert",
         {80, 40, 60, 20, 85, 45, 65, 25, 90, 50, 70, 30, 95, 55, 75, 35, 99, 59, 79},
         {{"Rabbit Hill", "rabbithill", 0, 3, true},
          {"Dune Bowl Moto 1", "dunebowl", 0, 3, false},
          {"Dune Bowl Moto 2", "dunebowl", 0, 3, true},
          {"Final Moto 1", "rabbithill", 0, 3, false},
          {"Final Moto 2", "dunebowl", 0, 3, false},
          {"Final Moto 3", "rabbithill", 3, 1, true}}},
        {"series/four.series",
         "Four Corners Championship",
         "Expert",
         {80, 40, 60, 20, 85, 45, 65, 25, 90, 50, 70, 30, 95, 55, 75, 35, 99, 59, 79},
         {{"Rabbit Hill", "rabbithill", 0, 2, true},
          {"Dune Bowl", "dunebowl", 0, 3, true},
          {"Stadium Lights", "stadium", 0, 3, true},
          {"Sea Dunes", "seadunes", 0, 2, true}}},
    };
    for (const SeriesFile& s : files)
        add_member(release, archive, s.file, series_text(s));
}

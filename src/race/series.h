// Points series: championships against a fixed field of robots, a list of
// motos on given tracks with points per finishing position and rounds of one
// to three motos. Each series comes from a ".series" data file; how far it
// has got (the finishing positions of the motos run so far) is kept in
// "<series file>_standings" in the home folder.
//
// The race library knows nothing of rider slots or the game's tables: the
// core hands record_moto the order of the race as plain rows, and turns the
// line-up into a session.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DataStream;

enum {
    series_riders = 40,       // the robots and the human share the 40 rider slots
    series_word_limit = 1023, // longest title, name or track word
    // A series holds at most this many motos. Each moto takes under 2 KiB
    // in memory and a standings line of up to 40 numbers, and no menu
    // table or championship needs more; a file that claims more (or more
    // than its bytes can hold) is refused rather than allocated for.
    series_moto_limit = 1000,
    series_round_motos = 3,   // a round combines one to three motos
    series_minute_limit = 1000, // a moto's time limit and laps, as the runner allows them
    series_lap_limit = 1000,
    // The session's slot kinds a line-up is made of: the human, and a robot
    // of a given number (this plus the number).
    series_kind_human = 1,
    series_kind_robot = 1000,
    series_robot_number_limit = 999999,
};

struct Moto {
    std::string name;
    int32_t track;   // index into the track folder list the series were loaded with
    int32_t minutes; // time limit; 0 = a race of laps only
    int32_t laps;    // the laps, or those after the time limit
    int32_t moto_points[series_riders];  // by finishing position, first place first
    int32_t round_points[series_riders]; // by round rank; a first value other than 0 closes a round
    int32_t position[series_riders];     // 0-based finishing position of each series rider
    int32_t round_rank[series_riders];   // 0-based, for a moto that closes a round
};

struct Series {
    std::string title;
    std::string file;      // data name of the ".series" file
    std::string standings; // data name of its standings file ("@" + file + "_standings")
    std::vector<Moto> motos;
    int32_t completed = 0; // motos run so far (C)
    int32_t skill = 2;     // 0 novice, 1 amateur, 2 expert
    int32_t robot_count = 0; // P; the human is series rider P
    int32_t robots[series_riders] = {}; // robot numbers of series riders 0 .. P-1
};

// The program's series: the list in file name order, the one the menu shows,
// and the series and moto being raced (-1 for none).
struct SeriesState {
    std::vector<Series> list;
    int32_t selected = -1;
    int32_t racing_series = -1;
    int32_t racing_moto = -1;
    // The game keeps every recorded moto in the standings file; the runner
    // turns this off and keeps its standings in memory.
    bool write_standings = true;
};
extern SeriesState series_state;

// Whether a moto closes a round.
bool closes_round(const Moto& moto);

// Reads one series file. The title, the riders and skill, the robot numbers,
// then the motos; every moto's track must be one of the `tracks` folders.
// False, with the file and the fault in the log, for a file that cannot be
// raced (the record is then of no use).
bool read_series(DataStream* in, const char* const* tracks, int32_t track_count, Series* series);
// Reads a standings file into the series: each line of P + 1 positions is
// the next moto's result. Reading ends at the first line that is short or
// holds a position outside 1 .. P + 1 (logged), and after the series' last
// moto. Sets the completed count and the round ranks; returns the count.
int32_t read_standings(DataStream* in, Series* series);
// Every data name ending in ".series", in name order, with its standings
// from the home folder. Files that cannot be read are left out, each named
// in the message log with what is wrong. Replaces the list and clears the
// selection and the moto being raced.
void load_series(SeriesState* state, const char* const* tracks, int32_t track_count);
// Writes the standings file of the completed motos whole (a temporary file
// renamed over the old one). False, with a log line, when it cannot be
// written; the standings in memory stay as they are.
bool save_standings(const Series& series);

// The line-up of a series' next moto: a slot kind for each of the 40 rider
// slots (0 empty, 1 the human, 1000 + number a robot), the track, the time
// limit in frames, the laps and the robot skill.
struct MotoLineup {
    int32_t kinds[series_riders];
    int32_t track;
    int32_t time_limit_frames;
    int32_t laps;
    int32_t skill;
};
// The first moto puts the robots in the series' order with the human after
// them; every later moto starts the field from the gate order, the last
// finisher of the previous moto first. False when every moto is done.
bool next_moto_lineup(const Series& series, MotoLineup* lineup);

// One row of a race's order as the series needs it.
struct MotoRow {
    const char* number; // the rider's number text
    bool local_human;   // the player at this computer
    bool finished;      // has taken the chequered flag
    bool clean;         // no time penalty for cutting the course
};
// Enters the race into the moto being raced, when there is one and it is
// the series' next: the robots take their places in the order of the rows,
// the human his when the results are final or he finished cleanly (else
// last), and every series rider not found is last. Clears the moto being
// raced and writes the standings (when state->write_standings). True when
// a moto was recorded.
bool record_moto(SeriesState* state, const MotoRow* rows, int32_t count, bool results_final);

// Works out every closing moto's round ranks from the completed motos.
void compute_round_ranks(Series* series);
// The series starts over: no moto completed. Its standings file is emptied
// at once (when state->write_standings), so that the reset still holds at
// the next start even when no moto is recorded before it.
void restart_series(SeriesState* state, int32_t index);

// Whether the series' next moto can be entered as a series moto: there is
// one and it is not already being raced. A moto can be practised whenever
// there is one.
bool can_enter_next_moto(const SeriesState& state, int32_t index);
bool can_practise_next_moto(const SeriesState& state, int32_t index);

// The standings table as the series menu shows it, every text ready to draw.
struct SeriesTableRow {
    std::string number;              // rider number; the player's own for the human
    bool dimmed = false;             // the human's row
    int32_t rider = 0;               // series rider index
    int64_t total = 0;               // series points
    std::vector<std::string> cells;  // one per round, then the total
};
struct SeriesTable {
    std::string heading;               // "Next Event: ..." or "... Final Standings"
    std::vector<std::string> columns;  // "Rd 1" ... "Rd n", "Total"
    // Every round has a column; rounds from this one on have no moto run
    // yet and empty cells, which a menu short of room may leave out.
    int32_t rounds_started = 0;
    std::vector<SeriesTableRow> rows;  // best first
    bool final = false;                // every moto is done
};
SeriesTable series_table(const Series& series, const char* player_number);

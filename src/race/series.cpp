/*
 * Loads racing series from ".series" files, keeps each series' progress in a standings file of
 * finishing places, and builds the next moto's line-up and the standings table from that progress.
 * A series is a list of motos in rounds, each round ending at the moto whose first round-points
 * value is nonzero. compute_round_ranks ranks the riders at each closing moto by their moto points
 * over that round, and the table adds up round points by those ranks. Riders 0 to robot_count - 1
 * are robots, and rider robot_count is the player. series.completed counts the motos with results;
 * read_standings, record_moto and restart_series set it.
 */
#include "race/series.h"

#include "base/launch.h"
#include "base/message_log.h"
#include "base/sort.h"
#include "data/home.h"
#include "data/stream.h"
#include "koru/log.h"

#include <cstdio>
#include <cstring>
#include <string_view>

SeriesState series_state;

namespace {

// The fewest bytes a moto takes in a file: two one-letter words, minutes
// and laps, and 80 one-digit points, each with a separator.
constexpr int64_t smallest_moto_bytes = 2 * 2 + 2 * 2 + 80 * 2;

// A word: a text between double quotation marks, or a bare token; either
// of at most series_word_limit characters.
bool read_word(DataStream* in, std::string* word)
{
    char text[series_word_limit + 2] = "";
    if (data_scan(in, " \"") == 0) {
        data_scan(in, "%1024[^\"]", text); // may be empty
        if (data_scan(in, "\"") != 0)
            return false; // unclosed, or too long
    } else if (data_scan(in, "%1024s", text) != 1) {
        return false;
    }
    // The length is checked after reading, so an over-long word is refused as a whole.
    if (strlen(text) > series_word_limit)
        return false;
    *word = text;
    return true;
}

int32_t skill_index(const char* word)
{
    // Any other word, an unknown one included, gives skill 2.
    if (strcmp(word, "Novice") == 0)
        return 0;
    if (strcmp(word, "Amateur") == 0)
        return 1;
    return 2;
}

int32_t find_track(const char* const* tracks, int32_t track_count, const std::string& folder)
{
    // Null entries are skipped, and the first entry whose folder matches wins.
    for (int32_t i = 0; i < track_count; i++)
        if (tracks[i] && folder == tracks[i])
            return i;
    return -1;
}

bool read_points(DataStream* in, int32_t* points)
{
    // Exactly series_riders values are read, whatever the series' robot count.
    for (int i = 0; i < series_riders; i++)
        if (data_scan(in, " %d", &points[i]) != 1)
            return false;
    return true;
}

// One moto of the file; false, with the fault reported, when it cannot be
// raced.
bool read_moto(DataStream* in, int32_t index, const char* const* tracks, int32_t track_count, int32_t last_place,
               Moto* moto)
{
    const int32_t number = index + 1;
    std::string track;
    if (!read_word(in, &moto->name) || !read_word(in, &track)) {
        data_report(in, "moto %d: its name and track can't be read", int(number));
        return false;
    }
    // The moto keeps an index into tracks, and later callers use it with that same array.
    moto->track = find_track(tracks, track_count, track);
    if (moto->track < 0) {
        data_report(in, "moto %d (%.100s): there is no track \"%.100s\"", int(number), moto->name.c_str(),
                    track.c_str());
        return false;
    }
    if (data_scan(in, " %d %d", &moto->minutes, &moto->laps) != 2) {
        data_report(in, "moto %d (%.100s): its minutes and laps can't be read", int(number), moto->name.c_str());
        return false;
    }
    if (moto->minutes < 0 || moto->minutes > series_minute_limit || moto->laps < 0 ||
        moto->laps > series_lap_limit) {
        data_report(in, "moto %d (%.100s): %d minutes and %d laps (0 to %d of each allowed)", int(number),
                    moto->name.c_str(), int(moto->minutes), int(moto->laps), int(series_minute_limit));
        return false;
    }
    // A moto needs a time limit, a lap count or both.
    if (moto->minutes == 0 && moto->laps == 0) {
        data_report(in, "moto %d (%.100s): a race of no time and no laps", int(number), moto->name.c_str());
        return false;
    }
    if (!read_points(in, moto->moto_points) || !read_points(in, moto->round_points)) {
        data_report(in, "moto %d (%.100s): its 40 moto points and 40 round points can't be read", int(number),
                    moto->name.c_str());
        return false;
    }
    // Until results come in, each rider sits at last_place and round_rank is the identity.
    for (int i = 0; i < series_riders; i++) {
        moto->position[i] = last_place;
        moto->round_rank[i] = i;
    }
    return true;
}

// Every moto belongs to a round of one to three motos that a later moto (or
// itself) closes; a moto after the last closing one would never score.
bool check_rounds(DataStream* in, const Series& series)
{
    // Example: first round-points values 5, 0, 7 close rounds at motos 0 and 2, making rounds {0}
    // and {1, 2}.
    int32_t in_round = 0;
    for (size_t m = 0; m < series.motos.size(); m++) {
        in_round++;
        if (in_round > series_round_motos) {
            data_report(in, "moto %d: a round of more than %d motos", int(m + 1), int(series_round_motos));
            return false;
        }
        if (closes_round(series.motos[m]))
            in_round = 0;
    }
    // Motos after the last closing moto would belong to no round.
    if (in_round > 0) {
        data_report(in, "the last moto closes no round (its first round-points value is 0)");
        return false;
    }
    return true;
}

// The first and last moto of each round.
struct Round {
    int32_t first, last;
};
std::vector<Round> rounds_of(const Series& series)
{
    // This relies on check_rounds, so every moto lies in exactly one round.
    std::vector<Round> rounds;
    int32_t first = 0;
    for (int32_t m = 0; m < int32_t(series.motos.size()); m++)
        if (closes_round(series.motos[size_t(m)])) {
            rounds.push_back({first, m});
            first = m + 1;
        }
    return rounds;
}

// One cell of the table: the round points and the rider's place in each
// moto, "-" for the points of a round still under way, nothing for a round
// not started.
std::string round_cell(const Series& series, const Round& round, int32_t rider)
{
    // The motos of this round already raced, at most the round's length: for round {3, 5} with 5
    // completed, run is 5 - 3 = 2, so the cell is "- (p-q-)".
    const int32_t run = (series.completed < round.last + 1 ? series.completed : round.last + 1) - round.first;
    if (run <= 0)
        return "";
    // Places are stored from 0 and shown from 1.
    auto place = [&](int32_t k) { return int(series.motos[size_t(round.first + k)].position[rider] + 1); };
    char text[64];
    // A round that is under way has run 1 or 2, since a round holds at most three motos.
    if (run < round.last - round.first + 1) {
        if (run == 1)
            snprintf(text, sizeof text, "- (%d-)", place(0));
        else
            snprintf(text, sizeof text, "- (%d-%d-)", place(0), place(1));
        return text;
    }
    const Moto& closing = series.motos[size_t(round.last)];
    // The round's points go by the rider's rank at the closing moto.
    const int points = int(closing.round_points[closing.round_rank[rider]]);
    if (run == 1)
        snprintf(text, sizeof text, "%d (%d)", points, place(0));
    else if (run == 2)
        snprintf(text, sizeof text, "%d (%d-%d)", points, place(0), place(1));
    else
        snprintf(text, sizeof text, "%d (%d-%d-%d)", points, place(0), place(1), place(2));
    return text;
}

// Higher total first; then the better rank in the latest round run; then
// the series order.
struct TableOrder {
    int64_t total;
    int32_t rank;
    int32_t rider;
};
int compare_table_order(const void* a, const void* b)
{
    const auto& x = *static_cast<const TableOrder*>(a);
    const auto& y = *static_cast<const TableOrder*>(b);
    if (x.total != y.total)
        return x.total > y.total ? -1 : 1;
    if (x.rank != y.rank)
        return x.rank < y.rank ? -1 : 1;
    // The rider index breaks the last ties, so no two records compare equal.
    return x.rider < y.rider ? -1 : x.rider > y.rider ? 1 : 0;
}

void clear_racing(SeriesState* state)
{
    // Minus one marks that no moto is being raced.
    state->racing_series = -1;
    state->racing_moto = -1;
}

} // namespace

bool closes_round(const Moto& moto)
{
    return moto.round_points[0] != 0;
}

bool read_series(DataStream* in, const char* const* tracks, int32_t track_count, Series* series)
{
    if (!read_word(in, &series->title)) {
        data_report(in, "the title can't be read");
        return false;
    }
    int32_t robots = 0;
    char skill[series_word_limit + 1];
    if (data_scan(in, " %d %1023s", &robots, skill) != 2) {
        data_report(in, "the number of robots and the skill can't be read");
        return false;
    }
    // The player takes one more slot, so robots plus the player fit in series_riders.
    if (robots < 0 || robots > series_riders - 1) {
        data_report(in, "%d robots (0 to %d allowed, the player makes one more)", int(robots), int(series_riders - 1));
        return false;
    }
    series->robot_count = robots;
    series->skill = skill_index(skill);
    for (int32_t i = 0; i < robots; i++) {
        if (data_scan(in, " %d", &series->robots[i]) != 1) {
            data_report(in, "robot %d of %d can't be read", int(i + 1), int(robots));
            return false;
        }
        if (series->robots[i] < 0 || series->robots[i] > series_robot_number_limit) {
            data_report(in, "robot %d has the number %d", int(i + 1), int(series->robots[i]));
            return false;
        }
    }
    int32_t count = 0;
    if (data_scan(in, " %d", &count) != 1) {
        data_report(in, "the number of motos can't be read");
        return false;
    }
    const int64_t remaining = data_remaining(in);
    // A negative remaining skips the size check, leaving only the limit.
    if (count < 1 || count > series_moto_limit || (remaining >= 0 && count * smallest_moto_bytes > remaining)) {
        data_report(in, "%d motos (1 to %d allowed, and no more than the file holds)", int(count),
                    int(series_moto_limit));
        return false;
    }
    // A moto that fails to read makes the whole read fail, and load_series then drops the series.
    series->motos.assign(size_t(count), Moto{});
    for (int32_t m = 0; m < count; m++)
        if (!read_moto(in, m, tracks, track_count, robots, &series->motos[size_t(m)]))
            return false;
    if (!check_rounds(in, *series))
        return false;
    // A newly read series has no results; its standings file is read afterwards.
    series->completed = 0;
    return true;
}

int32_t read_standings(DataStream* in, Series* series)
{
    // One place for each robot, then the player's.
    const int32_t riders = series->robot_count + 1;
    const int32_t motos = int32_t(series->motos.size());
    int32_t count = 0;
    char line[1024];
    for (int32_t number = 1; data_gets(in, line, sizeof line); number++) {
        const size_t length = strlen(line);
        // Once every moto has a line, blank trailing lines pass silently and anything else is
        // reported once.
        if (count == motos) {
            if (strspn(line, " \t\r\n") < length)
                data_report(in, "more lines than the series' %d motos; the rest is left out", int(motos));
            break;
        }
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            data_report(in, "line %d is too long; the standings end before it", int(number));
            break;
        }
        int32_t places[series_riders];
        int32_t read = 0;
        // Each line is parsed on its own, so a short line cannot take numbers from the next one;
        // numbers past riders are ignored.
        DataStream* numbers = data_open_memory(line, length);
        while (read < riders && data_scan(numbers, " %d", &places[read]) == 1)
            read++;
        data_close(numbers);
        // A blank line ends the standings silently and a partial line is reported; in both cases
        // the lines before it stay.
        if (read < riders) {
            if (strspn(line, " \t\r\n") < length)
                data_report(in, "line %d holds %d of %d places; the standings end before it", int(number), int(read),
                            int(riders));
            break;
        }
        int32_t bad = -1;
        for (int32_t i = 0; i < riders && bad < 0; i++)
            if (places[i] < 1 || places[i] > riders)
                bad = i;
        if (bad >= 0) {
            data_report(in, "line %d: place %d of rider %d is not 1 to %d; the standings end before it", int(number),
                        int(places[bad]), int(bad + 1), int(riders));
            break;
        }
        // Lines fill motos in order, with places stored from 0.
        Moto& moto = series->motos[size_t(count)];
        for (int32_t i = 0; i < riders; i++)
            moto.position[i] = places[i] - 1;
        count++;
    }
    series->completed = count;
    // Ranks are worked out again for the motos now counted as completed.
    compute_round_ranks(series);
    return count;
}

void load_series(SeriesState* state, const char* const* tracks, int32_t track_count)
{
    state->list.clear();
    state->selected = -1;
    clear_racing(state);
    // The list ends at an entry that is an empty string.
    for (const char* const* f = data_file_list(); **f; f++) {
        if (!std::string_view(*f).ends_with(".series"))
            continue;
        Series series;
        series.file = *f;
        // The standings file is the series file name with "_standings" added, under the same "@"
        // prefix.
        series.standings = "@" + series.file + "_standings";
        DataStream* in = data_open(("@" + series.file).c_str(), "rb");
        if (!in)
            continue;
        const bool read = read_series(in, tracks, track_count, &series);
        // The fault is read before the stream is closed.
        if (!read)
            post_messagef("Can't use the series \"%s\": %s", series.file.c_str(), data_fault(in));
        data_close(in);
        if (!read)
            continue;
        // Without a standings file the series starts with no motos completed.
        if (DataStream* standings = data_open(series.standings.c_str(), "rb")) {
            read_standings(standings, &series);
            data_close(standings);
        }
        if (launch.debug_level > 0) {
            koru_log("series %s (%s)\n", series.file.c_str(), series.title.c_str());
            for (const Moto& moto : series.motos)
                koru_log("  event %s (%s)\n", tracks[moto.track], moto.name.c_str());
        }
        // Only series that read completely are listed.
        state->list.push_back(std::move(series));
    }
}

bool save_standings(const Series& series)
{
    ReplaceFile file;
    if (!data_replace_begin(series.standings.c_str(), &file))
        return false;
    DataStream* out = data_replace_stream(&file);
    // The replacement is still finished with false, so the old standings stay.
    if (!out)
        return data_replace_finish(&file, false);
    bool written = true;
    // One line per completed moto, giving each rider's place from 1, robots first and the player
    // last, the format read_standings reads.
    for (int32_t m = 0; m < series.completed && written; m++) {
        for (int32_t i = 0; i <= series.robot_count && written; i++)
            written = data_printf(out, "%d ", int(series.motos[size_t(m)].position[i] + 1)) > 0;
        written = written && data_puts(out, "\n") >= 0;
    }
    // The stream is closed even after a failed print, and both the writing and the close must
    // succeed.
    written = data_close_written(out) && written;
    return data_replace_finish(&file, written);
}

bool next_moto_lineup(const Series& series, MotoLineup* lineup)
{
    // The next moto is the first one without a result.
    const int32_t next = series.completed;
    if (next < 0 || next >= int32_t(series.motos.size()))
        return false;
    const int32_t robots = series.robot_count;
    const Moto& moto = series.motos[size_t(next)];
    *lineup = MotoLineup{};
    auto kind_of = [&](int32_t rider) {
        return rider == robots ? int32_t(series_kind_human) : series_kind_robot + series.robots[rider];
    };
    // The first moto lines riders up in series order on gates 0 to robots.
    if (next == 0) {
        for (int32_t i = 0; i <= robots; i++)
            lineup->kinds[i] = kind_of(i);
    } else {
        // The gate order: a small field lines up on every other gate from
        // the sixth, a large one fans out from the tenth.
        int32_t picks[series_riders];
        int32_t pick_count = 0;
        // Up to 15 riders use gates 6, 8, ... 34; a larger field uses 10, 9, 11, 8, 12, ... 0, 20
        // and then 21 to 39, which is 40 gates.
        if (robots <= 14) {
            for (int32_t g = 6; g <= 34; g += 2)
                picks[pick_count++] = g;
        } else {
            picks[pick_count++] = 10;
            for (int32_t d = 1; d <= 10; d++) {
                picks[pick_count++] = 10 - d;
                picks[pick_count++] = 10 + d;
            }
            for (int32_t g = 21; g < series_riders; g++)
                picks[pick_count++] = g;
        }
        const Moto& previous = series.motos[size_t(next - 1)];
        int32_t k = 0;
        // The previous moto's last place takes the first gate and its winner the last; riders
        // sharing a place take gates in rider order.
        for (int32_t place = robots; place >= 0; place--)
            for (int32_t i = 0; i <= robots; i++)
                if (previous.position[i] == place && k < pick_count)
                    lineup->kinds[picks[k++]] = kind_of(i);
    }
    lineup->track = moto.track;
    // 128 frames make a second.
    lineup->time_limit_frames = moto.minutes * 60 * 128;
    lineup->laps = moto.laps;
    lineup->skill = series.skill;
    return true;
}

bool record_moto(SeriesState* state, const MotoRow* rows, int32_t count, bool results_final)
{
    const int32_t index = state->racing_series, moto_index = state->racing_moto;
    // The racing marker is cleared whatever happens next.
    clear_racing(state);
    if (index < 0 || index >= int32_t(state->list.size()))
        return false;
    Series& series = state->list[size_t(index)];
    // Only the series' next moto can take a result: another was recorded
    // meanwhile, or the series was restarted.
    if (moto_index != series.completed || moto_index >= int32_t(series.motos.size()))
        return false;
    const int32_t robots = series.robot_count;
    Moto& moto = series.motos[size_t(moto_index)];
    bool placed[series_riders] = {};
    // Riders the rows do not match stay at last place, and several may share it.
    for (int32_t i = 0; i <= robots; i++)
        moto.position[i] = robots;
    int32_t counter = 0;
    for (int32_t r = 0; r < count; r++) {
        const MotoRow& row = rows[r];
        if (row.local_human) {
            // The player is placed once; unless the results are final, only a finished and clean
            // row places him.
            if (!placed[robots] && (results_final || (row.finished && row.clean))) {
                moto.position[robots] = counter++;
                placed[robots] = true;
            }
            continue;
        }
        // A robot is matched by the text of its number, taking the first unplaced robot with that
        // number.
        for (int32_t i = 0; i < robots && row.number; i++) {
            char text[16];
            snprintf(text, sizeof text, "%d", int(series.robots[i]));
            if (!placed[i] && strcmp(row.number, text) == 0) {
                moto.position[i] = counter++;
                placed[i] = true;
                break;
            }
        }
    }
    series.completed = moto_index + 1;
    compute_round_ranks(&series);
    // With write_standings off, the result is kept only in memory.
    if (state->write_standings)
        save_standings(series);
    return true;
}

void compute_round_ranks(Series* series)
{
    const int32_t riders = series->robot_count + 1;
    int64_t totals[series_riders] = {};
    for (int32_t m = 0; m < series->completed && m < int32_t(series->motos.size()); m++) {
        Moto& moto = series->motos[size_t(m)];
        for (int32_t i = 0; i < riders; i++)
            if (moto.position[i] >= 0 && moto.position[i] < series_riders)
                totals[i] += moto.moto_points[moto.position[i]];
        if (!closes_round(moto))
            continue;
        // The highest total takes the next rank; equal totals go to the
        // better place in this moto, then to the earlier rider.
        bool ranked[series_riders] = {};
        // Example: totals 50, 50, 30 with places 2, 0, 1 rank rider 1 first, then rider 0, then
        // rider 2; equal totals and equal places keep the earlier rider.
        for (int32_t rank = 0; rank < riders; rank++) {
            int32_t best = -1;
            for (int32_t i = 0; i < riders; i++) {
                if (ranked[i])
                    continue;
                if (best < 0 || totals[i] > totals[best] ||
                    (totals[i] == totals[best] && moto.position[i] < moto.position[best]))
                    best = i;
            }
            ranked[best] = true;
            moto.round_rank[best] = rank;
        }
        // Each round counts from nothing.
        for (int32_t i = 0; i < riders; i++)
            totals[i] = 0;
    }
}

void restart_series(SeriesState* state, int32_t index)
{
    if (index < 0 || index >= int32_t(state->list.size()))
        return;
    Series& series = state->list[size_t(index)];
    // Only the count is reset; old places stay until new results overwrite them.
    series.completed = 0;
    if (state->write_standings)
        save_standings(series);
}

bool can_practise_next_moto(const SeriesState& state, int32_t index)
{
    if (index < 0 || index >= int32_t(state.list.size()))
        return false;
    const Series& series = state.list[size_t(index)];
    return series.completed < int32_t(series.motos.size());
}

bool can_enter_next_moto(const SeriesState& state, int32_t index)
{
    // The series' moto already marked as being raced cannot be entered again.
    return can_practise_next_moto(state, index) && state.racing_series != index;
}

SeriesTable series_table(const Series& series, const char* player_number)
{
    SeriesTable table;
    const int32_t motos = int32_t(series.motos.size());
    // The series is final once every moto has a result; otherwise completed names an existing next
    // moto for the heading.
    table.final = series.completed >= motos;
    char text[1024];
    if (table.final)
        snprintf(text, sizeof text, "%.900s Final Standings", series.title.c_str());
    else
        snprintf(text, sizeof text, "Next Event: %.900s", series.motos[size_t(series.completed)].name.c_str());
    table.heading = text;

    const std::vector<Round> rounds = rounds_of(series);
    int32_t latest = -1; // the latest round run to its end
    for (size_t r = 0; r < rounds.size(); r++) {
        snprintf(text, sizeof text, "Rd %d", int(r + 1));
        table.columns.push_back(text);
        // rounds_started counts the rounds with at least one moto raced, and latest is the last
        // round raced to its end.
        if (rounds[r].first < series.completed)
            table.rounds_started = int32_t(r + 1);
        if (rounds[r].last < series.completed)
            latest = int32_t(r);
    }
    table.columns.push_back("Total");

    const int32_t riders = series.robot_count + 1;
    TableOrder order[series_riders];
    for (int32_t i = 0; i < riders; i++) {
        int64_t total = 0;
        // Totals add only complete rounds; a round under way shows "-" and adds nothing.
        for (int32_t r = 0; r <= latest; r++) {
            const Moto& closing = series.motos[size_t(rounds[size_t(r)].last)];
            total += closing.round_points[closing.round_rank[i]];
        }
        // Riders are ranked by the latest complete round; with none, every rank is 0 and the rider
        // order decides.
        const int32_t rank = latest >= 0 ? series.motos[size_t(rounds[size_t(latest)].last)].round_rank[i] : 0;
        order[i] = {total, rank, i};
    }
    sort_records(order, size_t(riders), sizeof(TableOrder), compare_table_order);
    for (int32_t k = 0; k < riders; k++) {
        SeriesTableRow row;
        row.rider = order[k].rider;
        row.total = order[k].total;
        // The player's row is dimmed, and it shows "999" when no player number is given.
        row.dimmed = row.rider == series.robot_count;
        if (row.dimmed) {
            row.number = player_number && *player_number ? player_number : "999";
        } else {
            snprintf(text, sizeof text, "%d", int(series.robots[row.rider]));
            row.number = text;
        }
        for (const Round& round : rounds)
            row.cells.push_back(round_cell(series, round, row.rider));
        // The last cell is the total.
        snprintf(text, sizeof text, "%lld", (long long)row.total);
        row.cells.push_back(text);
        table.rows.push_back(std::move(row));
    }
    return table;
}

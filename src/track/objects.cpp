#include "track/objects.h"

#include "assets/registry.h"
#include "base/alloc.h"
#include "base/message_log.h"
#include "data/home.h"
#include "data/stream.h"
#include "track/file_check.h"
#include "track/shape.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

TrackObjects track_objects;

namespace {

// Below this a statue stands on the ground whatever its slope; from
// face_angle on it faces the camera and stands upright.
const double upright_angle = -6.283185307179586;
const float face_angle = 3.25f;

float ground_height(float x, float z)
{
    return current_terrain ? terrain_height(current_terrain, x, z) : 0;
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Grows a list to hold one more record; false when memory ran out, which
// drops the new object and leaves the list as it was.
bool make_room(void** items, int32_t* capacity, int32_t count, size_t size)
{
    if (count < *capacity)
        return true;
    int32_t grown = *capacity ? *capacity * 2 : 16;
    void* block = realloc(*items, size_t(grown) * size);
    if (!block)
        return false;
    *items = block;
    *capacity = grown;
    return true;
}

void identity(float m[3][3])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[r][c] = r == c ? 1.0f : 0.0f;
}

void cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void normalize(float v[3])
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (int k = 0; k < 3; k++)
            v[k] /= length;
}

// The orientation of an object at (x, z) with heading a, following the
// slope of the ground under it.
void ground_rotation(float x, float z, float a, float out[3][3])
{
    if (a >= face_angle) {
        identity(out);
        return;
    }
    float n[3] = {0, 1, 0};
    if (a > upright_angle) {
        float h = ground_height(x, z);
        n[0] = -(ground_height(x + 1, z) - h);
        n[2] = -(ground_height(x, z + 1) - h);
        normalize(n);
    }
    float s0[3] = {std::cos(a), 0, -std::sin(a)};
    float heading[3], side[3];
    cross(s0, n, heading);
    normalize(heading);
    cross(n, heading, side);
    for (int k = 0; k < 3; k++) {
        out[0][k] = side[k];
        out[1][k] = n[k];
        out[2][k] = heading[k];
    }
}

// The statue's normal or specular map: the first candidate that loads.
uint32_t find_statue_map(const char* texture, const char* model, const char* kind, int32_t units_needed)
{
    if (!renderer_maps_usable(units_needed))
        return 0;
    char name[1100];
    for (int32_t k = 0; statue_map_candidate(texture, model, kind, k, name, sizeof name); k++)
        if (uint32_t id = register_texture(name))
            return id;
    return 0;
}

void place(Statue& s)
{
    s.y = ground_height(s.x, s.z) + s.y_offset;
    ground_rotation(s.x, s.z, s.angle, s.base_rotation);
    memcpy(s.rotation, s.base_rotation, sizeof s.rotation);
}

void bin_append(StatueBin& bin, int32_t statue)
{
    if (bin.count == bin.capacity) {
        bin.capacity = bin.capacity ? bin.capacity * 2 : 16;
        bin.statues = static_cast<int32_t*>(realloc_or_die(bin.statues, size_t(bin.capacity) * sizeof(int32_t)));
    }
    bin.statues[bin.count++] = statue;
}

// Puts a picture on a board. An animated picture runs from the moment it
// appears, and the one it replaces stops.
void show_texture(int32_t billboard, uint32_t texture, const char* name, int32_t now)
{
    TrackObjects& o = track_objects;
    if (billboard < 0 || billboard >= o.billboard_count)
        return;
    Billboard& b = o.billboards[billboard];
    if (b.texture != texture) {
        stop_texture_animation(b.texture);
        start_texture_animation(texture, now);
        b.texture = texture;
    }
    b.texture_name = name;
}

// The texture a board or flagger picture gets from a file name.
void load_named(const char* name, uint32_t* texture, const char** stored)
{
    *texture = register_texture(name);
    *stored = intern_string(name);
}

// The most objects the track's files may place: many times what a track
// shows (the shipped ones place at most 714 billboards and 65 statues), and
// few enough that a huge file costs a fraction of a second and a megabyte,
// not half a minute and a gigabyte. Reading stops at the cap with a message.
constexpr int32_t max_file_billboards = 10000;
constexpr int32_t max_file_statues = 2000;
constexpr int32_t max_flaggers = 256;

// What an object's numbers may be: its base within the height range of the
// ground's files; pictures up to 1000 ft tall and 100 times as wide as tall;
// a statue's angle within +-100, so that its facing distance 2^angle stays a
// float; the start board's travel at most an hour.
constexpr ValueRange picture_height_range = {0, 1000};
constexpr ValueRange aspect_range = {0, 100};
constexpr ValueRange angle_range = {-100, 100};
constexpr ValueRange travel_range = {0, 3600};

// The fields of one line of an object file, read by a pattern: "[" and "]"
// stand for themselves, "f" is a number, "d" a whole number and "s" a word;
// the fields after a "|" may be missing.
struct ObjectLine {
    float numbers[12];
    int32_t wholes[4];
    char words[5][1024];
    int32_t word_count;
    const char* rest; // what follows the last field read
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Whether a word is a whole number of the scanner's "%f" or "%d": a sign,
// digits with at most one "." (for "%f", and then an exponent), and for "%d"
// a value that fits 32 bits. Checked by hand, so that a line costs one scan.
bool is_number_word(const char* p, const char* end, bool whole)
{
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-'))
        p++;
    int64_t value = 0; // stops growing once beyond every limit
    bool digits = false, point = false;
    for (; p < end; p++) {
        if (*p >= '0' && *p <= '9') {
            digits = true;
            if (value <= (int64_t(1) << 32))
                value = value * 10 + (*p - '0');
        } else if (*p == '.' && !point && !whole) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return false;
    if (whole)
        return p == end && value <= (int64_t(1) << 31) - (negative ? 0 : 1);
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-'))
            p++;
        while (p < end && *p >= '0' && *p <= '9')
            p++;
    }
    return p == end;
}

// False with what is wrong ("lacks ...", "has ..."), naming the field from
// names (one per "f", "d" and "s" of the pattern), when a field that must be
// there is missing or cannot be read.
bool read_object_line(const char* line, const char* pattern, const char* const* names, ObjectLine* out,
                      std::string* why)
{
    // The fields are found and checked word by word; the numbers are then
    // read in one scan of the line with the format the pattern makes.
    std::string format;
    const char* p = line;
    int32_t field = 0, numbers = 0;
    bool optional = false;
    out->word_count = 0;
    for (const char* q = pattern; *q; q++) {
        while (is_blank(*p))
            p++;
        out->rest = p;
        if (*q == '|') {
            optional = true;
            continue;
        }
        if (*q == '[' || *q == ']') {
            if (*p != *q) {
                *why = std::string("lacks the '") + *q + "' " +
                       (field ? "after its " + std::string(names[field - 1]) : "before its " + std::string(names[0]));
                return false;
            }
            format += std::string(" ") + *q;
            p++;
            continue;
        }
        const char* name = names[field++];
        if (!*p) {
            if (optional)
                break;
            *why = std::string("lacks its ") + name;
            return false;
        }
        // A number ends at a blank or a bracket, a word only at a blank.
        const char* end = p;
        while (*end && !is_blank(*end) && (*q == 's' || (*end != ']' && *end != '[')))
            end++;
        bool ok = *q == 's' ? size_t(end - p) < sizeof out->words[0] : is_number_word(p, end, *q == 'd');
        if (!ok) {
            std::string token(p, size_t(end - p));
            const char* fault = *q == 's'   ? "is longer than 1023 characters"
                                : *q == 'd' ? "is no 32-bit whole number"
                                            : "is no number";
            *why = "has '" + token.substr(0, 40) + (token.size() > 40 ? "..." : "") + "' for its " + name + ", which " +
                   fault;
            return false;
        }
        if (*q == 's') {
            memcpy(out->words[out->word_count], p, size_t(end - p));
            out->words[out->word_count++][end - p] = '\0';
            format += " %*s";
        } else {
            format += *q == 'f' ? " %f" : " %d";
            numbers++;
        }
        p = end;
        out->rest = p;
    }
    while (is_blank(*out->rest))
        out->rest++;
    // At most 12 numbers, of which at most 4 whole ones, in pattern order.
    float* f = out->numbers;
    int32_t* d = out->wholes;
    void* slots[12] = {};
    int32_t next_f = 0, next_d = 0, k = 0;
    for (const char* q = pattern; *q && k < 12; q++)
        if (*q == 'f')
            slots[k++] = &f[next_f++];
        else if (*q == 'd')
            slots[k++] = &d[next_d++];
    if (data_sscan(line, format.c_str(), slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6],
                   slots[7], slots[8], slots[9], slots[10], slots[11]) != numbers) {
        *why = "cannot be read";
        return false;
    }
    return true;
}

struct CheckedNumber {
    const char* name;
    float value;
    ValueRange range;
};

// True with what is wrong ("is ...", "has ...") when an object may not be
// placed: its position is not a number, infinite or off the loaded field
// (without one only the numbers are checked), or a number is outside its
// range.
bool object_numbers_fault(float x, float z, std::initializer_list<CheckedNumber> numbers, std::string* why)
{
    if (!on_loaded_field(x, z)) {
        *why = "is off the field";
        return true;
    }
    for (const CheckedNumber& n : numbers)
        if (!n.range.holds(n.value)) {
            char text[160];
            snprintf(text, sizeof text, "has its %s %g outside %g..%g", n.name, double(n.value), double(n.range.low),
                     double(n.range.high));
            *why = text;
            return true;
        }
    return false;
}

// The same for a picture standing on the ground, its numbers x, y offset,
// z, height and aspect (a billboard, a flag marshal, the lap board).
bool picture_fault(const float n[5], std::string* why)
{
    return object_numbers_fault(n[0], n[2],
                                {{"y offset", n[1], height_range},
                                 {"height", n[3], picture_height_range},
                                 {"aspect", n[4], aspect_range}},
                                why);
}

// The next line that holds something; false at the end of the file.
bool next_object_line(TextLines* lines, char* buffer, int size)
{
    while (next_text_line(lines, buffer, size)) {
        const char* p = buffer;
        while (is_blank(*p))
            p++;
        if (*p)
            return true;
    }
    return false;
}

void report_rest(const TextLines& lines, const char* what, int32_t entry, const ObjectLine& fields)
{
    if (*fields.rest)
        line_message(lines, "%s %d is followed by '%.40s', which is left out", what, int(entry), fields.rest);
}

int32_t clamp_gate(int32_t gate)
{
    int32_t last = track_timing.gate_count - 1;
    if (gate > last)
        gate = last;
    return gate < -1 ? -1 : gate;
}

DataStream* create_file(const char* folder, const char* name)
{
    std::string path = std::string("@") + (folder ? folder : "") + "/" + name;
    DataStream* out = data_open(path.c_str(), "wb");
    if (!out)
        post_messagef("Can't open '%s'\n", name);
    return out;
}

int finish_file(DataStream* out)
{
    bool ok = data_flush(out) == 0;
    data_close(out);
    return ok ? 1 : 0;
}

} // namespace

bool statue_map_candidate(const char* texture, const char* model, const char* kind, int32_t index, char* out,
                          size_t size)
{
    static const char* const extensions[3] = {".seq", ".png", ".ppm"};
    if (index < 0 || size == 0)
        return false;
    // The texture's own companions come first. A "-repeat" texture keeps its
    // repeat mark last so that the companion repeats the same way.
    const char* base = nullptr;
    size_t base_length = 0;
    const char* tail = "";
    if (texture) {
        size_t length = strlen(texture);
        bool repeat = false;
        for (const char* ending : {"-repeat.png", "-repeat.ppm", "-repeat.seq"}) {
            size_t n = strlen(ending);
            repeat = repeat || (length >= n && strcmp(texture + length - n, ending) == 0);
        }
        if (const char* cut = strrchr(texture, repeat ? '-' : '.')) {
            if (index < 3) {
                base = texture;
                base_length = size_t(cut - texture);
                tail = repeat ? "-repeat" : "";
            } else {
                index -= 3;
            }
        }
    }
    if (!base && model && index < 3)
        if (const char* dot = strrchr(model, '.')) {
            base = model;
            base_length = size_t(dot - model);
        }
    if (!base)
        return false;
    int n = snprintf(out, size, "%.*s%s%s%s", int(base_length), base, kind, tail, extensions[index]);
    return n >= 0 && size_t(n) < size;
}

void clear_track_objects()
{
    TrackObjects& o = track_objects;
    for (int32_t i = 0; i < o.statue_count; i++)
        free_shape_instance(o.statues[i].shape);
    for (auto& row : o.bins)
        for (StatueBin& bin : row)
            free(bin.statues);
    free(o.billboards);
    free(o.statues);
    free(o.flaggers);
    o = {};
    o.start_board.billboard = -1;
    o.lap_board.billboard = -1;
}

int32_t add_billboard(float x, float y_offset, float z, float height, float aspect, const char* texture)
{
    TrackObjects& o = track_objects;
    Billboard b{};
    b.x = x;
    b.z = z;
    b.y_offset = y_offset;
    b.y = ground_height(x, z) + y_offset;
    b.height = height;
    b.aspect = aspect;
    b.color[0] = b.color[1] = b.color[2] = b.color[3] = 255;
    if (texture && strlen(texture) > 7 && texture[0] == '#' && texture[7] == '#') {
        bool hex = true;
        for (int k = 1; k <= 6; k++)
            hex = hex && is_hex(texture[k]);
        if (hex) {
            unsigned long rgb = strtoul(std::string(texture + 1, 6).c_str(), nullptr, 16);
            b.color[0] = uint8_t(rgb >> 16);
            b.color[1] = uint8_t(rgb >> 8);
            b.color[2] = uint8_t(rgb);
            texture += 8;
        }
    }
    if (texture && *texture) {
        b.texture_name = intern_string(texture);
        b.texture = register_texture(texture);
    }
    if (!make_room(reinterpret_cast<void**>(&o.billboards), &o.billboard_capacity, o.billboard_count,
                   sizeof(Billboard)))
        return o.billboard_count - 1;
    o.billboards[o.billboard_count] = b;
    return o.billboard_count++;
}

int32_t add_statue(float x, float y_offset, float z, float angle, const char* model, const char* texture,
                   const char* shape)
{
    TrackObjects& o = track_objects;
    Statue s{};
    s.x = x;
    s.z = z;
    s.y_offset = y_offset;
    s.angle = angle;
    s.touched_frame = -1;
    s.face_distance = angle >= face_angle ? std::exp2(angle) : 0;
    s.texture_name = intern_string(texture);
    s.model_name = intern_string(model);
    s.texture = register_texture(texture);
    s.normal_map = find_statue_map(texture, model, "_norm", 2);
    s.spec_map = find_statue_map(texture, model, "_spec", 3);
    s.model = register_model(model);
    if (shape) {
        s.shape = shape_instance(shape);
        if (!s.shape)
            post_messagef("Warning: missing shape file %.900s", shape);
    }
    place(s);
    if (!make_room(reinterpret_cast<void**>(&o.statues), &o.statue_capacity, o.statue_count, sizeof(Statue))) {
        free_shape_instance(s.shape);
        return o.statue_count - 1;
    }
    o.statues[o.statue_count] = s;
    return o.statue_count++;
}

void create_roost_sprites()
{
    for (int32_t i = 0; i < roost_sprite_count; i++)
        add_billboard(0, 0, 0, 1, 1, nullptr);
}

int32_t create_start_gate(const float position[3], float angle)
{
    return add_statue(position[0], position[1], position[2], angle, "@startgate.km", "@startgate.ppm",
                      "@startgate.shp");
}

void mark_file_objects()
{
    track_objects.first_file_billboard = track_objects.billboard_count;
    track_objects.first_file_statue = track_objects.statue_count;
}

// Each line of the object files holds one object. A line that cannot be
// used is reported with its number and what is wrong with it, and reading
// goes on with the next line.
void load_billboards(DataStream* stream, const char* file)
{
    if (!stream)
        return;
    static const char* const names[] = {"x", "y offset", "z", "height", "aspect", "picture"};
    TextLines lines = text_lines(stream, file);
    std::vector<char> line(4096);
    ObjectLine fields;
    std::string why;
    int32_t entry = 0, placed = 0;
    while (next_object_line(&lines, line.data(), int(line.size()))) {
        entry++;
        if (placed == max_file_billboards) {
            line_message(lines, "More than %d billboards: the rest of the file is left out", int(max_file_billboards));
            return;
        }
        const float* n = fields.numbers;
        if (!read_object_line(line.data(), "[fff]ffs", names, &fields, &why) ||
            picture_fault(n, &why)) {
            line_message(lines, "Billboard %d %s", int(entry), why.c_str());
            continue;
        }
        report_rest(lines, "Billboard", entry, fields);
        add_billboard(n[0], n[1], n[2], n[3], n[4], fields.words[0]);
        placed++;
    }
}

void load_statues(DataStream* stream, const char* file)
{
    if (!stream)
        return;
    static const char* const names[] = {"x", "y offset", "z", "angle", "model", "texture", "shape"};
    TextLines lines = text_lines(stream, file);
    std::vector<char> line(4096);
    ObjectLine fields;
    std::string why;
    int32_t entry = 0, placed = 0;
    while (next_object_line(&lines, line.data(), int(line.size()))) {
        entry++;
        if (placed == max_file_statues) {
            line_message(lines, "More than %d statues: the rest of the file is left out", int(max_file_statues));
            return;
        }
        const float* n = fields.numbers;
        if (!read_object_line(line.data(), "[fff]fsss", names, &fields, &why) ||
            object_numbers_fault(n[0], n[2], {{"y offset", n[1], height_range}, {"angle", n[3], angle_range}}, &why)) {
            line_message(lines, "Statue %d %s", int(entry), why.c_str());
            continue;
        }
        report_rest(lines, "Statue", entry, fields);
        const char* shape = fields.words[2];
        add_statue(n[0], n[1], n[2], n[3], fields.words[0], fields.words[1],
                   strcmp(shape, "null") == 0 ? nullptr : shape);
        placed++;
    }
}

// A board's billboard, showing the line's first picture, and the pictures it
// turns to, in the order the line gives them; the billboard's index.
int32_t add_board(float x, float y_offset, float z, float height, float aspect, const ObjectLine& fields,
                  uint32_t* textures, const char** names)
{
    const int32_t billboard = add_billboard(x, y_offset, z, height, aspect, fields.words[0]);
    if (billboard >= 0) {
        textures[0] = track_objects.billboards[billboard].texture;
        names[0] = track_objects.billboards[billboard].texture_name;
    }
    for (int k = 1; k < fields.word_count; k++)
        load_named(fields.words[k], &textures[k], &names[k]);
    return billboard;
}

// The start board on the file's first line, the lap board on its second and
// a flag marshal on each line after them. A board's first picture is needed,
// the rest may be left out from the end; a marshal may lack his warning
// picture.
void load_flaggers(DataStream* stream, const char* file)
{
    if (!stream)
        return;
    TrackObjects& o = track_objects;
    TextLines lines = text_lines(stream, file);
    std::vector<char> line(8192);
    ObjectLine fields;
    std::string why;
    const float* n = fields.numbers;

    if (!next_object_line(&lines, line.data(), int(line.size())))
        return;
    static const char* const start_names[] = {"start x", "start y offset", "start z", "end x", "end y offset",
                                              "end z", "height", "aspect", "travel time", "first picture",
                                              "second picture", "third picture", "fourth picture", "fifth picture"};
    StartBoard& start = o.start_board;
    if (!read_object_line(line.data(), "[fff][fff]fffs|ssss", start_names, &fields, &why) ||
        object_numbers_fault(n[0], n[2],
                             {{"start y offset", n[1], height_range},
                              {"height", n[6], picture_height_range},
                              {"aspect", n[7], aspect_range},
                              {"travel time", n[8], travel_range}},
                             &why) ||
        object_numbers_fault(n[3], n[5], {{"end y offset", n[4], height_range}}, &why)) {
        line_message(lines, "The start board %s", why.c_str());
    } else {
        report_rest(lines, "Start board", 1, fields);
        for (int k = 0; k < 3; k++) {
            start.start[k] = n[k];
            start.end[k] = n[3 + k];
        }
        start.travel_time = n[8];
        start.billboard = add_board(n[0], n[1], n[2], n[6], n[7], fields, start.textures, start.texture_names);
    }

    if (!next_object_line(&lines, line.data(), int(line.size())))
        return;
    static const char* const lap_names[] = {"x", "y offset", "z", "height", "aspect", "normal picture",
                                            "half distance picture", "last lap picture", "chequered picture"};
    LapBoard& lap = o.lap_board;
    if (!read_object_line(line.data(), "[fff]ffs|sss", lap_names, &fields, &why) ||
        picture_fault(n, &why)) {
        line_message(lines, "The lap board %s", why.c_str());
    } else {
        report_rest(lines, "Lap board", 1, fields);
        lap.billboard = add_board(n[0], n[1], n[2], n[3], n[4], fields, lap.textures, lap.texture_names);
    }

    static const char* const flagger_names[] = {"x",      "y offset", "z",       "height",  "aspect",
                                                "gate 1", "gate 2",   "gate 3",  "gate 4",  "picture",
                                                "warning picture"};
    int32_t entry = 0;
    while (next_object_line(&lines, line.data(), int(line.size()))) {
        entry++;
        if (o.flagger_count == max_flaggers) {
            line_message(lines, "More than %d flaggers: the rest of the file is left out", int(max_flaggers));
            return;
        }
        if (!read_object_line(line.data(), "[fff]ffdddds|s", flagger_names, &fields, &why) ||
            picture_fault(n, &why)) {
            line_message(lines, "Flagger %d %s", int(entry), why.c_str());
            continue;
        }
        report_rest(lines, "Flagger", entry, fields);
        Flagger f{};
        for (int k = 0; k < flagger_gate_count; k++)
            f.gates[k] = clamp_gate(fields.wholes[k]);
        f.billboard = add_billboard(n[0], n[1], n[2], n[3], n[4], fields.words[0]);
        if (f.billboard < 0)
            return;
        f.normal_texture = o.billboards[f.billboard].texture;
        f.normal_name = o.billboards[f.billboard].texture_name;
        if (fields.word_count > 1)
            load_named(fields.words[1], &f.warning_texture, &f.warning_name);
        if (!make_room(reinterpret_cast<void**>(&o.flaggers), &o.flagger_capacity, o.flagger_count, sizeof(Flagger)))
            return;
        o.flaggers[o.flagger_count++] = f;
    }
}

int save_billboards(const char* folder)
{
    const TrackObjects& o = track_objects;
    DataStream* out = create_file(folder, "billboards");
    if (!out)
        return 0;
    for (int32_t i = o.first_file_billboard; i < o.billboard_count; i++) {
        const Billboard& b = o.billboards[i];
        if (!b.texture_name)
            continue;
        data_printf(out, "[%f %f %f] %f %f ", b.x, b.y_offset, b.z, b.height, b.aspect);
        if (b.color[0] == 255 && b.color[1] == 255 && b.color[2] == 255)
            data_printf(out, "%s\n", b.texture_name);
        else
            data_printf(out, "#%02x%02x%02x#%s\n", b.color[0], b.color[1], b.color[2], b.texture_name);
    }
    return finish_file(out);
}

int save_statues(const char* folder)
{
    const TrackObjects& o = track_objects;
    DataStream* out = create_file(folder, "statues");
    if (!out)
        return 0;
    for (int32_t i = o.first_file_statue; i < o.statue_count; i++) {
        const Statue& s = o.statues[i];
        if (!s.texture_name)
            continue;
        data_printf(out, "[%f %f %f] %f %s %s %s\n", s.x, s.y_offset, s.z, s.angle, s.model_name ? s.model_name : "NULL",
                    s.texture_name, s.shape ? s.shape->name : "null");
    }
    return finish_file(out);
}

void place_object(int32_t statue)
{
    if (statue >= 0 && statue < track_objects.statue_count)
        place(track_objects.statues[statue]);
}

void tilt_statue(int32_t statue, float angle)
{
    if (statue < 0 || statue >= track_objects.statue_count)
        return;
    Statue& s = track_objects.statues[statue];
    float c = std::cos(angle), sn = std::sin(angle);
    const float r[3][3] = {{1, 0, 0}, {0, c, sn}, {0, -sn, c}};
    for (int j = 0; j < 3; j++)
        for (int m = 0; m < 3; m++) {
            float sum = 0;
            for (int n = 0; n < 3; n++)
                sum += s.base_rotation[j][n] * r[n][m];
            s.rotation[j][m] = sum;
        }
}

int32_t statue_bin_index(float p, float world_size)
{
    if (!(world_size > 0))
        return 0;
    float f = std::floor(((p / world_size) - 0.125f) * (4.0f / 3.0f) * 8.0f);
    if (!(f > 0)) // also NaN
        return 0;
    return f >= statue_bins_per_side - 1 ? statue_bins_per_side - 1 : int32_t(f);
}

void rebin_statues()
{
    TrackObjects& o = track_objects;
    for (auto& row : o.bins)
        for (StatueBin& bin : row)
            bin.count = 0;
    for (int32_t i = 0; i < o.statue_count; i++)
        bin_statue(i);
}

void bin_statue(int32_t statue)
{
    TrackObjects& o = track_objects;
    if (statue < 0 || statue >= o.statue_count || !o.statues[statue].shape)
        return;
    const Statue& s = o.statues[statue];
    float w = current_terrain ? current_terrain->world_size : 0;
    float r = s.shape->bound;
    int32_t x0 = statue_bin_index(s.x - r, w), x1 = statue_bin_index(s.x + r, w);
    int32_t z0 = statue_bin_index(s.z - r, w), z1 = statue_bin_index(s.z + r, w);
    for (int32_t bz = z0; bz <= z1; bz++)
        for (int32_t bx = x0; bx <= x1; bx++)
            bin_append(o.bins[bz][bx], statue);
}

void update_flaggers(const FlaggerState& state)
{
    TrackObjects& o = track_objects;
    const float t = state.time, c = state.start_second;

    StartBoard& start = o.start_board;
    if (start.billboard >= 0 && start.billboard < o.billboard_count) {
        float travel = start.travel_time;
        float e;
        // A zero travel time jumps straight to the end instead of dividing
        // by zero.
        if (travel > 0)
            e = std::fmin(std::fmax((t - (c + 1)) / travel, 0.0f), 1.0f);
        else
            e = t >= c + 1 ? 1.0f : 0.0f;
        Billboard& b = o.billboards[start.billboard];
        b.x = start.start[0] + e * (start.end[0] - start.start[0]);
        b.y_offset = start.start[1] + e * (start.end[1] - start.start[1]);
        b.z = start.start[2] + e * (start.end[2] - start.start[2]);
        b.y = ground_height(b.x, b.z) + b.y_offset;
        int32_t k = t < c + 0.1f ? 0 : t < c + 0.4f ? 1 : t < c + 1 ? 2 : t >= c + 1 + travel ? 4 : 3;
        start.shown = k;
        show_texture(start.billboard, start.textures[k], start.texture_names[k], state.now_frame);
    }

    LapBoard& lap = o.lap_board;
    if (lap.billboard >= 0) {
        int32_t laps = state.leader_laps;
        int32_t k = laps >= state.race_laps         ? lap_board_chequered
                    : laps + 1 == state.race_laps   ? lap_board_last_lap
                    : laps == state.half_distance_lap ? lap_board_half_distance
                                                      : lap_board_normal;
        lap.shown = k;
        show_texture(lap.billboard, lap.textures[k], lap.texture_names[k], state.now_frame);
    }

    TrackTiming& timing = track_timing;
    for (int32_t g = 0; g < timing.gate_count; g++)
        timing.timing_gates[g].caution = 0;
    for (int32_t i = 0; i < state.fallen_count; i++) {
        int32_t g = state.fallen_next_gates[i];
        if (g >= 0 && g < timing.gate_count)
            timing.timing_gates[g].caution = 1;
    }
    for (int32_t i = 0; i < o.flagger_count; i++) {
        Flagger& f = o.flaggers[i];
        bool warning = false;
        for (int32_t g : f.gates)
            warning = warning || (g >= 0 && g < timing.gate_count && timing.timing_gates[g].caution);
        f.warning = warning;
        show_texture(f.billboard, warning ? f.warning_texture : f.normal_texture,
                     warning ? f.warning_name : f.normal_name, state.now_frame);
    }
}

// What the readers of a track's files share: text read line by line with the
// line numbers their messages name, the file's data name for those messages,
// and the range checks of the numbers they read.
#pragma once
#include <cstdint>

struct DataStream;

// A text file read one line at a time.
struct TextLines {
    DataStream* stream;
    const char* name; // the file's data name, for messages
    int32_t number;   // of the line last read, counted from 1
};

// The name a message gives a track file: the stream's data name, else the
// fallback (a search name or a path) without its leading "@".
const char* track_file_name(const DataStream* stream, const char* fallback);

TextLines text_lines(DataStream* stream, const char* fallback_name);

// The next line into buffer, its line feed removed (a carriage return
// stays); false at the end of the file. A line that does not fit the buffer
// is reported with its number and skipped whole.
bool next_text_line(TextLines* lines, char* buffer, int size);

// Posts the message with " (line N of 'name')" added before its line feed
// (or at its end).
void line_message(const TextLines& lines, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Closed intervals for the numbers of a file; not-a-number is in none.
struct ValueRange {
    float low, high;
    bool holds(float v) const { return v >= low && v <= high; }
    float clamp(float v) const { return v < low ? low : (v > high ? high : v); }
};

// Heights in a track's files (the height field's bounds, the objects' offsets
// above the ground): within 100000 ft either way, three times the highest
// mountain, where a float still resolves 1/128 ft.
constexpr ValueRange height_range = {-100000, 100000};

// Whether (x, z) is a finite place on the loaded field; without one only
// whether both are finite.
bool on_loaded_field(float x, float z);

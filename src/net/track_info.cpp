/*
 * Writes and reads the key=value text that describes a track the server has not got.
 * track_info_text prints the folder, the long name, both lap counts and the 20 checksum bytes as
 * 40 lowercase hex digits. read_track_info reads such text line by line and checks each known key
 * with a helper from the anonymous namespace. It refuses a key given twice, skips unknown keys and
 * requires all five. The result is built in a local TrackInfo and moved into out only after every
 * check passes, so out is untouched on failure.
 */
#include "net/track_info.h"

#include <cstdio>

namespace {

// Takes only letters, digits, '_', '-' and '.', with no leading '.', so the name cannot be empty,
// hidden, "." or "..", or hold a path separator.
bool plain_folder(std::string_view name)
{
    if (name.empty() || name.size() > track_info_text_most || name[0] == '.')
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

bool printable(std::string_view text)
{
    // Refuses control bytes below 32 and DEL. The unsigned cast lets bytes from 128 up, such as
    // UTF-8, pass.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return false;
    return true;
}

bool read_count(std::string_view text, int32_t* out)
{
    // Five digits at most bound the value to 99999, so value * 10 cannot overflow int32_t.
    if (text.empty() || text.size() > 5)
        return false;
    int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // "0" and "20000" are refused; 10000 is the largest count taken.
    if (value < 1 || value > track_info_sequence_most)
        return false;
    *out = value;
    return true;
}

int hex_digit(char c)
{
    // The value of one hex digit in either case, -1 for anything else.
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool read_hash(std::string_view text, uint8_t out[20])
{
    if (text.size() != 40)
        return false;
    for (size_t i = 0; i < 20; i++) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // Two characters per byte, high nibble first: "a3" gives 10 * 16 + 3 = 163.
        out[i] = uint8_t(high * 16 + low);
    }
    return true;
}

bool fail(std::string* error, int line, const char* what)
{
    if (error)
        *error = line > 0 ? "line " + std::to_string(line) + ": " + what : what;
    return false;
}

} // namespace

std::string track_info_text(const TrackInfo& info)
{
    std::string text = "dir=" + info.folder + "\nlongname=" + info.long_name + "\n";
    char line[64];
    // "hash=" is left open so the loop below appends the digits on the same line.
    snprintf(line, sizeof line, "firstlap=%d\nnormallap=%d\nhash=", int(info.first_lap_count),
             int(info.normal_lap_count));
    text += line;
    for (const uint8_t byte : info.checksum) {
        // Two zero-padded lowercase digits per byte, the 40 characters read_hash takes back.
        snprintf(line, sizeof line, "%02x", unsigned(byte));
        text += line;
    }
    return text + "\n";
}

bool read_track_info(std::string_view text, TrackInfo* out, std::string* error)
{
    // Checked before any parsing, so an oversized file is refused whole.
    if (text.size() > track_info_file_most)
        return fail(error, 0, "the file is too long for a track info");
    TrackInfo info;
    enum { key_dir, key_longname, key_firstlap, key_normallap, key_hash, key_count };
    const char* const keys[key_count] = {"dir", "longname", "firstlap", "normallap", "hash"};
    bool seen[key_count] = {};
    int number = 0;
    while (!text.empty()) {
        number++;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // One trailing carriage return is dropped so CRLF files read like LF ones.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // The key is everything before the first '=' and the value everything after it, untrimmed.
        // So "dir = x" has the key "dir ", which is skipped as unknown.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail(error, number, "no \"=\" in the line");
        const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        int k = 0;
        while (k < key_count && key != keys[k])
            k++;
        if (k == key_count)
            continue; // a later version's key
        // A known key given twice is refused even when both values agree.
        if (seen[k])
            return fail(error, number, ("\"" + std::string(key) + "\" a second time").c_str());
        seen[k] = true;
        switch (k) {
        case key_dir:
            if (!plain_folder(value))
                return fail(error, number, "the folder is not a plain name of at most 127 characters");
            info.folder = value;
            break;
        case key_longname:
            if (value.size() > track_info_text_most || !printable(value))
                return fail(error, number, "the long name is not a line of at most 127 characters");
            info.long_name = value;
            break;
        case key_firstlap:
        case key_normallap:
            // Both counts share one check; the pointer picks the field that read_count writes.
            if (!read_count(value, k == key_firstlap ? &info.first_lap_count : &info.normal_lap_count))
                return fail(error, number, "the lap's length is not a number of 1 to 10000");
            break;
        case key_hash:
            if (!read_hash(value, info.checksum))
                return fail(error, number, "the hash is not 40 hex digits");
            break;
        }
    }
    // Presence is checked only after the whole text, so the keys may come in any order.
    for (int k = 0; k < key_count; k++)
        if (!seen[k])
            return fail(error, 0, ("no \"" + std::string(keys[k]) + "=\" line").c_str());
    *out = std::move(info);
    return true;
}

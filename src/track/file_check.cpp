/*
 * Shared helpers for reading track files: a name for messages, a line reader that numbers lines
 * and skips over-long ones, messages stamped with that number, and a check of a place against the
 * loaded terrain.
 */
#include "track/file_check.h"

#include "base/message_log.h"
#include "data/stream.h"
#include "track/terrain.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

const char* track_file_name(const DataStream* stream, const char* fallback)
{
    const char* name = data_name(stream);
    if (*name)
        return name;
    if (!fallback)
        return "(unnamed data)";
    return fallback[0] == '@' ? fallback + 1 : fallback;
}

TextLines text_lines(DataStream* stream, const char* fallback_name)
{
    return TextLines{stream, track_file_name(stream, fallback_name), 0};
}

bool next_text_line(TextLines* lines, char* buffer, int size)
{
    for (;;) {
        if (!data_gets(lines->stream, buffer, size))
            return false;
        lines->number++;
        size_t length = strlen(buffer);
        if (length > 0 && buffer[length - 1] == '\n') {
            buffer[length - 1] = '\0';
            return true;
        }
        // The last line of a file may end without its line feed; a full
        // buffer without one goes on unless the file ends or the next byte is
        // the line feed.
        if (length + 1 < size_t(size))
            return true;
        // Reached only with a full buffer, its length at size - 1. A line feed next means the line
        // just fit; otherwise the rest is read away and the line is reported.
        int c = data_getc(lines->stream);
        if (c < 0 || c == '\n')
            return true;
        while (c >= 0 && c != '\n')
            c = data_getc(lines->stream);
        // number counted the skipped line once, so later messages keep their line numbers.
        line_message(*lines, "Line longer than %d characters skipped", size - 1);
    }
}

void line_message(const TextLines& lines, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = strlen(text);
    // A trailing line feed from the caller is moved after the location suffix.
    bool feed = length > 0 && text[length - 1] == '\n';
    if (feed)
        text[length - 1] = '\0';
    post_messagef("%s (line %d of '%.300s')%s", text, int(lines.number), lines.name, feed ? "\n" : "");
}

bool on_loaded_field(float x, float z)
{
    if (!std::isfinite(x) || !std::isfinite(z))
        return false;
    const Terrain* t = current_terrain;
    // Without a terrain any finite place passes; the edges 0 and world_size count as inside.
    return !t || (x >= 0 && x <= t->world_size && z >= 0 && z <= t->world_size);
}

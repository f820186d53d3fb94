/*
 * Builds the rider text of rider_text.h and splits it back. rider_text cleans each field so it can
 * neither move nor split another, then picks the full or the short form by the space given.
 * split_rider_text walks the lines, then the first line's "|" pieces, with one cursor helper.
 */
#include "net/rider_text.h"

#include <initializer_list>

namespace {

// A field as written: no line feeds, and no "|" on the first line.
std::string clean(std::string field, bool first_line)
{
    for (char& c : field)
        if (c == '\n' || (first_line && c == '|'))
            c = ' ';
    return field;
}

// The text up to the next separator, and where the rest starts (npos after
// the last piece).
std::string_view next_piece(std::string_view text, char separator, size_t* at)
{
    // A cursor at npos marks that the last piece was taken, so every later call yields an empty
    // field.
    if (*at == std::string_view::npos || *at > text.size())
        return {};
    const size_t end = text.find(separator, *at);
    const std::string_view piece = text.substr(*at, end == std::string_view::npos ? end : end - *at);
    *at = end == std::string_view::npos ? end : end + 1;
    return piece;
}

} // namespace

std::string rider_text(const RiderDescription& r, size_t space)
{
    const std::string number = clean(r.number, false), name = clean(r.name, false);
    const std::string full = clean(r.bike, true) + "|" + clean(r.riding_gear, true) + "|" +
                             clean(r.bike_graphics, true) + "|" + clean(r.wheels, true) + "|" +
                             clean(r.helmet, true) + "\n" + number + "\n" + name;
    if (full.size() <= space)
        return full;
    return clean(r.bike, true) + "\n" + number + "\n" + name;
}

RiderDescription split_rider_text(std::string_view text)
{
    RiderDescription r;
    size_t line = 0;
    const std::string_view first = next_piece(text, '\n', &line);
    r.number = next_piece(text, '\n', &line).substr(0, rider_number_limit);
    r.name = next_piece(text, '\n', &line);
    size_t at = 0;
    // In the short form the first line has no "|", so bike takes it whole and the four textures
    // stay empty.
    for (std::string* field : {&r.bike, &r.riding_gear, &r.bike_graphics, &r.wheels, &r.helmet})
        *field = next_piece(first, '|', &at);
    return r;
}

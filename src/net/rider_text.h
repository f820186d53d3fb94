// The text that describes a rider to the other players: his bike and how it
// and he look, his number and his name. On the wire it is
//
//   bike|riding gear|bike graphics|wheels|helmet  (line 1)
//   number                                        (line 2)
//   name                                          (line 3)
//
// with the textures as their file names, empty for the bike's own. When the
// whole text would not fit the space of its packet, only "bike", "number"
// and "name" are sent, one to a line, and the rider keeps the bike's own
// look.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

enum {
    rider_number_limit = 3, // characters of the number a receiver keeps
};

struct RiderDescription {
    std::string bike;          // the bike model's name
    std::string riding_gear;   // texture names, empty for the bike's own
    std::string bike_graphics;
    std::string wheels;
    std::string helmet;
    std::string number;
    std::string name;
};

// The text of a rider for a packet with space bytes left for it: the full
// form when it fits, otherwise the short one (which the packet's encoder
// cuts, should even that not fit). A line feed inside a field would move
// the fields after it and a "|" inside a first-line field would split it,
// so both are written as spaces there.
std::string rider_text(const RiderDescription& rider, size_t space);

// A received text back into its fields: the first line split at "|" (fields
// past the last one stay empty; without a "|" the line is the bike's name),
// the number from the second line cut to rider_number_limit characters and
// the name from the third. A text without a line feed has neither number
// nor name; lines after the third are ignored.
RiderDescription split_rider_text(std::string_view text);

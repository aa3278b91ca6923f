// Packed line expansion: the character-level packing inside card images.
//
// A packed line is a run of units: a fill count character, a text count
// character, then that many text characters. A count character stands for
// TAB at its code (its value minus 32). unpack writes the fill positions and
// copies the text into the output line, blank-fills the rest, and stops as
// soon as the packed line is used up or the output is full. A count
// character outside blank..underscore has no count: it produces the mapping
// diagnostic on the writer the caller hands in and counts as zero.
#ifndef DECK_UNPACK_M_HPP
#define DECK_UNPACK_M_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "format/deck_format.hpp"
#include "iolayer/writer.hpp"

namespace unpack_m {

// The count of each code 0..63, as the deck format has it.
using deck_format::TAB;

// Expands INBUF into every position of OUTBUF; fill positions hold INSERT,
// blank when absent. Trailing positions after the walk are always blank;
// WRITTEN, when given, receives the number of positions before them. The
// mapping diagnostic goes to `out`.
void unpack(iolayer::Writer& out, std::string_view INBUF, std::span<char> OUTBUF,
            std::optional<char> INSERT = std::nullopt, std::size_t* WRITTEN = nullptr);

// The listing's fast way, for an 80-position line with blank fill: expands
// `line` (length characters; its storage has 64 spare bytes past them) into
// out (room for 80 + 64 characters) and returns the length of the expanded
// line without its trailing blanks; positions past it are garbage. Returns
// -1, having written nothing anywhere but out, when a count character has no
// count: unpack then does the line and its diagnostic.
inline constexpr std::size_t kLineLength = 80;
std::int32_t unpack_line(const char* line, std::size_t length, char* out);

// unpack_line for many lines at once (a call per line would cost more than
// a short line's work): the `count` lines that lie end to end at *lines,
// each followed by one byte (a line end) and lengths[k] characters long, go
// to *out one after the other, each followed by a line end; *out has room
// for count * kLineOut bytes. Stops before a line that unpack_line refuses.
// Returns how many lines it did; *lines and *out move past them.
inline constexpr std::size_t kLineOut = kLineLength + 64 + 1;
std::int64_t unpack_lines(const char** lines, const std::uint8_t* lengths, std::int64_t count,
                          char** out);

}  // namespace unpack_m

#endif  // DECK_UNPACK_M_HPP

// The EBCDIC card code: the punches of each of the 256 byte values, as the
// System/360 and System/370 card readers and punches read and wrote them.
//
// The code pairs every byte with its own punch combination: any of the 32
// combinations of rows 12, 11, 0, 8 and 9 together with no punch or one
// punch in rows 1 to 7 (32 x 8 = 256). A column with two punches among
// rows 1 to 7 has no byte. The letters, digits, blank and the special
// characters of the 029 keypunch have the punches of cardcode's "029".
// Callers may rely on: value(b) is a column value (bit 11 row 12 .. bit 0
// row 9, see deck_format.hpp) for every byte b, byte(value(b)) == b, and
// byte(v) is -1 exactly for the 4096 - 256 values that are no combination
// of the code. The tables are constants, built when the program is compiled.
#ifndef DECK_EBCDIC_HPP
#define DECK_EBCDIC_HPP

#include <array>
#include <cstdint>

#include "format/deck_format.hpp"

namespace ebcdic {

inline constexpr int kBytes = 256;
inline constexpr int kValues = deck_format::kColumnMask + 1;

// The column value of a byte.
std::int32_t value(unsigned char byte);

// The byte of a column value (its low 12 bits), or -1 when the value's
// punches are no combination of the code.
int byte(std::int32_t value);

// The tables themselves, for loops that convert a card at a time.
const std::array<std::uint16_t, kBytes>& values();
const std::array<std::int16_t, kValues>& bytes();

}  // namespace ebcdic

#endif  // DECK_EBCDIC_HPP

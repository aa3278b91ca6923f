// Number formatting and short copies for the hot paths: decimal and octal
// written into a caller's char*, the end returned, no allocation.
//
// Callers may rely on: each writer stores only at p and after it, as much
// as its comment says (put_octal_field5 stores 8 bytes for 5 characters).
#ifndef DECK_NUMBERS_HPP
#define DECK_NUMBERS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace iolayer {

// Decimal at minimal width, a minus sign in front of a negative value.
char* put_decimal(char* p, std::int64_t value);

// The value in octal with at least `digits` digits (zeros in front),
// right-justified with blanks to `width`. A negative value shows as a minus
// sign in front of the digits of its magnitude, so that -1 in a field of 3
// with 2 digits reads "-01".
char* put_octal(char* p, std::int64_t value, int width, int digits);

// " dddd" for every 12-bit value, padded to 8 bytes so that one 8-byte copy
// writes a whole field of the octal column dump.
extern const std::array<std::array<char, 8>, 4096> kOctalFields;

// One column value (0..4095) as a blank and four octal digits: 5 characters.
// Stores 8 bytes at p (the caller keeps 3 spare bytes of room) and returns p + 5.
// Inline: the octal dump writes 80 of these per record.
inline char* put_octal_field5(char* p, int value) {
  std::memcpy(p, kOctalFields[static_cast<std::size_t>(value & 07777)].data(), 8);
  return p + 5;
}

// Short copies and fills (a card line or less) in fixed-size pieces that the
// compiler inlines, the last piece ending exactly at n (pieces may overlap):
// a call to memcpy or memset per run would cost more than the work.
inline void copy_short(char* to, const char* from, std::size_t n) {
  auto piece = [to, from](std::size_t at, std::size_t size) {
    std::memcpy(to + at, from + at, size);
  };
  if (n >= 16) {
    for (std::size_t at = 0; at + 16 < n; at += 16) piece(at, 16);
    piece(n - 16, 16);
  } else if (n >= 8) {
    piece(0, 8);
    piece(n - 8, 8);
  } else if (n >= 4) {
    piece(0, 4);
    piece(n - 4, 4);
  } else {
    for (std::size_t at = 0; at < n; ++at) to[at] = from[at];
  }
}

inline void fill_short(char* to, char c, std::size_t n) {
  char run[16];
  std::memset(run, c, sizeof run);
  if (n >= 16) {
    for (std::size_t at = 0; at + 16 < n; at += 16) std::memcpy(to + at, run, 16);
    std::memcpy(to + n - 16, run, 16);
  } else if (n >= 8) {
    std::memcpy(to, run, 8);
    std::memcpy(to + n - 8, run, 8);
  } else if (n >= 4) {
    std::memcpy(to, run, 4);
    std::memcpy(to + n - 4, run, 4);
  } else {
    for (std::size_t at = 0; at < n; ++at) to[at] = c;
  }
}

}  // namespace iolayer

#endif  // DECK_NUMBERS_HPP

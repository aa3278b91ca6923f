/*
 * Turns integers into characters from the last digit back, in a local buffer, then copies them to
 * the caller's pointer and returns the place after them. No terminating NUL is written. Both
 * tables are built at compile time, so they are ready before any code runs.
 */
#include "iolayer/numbers.hpp"

namespace iolayer {

namespace {

// Two decimal digits per lookup: halves the divisions of put_decimal.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    const auto at = static_cast<std::size_t>(i) * 2;
    t[at] = static_cast<char>('0' + i / 10);
    t[at + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

constexpr std::array<std::array<char, 8>, 4096> make_octal_fields() {
  std::array<std::array<char, 8>, 4096> t{};
  for (int v = 0; v < 4096; ++v) {
    // Value 83 is 0123 in octal and gives a blank, "0123" and three blanks.
    auto& f = t[static_cast<std::size_t>(v)];
    f[0] = ' ';
    for (int d = 0; d < 4; ++d)
      f[static_cast<std::size_t>(4 - d)] = static_cast<char>('0' + ((v >> (3 * d)) & 7));
    f[5] = f[6] = f[7] = ' ';
  }
  return t;
}

}  // namespace

constinit const std::array<std::array<char, 8>, 4096> kOctalFields = make_octal_fields();

char* put_decimal(char* p, std::int64_t value) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *p++ = '-';
    // Negated as unsigned, so that the lowest int64_t, whose magnitude has no signed form, works
    // too.
    magnitude = 0 - magnitude;
  }
  char digits[20];
  char* end = digits + sizeof digits;
  char* q = end;
  // 12345 gives the pairs 45 and 23, and the 1 left over is stored alone below.
  while (magnitude >= 100) {
    std::size_t pair = static_cast<std::size_t>(magnitude % 100) * 2;
    magnitude /= 100;
    *--q = kDigitPairs[pair + 1];
    *--q = kDigitPairs[pair];
  }
  if (magnitude >= 10) {
    std::size_t pair = static_cast<std::size_t>(magnitude) * 2;
    *--q = kDigitPairs[pair + 1];
    *--q = kDigitPairs[pair];
  } else {
    *--q = static_cast<char>('0' + magnitude);
  }
  std::size_t n = static_cast<std::size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

char* put_octal(char* p, std::int64_t value, int width, int digits) {
  bool negative = value < 0;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (negative) magnitude = 0 - magnitude;
  // A 64-bit magnitude has at most 22 octal digits, so a sign fits as well; `digits` must leave
  // room for it.
  char text[24];
  char* end = text + sizeof text;
  char* q = end;
  do {
    *--q = static_cast<char>('0' + (magnitude & 7));
    magnitude >>= 3;
  } while (magnitude != 0);
  while (end - q < digits) *--q = '0';
  if (negative) *--q = '-';
  // Text wider than `width` gets no blanks and is not cut: 8 with width 5 and 2 digits is three
  // blanks and "10", with width 1 just "10".
  for (long pad = width - (end - q); pad > 0; --pad) *p++ = ' ';
  std::size_t n = static_cast<std::size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

}  // namespace iolayer

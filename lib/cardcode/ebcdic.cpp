#include "cardcode/ebcdic.hpp"

namespace ebcdic {

namespace {

// Rows as column value bits (deck_format.hpp).
constexpr std::uint16_t k12 = 1U << 11;
constexpr std::uint16_t k11 = 1U << 10;
constexpr std::uint16_t k0 = 1U << 9;
constexpr std::uint16_t k8 = 1U << 1;
constexpr std::uint16_t k9 = 1U << 0;
// Row d, 1..9.
constexpr std::uint16_t row(int d) {
  return static_cast<std::uint16_t>(1U << (9 - d));
}

// IBM's EBCDIC chart (System/370 Principles of Operation, the EBCDIC
// appendix) lays the 256 codes out as sixteen columns, the high half of the
// byte, by sixteen rows, the low half, in four blocks: the zone punches of a
// column at the top of the chart for rows 1 to 9 and at its bottom for rows
// A to F; the digit punches of a row at the left for the columns 0 to 7 and
// at the right for 8 to F. Row 0 and three other places are exceptions.
constexpr std::array<std::uint16_t, 16> kZoneTop = {
    k12 | k9,
    k11 | k9,
    k0 | k9,
    k9,
    k12 | k0 | k9,
    k12 | k11 | k9,
    k11 | k0 | k9,
    k12 | k11 | k0 | k9,
    k12 | k0,
    k12 | k11,
    k11 | k0,
    k12 | k11 | k0,
    k12,
    k11,
    k0,
    0,
};
constexpr std::array<std::uint16_t, 16> kZoneBottom = {
    k12 | k9,
    k11 | k9,
    k0 | k9,
    k9,
    k12,
    k11,
    k0,
    0,  //
    k12 | k0,
    k12 | k11,
    k11 | k0,
    k12 | k11 | k0,  //
    k12 | k0 | k9,
    k12 | k11 | k9,
    k11 | k0 | k9,
    k12 | k11 | k0 | k9,
};
// Row 0 of every column.
constexpr std::array<std::uint16_t, 16> kRowZero = {
    k12 | k0 | k9 | k8 | row(1),
    k12 | k11 | k9 | k8 | row(1),
    k11 | k0 | k9 | k8 | row(1),
    k12 | k11 | k0 | k9 | k8 | row(1),
    0,
    k12,
    k11,
    k12 | k11 | k0,  // blank, &, -
    k12 | k0 | k8 | row(1),
    k12 | k11 | k8 | row(1),
    k11 | k0 | k8 | row(1),
    k12 | k11 | k0 | k8 | row(1),
    k12 | k0,
    k11 | k0,
    k0 | k8 | row(2),
    k0,  // {, }, backslash, 0
};

constexpr std::uint16_t chart(int b) {
  const int high = b >> 4;
  const int low = b & 0xF;
  if (b == 0x61) return k0 | row(1);             // slash
  if (b == 0xE1) return k11 | k0 | k9 | row(1);  // where 0-1 would stand
  if (b == 0x6A) return k12 | k11;               // where 0-8-2 would stand
  if (low == 0) return kRowZero[static_cast<std::size_t>(high)];
  const auto top = kZoneTop[static_cast<std::size_t>(high)];
  const auto bottom = kZoneBottom[static_cast<std::size_t>(high)];
  if (low <= 7) return static_cast<std::uint16_t>(top | row(low));
  if (low == 8) return static_cast<std::uint16_t>(top | k8);
  if (low == 9) {
    // Digit 9 is 8-1 at the left, 9 at the right; columns 4 to 7 take
    // their bottom zones with it.
    if (high >= 8) return static_cast<std::uint16_t>(top | k9);
    return static_cast<std::uint16_t>((high >= 4 ? bottom : top) | k8 | row(1));
  }
  return static_cast<std::uint16_t>(bottom | k8 | row(low - 8));
}

constexpr std::array<std::uint16_t, kBytes> kValueOf = [] {
  std::array<std::uint16_t, kBytes> t{};
  for (int b = 0; b < kBytes; ++b) t[static_cast<std::size_t>(b)] = chart(b);
  return t;
}();

constexpr std::array<std::int16_t, kValues> kByteOf = [] {
  std::array<std::int16_t, kValues> t{};
  for (auto& e : t) e = -1;
  for (int b = 0; b < kBytes; ++b) {
    t[kValueOf[static_cast<std::size_t>(b)]] = static_cast<std::int16_t>(b);
  }
  return t;
}();

// The chart gives every byte its own combination.
constexpr bool all_distinct() {
  int found = 0;
  for (auto b : kByteOf) found += b >= 0 ? 1 : 0;
  return found == kBytes;
}
static_assert(all_distinct(), "two bytes with the same punches");

}  // namespace

std::int32_t value(unsigned char b) {
  return kValueOf[b];
}

int byte(std::int32_t v) {
  return kByteOf[static_cast<std::size_t>(v & deck_format::kColumnMask)];
}

const std::array<std::uint16_t, kBytes>& values() {
  return kValueOf;
}

const std::array<std::int16_t, kValues>& bytes() {
  return kByteOf;
}

}  // namespace ebcdic

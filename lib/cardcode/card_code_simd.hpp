// Cards decoded by byte shuffles: CardCode::put_card's way on x86 machines
// with SSSE3 or AVX2, which finds the characters of sixteen or thirty-two
// columns at once without a table load per column.
//
// It takes the common cards: every column a one-byte character whose
// punches are at most two zone punches (12, 11, 0) and either at most one
// digit punch (1 to 9) or 8 with one of 2 to 7. Such a column is named by
// its zones (8 ways) and its digit punches (16 digit classes): its cell. Each
// column is split into three 4-bit parts (zones and row 1, rows 2 to 5, rows
// 6 to 9), each part looked up by one shuffle in a 16-byte table that is the
// same for every code; the parts give the cell. A card with no two zone
// punches in a column (nearly every card) is then read from the 64 cells of
// one zone punch or none, four shuffles; any other from all 128, eight.
//
// Callers may rely on:
//   - tables_of(narrow) gives, from a code's table of one-byte characters
//     (CardCode's narrow_: the character, or 0x80 and above for none), all
//     the bytes put_cells_* read, the same every time (constexpr), to be
//     kept 32-byte aligned;
//   - put_cells_ssse3 and put_cells_avx2 write a card of such columns as
//     put_card does (its characters, 80 bytes written, the end returned after
//     the last column that is not blank) and return nullptr for any other
//     card (what they wrote at p is then to be overwritten);
//   - they exist on x86 only (DECK_CARD_SHUFFLES), and may be called only
//     where has_ssse3() or has_avx2() is true.
#ifndef DECK_CARD_CODE_SIMD_HPP
#define DECK_CARD_CODE_SIMD_HPP

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cardcode/card_code.hpp"

// 1 where the shuffles are built: x86 with SSE2 (every x86-64).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define DECK_CARD_SHUFFLES 1
#else
#define DECK_CARD_SHUFFLES 0
#endif

namespace card_code::simd {

// The tables are rows of 16 bytes, each stored twice, for the two lanes of
// an AVX2 register. They are all read from memory through the code's own
// copy, constants included: a constant the compiler knows is made in a
// general register and moved over, two shuffle-unit instructions on every
// card where one load does.
inline constexpr std::size_t kRowBytes = 32;
enum Row : std::size_t {
  kCellsOneZone = 0,  // 4 rows: the 64 cells of one zone punch or none
  kCellsAll = 4,      // 8 rows: all 128 cells
  kZonesRow1 = 12,    // the three parts' tables
  kRows2to5,
  kRows6to9,
  kNibble,   // 0x0F
  kRowBits,  // 0x00F0 in each 16-bit word: rows 6 to 9 in a column's low byte
  kAt20,     // 0x20, 0x40, 0x60, 0x80: a zone step and the shuffles' offsets
  kAt40,
  kAt60,
  kAt80,
  kBlank,  // ' '
  kRowCount,
};
using Tables = std::array<std::uint8_t, kRowCount * kRowBytes>;

// The digit punches of digit class d, as column value bits (row 1 is bit 8,
// row 9 bit 0): none (0), one digit (1 to 9), 8-3 to 8-7 (11 to 15), but
// that 8-2 is 2 and row 2 alone 10. A column's class is the sum of a class
// from rows 2 to 5 and one from rows 6 to 9, and so numbered, no such sum
// carries out of its 4 bits (see tables_of).
constexpr std::uint32_t digit_punches(std::uint32_t d) {
  if (d == 0) return 0;
  if (d == 2) return 02 | 0200;
  if (d == 10) return 0200;
  if (d <= 9) return std::uint32_t{1} << (9 - d);
  return 02u | std::uint32_t{1} << (9 - (d - 8));
}

// The digit class of these digit punches, 16 when none is.
constexpr std::uint32_t class_of(std::uint32_t punches) {
  std::uint32_t d = 0;
  while (d < 16 && digit_punches(d) != punches) ++d;
  return d;
}

// The tables of a code.
//
// The cells: the character of zones z (bit 2 row 12, bit 1 row 11, bit 0
// row 0) and digit class d, 0x80 for none. A shuffle reads its row at the
// cell less an offset (0x20 a zone step) and gives 0 below it, so each row
// is stored XORed with the rows the same column also reads, and the lookups
// XORed give the character:
//   - of one zone punch or none: no zone reads row 0, zone 0 rows 0 and 1,
//     zone 11 rows 0, 1 and 2, zone 12 (0x80, which a shuffle reads as below
//     0) rows 1, 2 and 3;
//   - all: without row 12 zones z read rows 0 to z, with it rows 4 to z.
//
// The parts: the zone rows and row 1 (12, 11, 0, 1 from bit 3 down), rows 2
// to 5 and rows 6 to 9, each a 4-bit index. Their entries are added,
// saturating at 0xFF, and the column is in the cells when the sum stays
// below 0x80. Bit 7 is set by a part that never is (three zone punches, two
// punches among rows 2 to 5, rows 6 to 9 other than one punch or 8-6, 8-7),
// and by weights in bits 5 and 6 that add up to 0x80 for two digit punches
// that are no 8-2..8-7 pair: rows 2 to 5 and row 8, which may go together,
// weigh 0x20; row 1, rows 6, 7, 9 and 8-6, 8-7 weigh 0x60 and must be alone.
// Bit 4 is set by two zone punches, and bits 0 to 3 are the digit class
// XORed with the rows 2 to 5 part, so that XORed into the column's high
// byte they put the class in the place of those rows.
constexpr Tables tables_of(const std::array<std::uint16_t, kValues>& narrow) {
  Tables t{};
  const auto set = [&t](std::size_t r, std::size_t i, std::uint32_t byte) {
    t[r * kRowBytes + i] = static_cast<std::uint8_t>(byte);
    t[r * kRowBytes + 16 + i] = static_cast<std::uint8_t>(byte);
  };
  std::array<std::array<std::uint32_t, 16>, 8> cells{};
  for (std::uint32_t z = 0; z < cells.size(); ++z) {
    for (std::uint32_t d = 0; d < 16; ++d) {
      const std::uint32_t entry = narrow[z << 9 | digit_punches(d)];
      cells[z][d] = entry < 0x80 ? entry : 0x80;
    }
  }
  constexpr std::uint32_t kOutside = 0x80;
  constexpr std::uint32_t kRow8 = 02;
  for (std::uint32_t i = 0; i < 16; ++i) {
    set(kCellsOneZone, i, cells[0][i]);
    set(kCellsOneZone + 1, i, cells[1][i] ^ cells[0][i]);
    set(kCellsOneZone + 2, i, cells[2][i] ^ cells[1][i]);
    set(kCellsOneZone + 3, i, cells[4][i] ^ cells[2][i] ^ cells[0][i]);
    for (std::size_t z = 0; z < 8; ++z) {
      set(kCellsAll + z, i, z % 4 == 0 ? cells[z][i] : cells[z][i] ^ cells[z - 1][i]);
    }
    const int zones = std::popcount(i >> 1);
    set(kZonesRow1, i,
        zones == 3 ? kOutside
                   : (zones == 2 ? 0x10 : 0) + ((i & 1) != 0 ? 0x60 + class_of(0400) : 0));
    const std::uint32_t rows2to5 = class_of(i << 4);
    set(kRows2to5, i, i == 0 ? 0 : rows2to5 < 16 ? 0x20 + (rows2to5 ^ i) : kOutside);
    const std::uint32_t rows6to9 = class_of(i);
    set(kRows6to9, i,
        i == 0          ? 0
        : rows6to9 > 15 ? kOutside
                        : (i == kRow8 ? 0x20 : 0x60) + rows6to9);
    set(kNibble, i, 0x0F);
    set(kRowBits, i, i % 2 == 0 ? 0xF0 : 0);
    set(kAt20, i, 0x20);
    set(kAt40, i, 0x40);
    set(kAt60, i, 0x60);
    set(kAt80, i, 0x80);
    set(kBlank, i, ' ');
  }
  return t;
}

// The rows fitting_codes adds to find which codes a cell is a character of: per
// code (card_code::kNames), indexed by digit class, the zones (bit z: zones
// z as the cells number them) whose cell is a character of the code; the
// bit of each zone; and 0x07, the zones once moved down.
enum FitRow : std::size_t {
  kFitCode = 0,  // 3 rows
  kFitZoneBit = 3,
  kFitZoneMask,
  kFitRows,
};

// Whether this machine has the instructions (false where the shuffles are
// not built): for every unit that chooses a path of its own at run time.
inline bool has_ssse3() {
#if DECK_CARD_SHUFFLES
  return __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}
inline bool has_avx2() {
#if DECK_CARD_SHUFFLES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

#if DECK_CARD_SHUFFLES

// A card's line from the cells, sixteen columns a step (SSSE3) or thirty-two
// (AVX2); nullptr for a card outside the cells. Writes 80 bytes at p.
[[gnu::target("ssse3")]] char* put_cells_ssse3(const std::uint8_t* tables, char* p,
                                               const unsigned char* record);
[[gnu::target("avx2")]] char* put_cells_avx2(const std::uint8_t* tables, char* p,
                                             const unsigned char* record);

// Adds to counts[c] how many of the n records have every column a
// character of code c (card_code::kNames): from the cells of `tables` (any
// code's tables_of: the rows that find cells are the same for all) and the
// codes of each cell in `fit` (FitRow). A card with a column outside the
// cells is a character card of no code.
[[gnu::target("avx2")]] void count_fits_avx2(const std::uint8_t* tables, const std::uint8_t* fit,
                                             const unsigned char* records, std::int64_t n,
                                             std::int64_t* counts);
#endif

}  // namespace card_code::simd

#endif  // DECK_CARD_CODE_SIMD_HPP

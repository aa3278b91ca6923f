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
//   - cells_of(narrow) gives, from a code's table of one-byte characters
//     (CardCode's narrow_: the character, or 0x80 and above for none), the
//     bytes put_cells_* read, the same every time (constexpr);
//   - put_cells_ssse3 and put_cells_avx2 write a card of such columns as
//     put_card does (its characters, 80 bytes written, the end returned after
//     the last column that is not blank) and return nullptr for any other
//     card (what they wrote at p is then to be overwritten);
//   - they exist on x86 only (DECK_CARD_SHUFFLES), and may be called only
//     where has_ssse3() or has_avx2() is true.
#ifndef DECK_CARDCODE_SIMD_HPP
#define DECK_CARDCODE_SIMD_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "cardcode.hpp"

// 1 where the shuffles are built: x86 with SSE2 (every x86-64).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define DECK_CARD_SHUFFLES 1
#else
#define DECK_CARD_SHUFFLES 0
#endif

namespace cardcode::simd {

// The 64 cells of one zone punch or none, then all 128.
inline constexpr int kCells = 64 + 128;
using Cells = std::array<std::uint8_t, kCells>;

// The digit punches of digit class d, as column value bits (row 1 is bit 8,
// row 9 bit 0): none (0), one digit (1 to 9), 8-3 to 8-7 (11 to 15), but
// that 8-2 is 2 and row 2 alone 10. The shuffles add a class from rows 2 to
// 5 and one from rows 6 to 9, and so numbered, no such sum carries out of
// its 4 bits (see put_cells_*).
constexpr std::uint32_t digit_punches(std::uint32_t d) {
  if (d == 0) return 0;
  if (d == 2) return 02 | 0200;
  if (d == 10) return 0200;
  if (d <= 9) return std::uint32_t{1} << (9 - d);
  return 02u | std::uint32_t{1} << (9 - (d - 8));
}

// The cells of a code: the character of zones z (bit 2 row 12, bit 1 row
// 11, bit 0 row 0) and digit class d, 0x80 for none, in rows of 16 stored as
// the shuffles read them. A shuffle reads its row at the cell less an offset
// (0x20 a zone step) and gives 0 below it, so each row is stored XORed with
// the rows the same column also reads, and the lookups XORed give the
// character:
//   - the 64 cells of one zone punch or none: no zone reads row 0, zone 0
//     rows 0 and 1, zone 11 rows 0, 1 and 2, zone 12 (from 0x80 on, which
//     a shuffle reads as below 0) rows 1, 2 and 3;
//   - all 128: without row 12 zones z read rows 0 to z, with it rows 4 to
//     z.
constexpr Cells cells_of(const std::array<std::uint16_t, kValues>& narrow) {
  std::array<std::array<std::uint8_t, 16>, 8> rows{};
  for (std::uint32_t z = 0; z < rows.size(); ++z) {
    for (std::uint32_t d = 0; d < 16; ++d) {
      const std::uint32_t entry = narrow[z << 9 | digit_punches(d)];
      rows[z][d] = static_cast<std::uint8_t>(entry < 0x80 ? entry : 0x80);
    }
  }
  Cells cells{};
  for (std::size_t d = 0; d < 16; ++d) {
    cells[d] = rows[0][d];
    cells[16 + d] = rows[1][d] ^ rows[0][d];
    cells[32 + d] = rows[2][d] ^ rows[1][d];
    cells[48 + d] = rows[4][d] ^ rows[2][d] ^ rows[0][d];
    for (std::size_t z = 0; z < 8; ++z) {
      cells[64 + 16 * z + d] = z % 4 == 0 ? rows[z][d] : rows[z][d] ^ rows[z - 1][d];
    }
  }
  return cells;
}

#if DECK_CARD_SHUFFLES

inline bool has_ssse3() {
  return __builtin_cpu_supports("ssse3");
}
inline bool has_avx2() {
  return __builtin_cpu_supports("avx2");
}

// A card's line from the cells, sixteen columns a step (SSSE3) or thirty-two
// (AVX2); nullptr for a card outside the cells. Writes 80 bytes at p.
[[gnu::target("ssse3")]] char* put_cells_ssse3(const std::uint8_t* cells, char* p,
                                               const unsigned char* record);
[[gnu::target("avx2")]] char* put_cells_avx2(const std::uint8_t* cells, char* p,
                                             const unsigned char* record);
#endif

}  // namespace cardcode::simd

#endif  // DECK_CARDCODE_SIMD_HPP

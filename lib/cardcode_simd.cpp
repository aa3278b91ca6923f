#include "cardcode_simd.hpp"

#if DECK_CARD_SHUFFLES

#include <immintrin.h>

#include <bit>

namespace cardcode::simd {

namespace {

// The three parts of a column, each a 4-bit index into a table of its own:
// the zone rows and row 1 (12, 11, 0, 1 from bit 3 down), rows 2 to 5 and
// rows 6 to 9. Their entries are added, saturating at 0xFF. A column is in
// the cells when the sum stays below 0x80: bit 7 is set by a part that is
// never in the cells (two zone punches, two punches among rows 2 to 5, rows
// 6 to 9 other than one punch or 8-6, 8-7) and by weights in bits 4 to 6
// that add up to 0x80 for two digit punches that are no 8-2..8-7 pair: rows
// 2 to 5 and row 8, which may go together, weigh 0x20; row 1, rows 6, 7, 9
// and 8-6, 8-7 weigh 0x60 and must be alone. The low 4 bits of the sum are
// then the digit class (digit_punches) XORed with the rows 2 to 5 part, so
// that XORed into the column's high byte they put the class in the place of
// those rows; a carry out of them (8-2 is 10 XOR 8, plus 8) lands in the
// weights, which are thrown away.
struct PartTables {
  std::array<std::uint8_t, 16> zones_row1;
  std::array<std::uint8_t, 16> rows2to5;
  std::array<std::uint8_t, 16> rows6to9;
};

constexpr std::uint8_t kOutside = 0x80;

constexpr PartTables part_tables() {
  PartTables t{};
  for (std::uint32_t i = 0; i < 16; ++i) {
    const int zones = std::popcount(i >> 1);
    t.zones_row1[i] = zones > 1 ? kOutside : (i & 1) != 0 ? 0x60 + 1 : 0;
    // Bit 3 is row 2, bit 0 row 5.
    const auto row = static_cast<std::uint32_t>(5 - std::countr_zero(i | 16));
    t.rows2to5[i] = i == 0                 ? 0
                    : std::popcount(i) > 1 ? kOutside
                                           : static_cast<std::uint8_t>(0x20 + (row ^ i));
  }
  // Bit 3 is row 6, bit 2 row 7, bit 1 row 8, bit 0 row 9.
  t.rows6to9.fill(kOutside);
  t.rows6to9[0] = 0;
  t.rows6to9[0b0010] = 0x20 + 8;
  t.rows6to9[0b1000] = 0x60 + 6;
  t.rows6to9[0b0100] = 0x60 + 7;
  t.rows6to9[0b0001] = 0x60 + 9;
  t.rows6to9[0b1010] = 0x60 + 14;  // 8-6
  t.rows6to9[0b0110] = 0x60 + 15;  // 8-7
  return t;
}

alignas(16) constexpr PartTables kParts = part_tables();

// The length of a line from the columns that are not blank: bit k of `low`
// is column k + 1 (1 to 64), of `high` column k + 65.
int line_length(std::uint64_t low, std::uint32_t high) {
  if (high != 0) return 64 + static_cast<int>(std::bit_width(high));
  return static_cast<int>(std::bit_width(low));
}

// The tables one card reads, in registers: the three parts' and the four
// rows of cells, sixteen bytes each (in each lane, for AVX2).
struct Tables16 {
  __m128i zones_row1, rows2to5, rows6to9;
  __m128i cells0, cells1, cells2, cells3;
};
struct Tables32 {
  __m256i zones_row1, rows2to5, rows6to9;
  __m256i cells0, cells1, cells2, cells3;
};

const __m128i* lane(const std::uint8_t* bytes) {
  return reinterpret_cast<const __m128i*>(bytes);
}

// The characters of sixteen columns, w0 the words of the first eight, w1 of
// the next; `outside` gets bit 7 set in the byte of a column outside the
// cells. Inlined by force, so that AVX2's copy keeps the tables in registers.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i sixteen(const Tables16& t, __m128i w0,
                                                                    __m128i w1, __m128i* outside) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // The high byte of each word: zone rows, row 1, rows 2 to 5.
  const __m128i high = _mm_packus_epi16(_mm_srli_epi16(w0, 8), _mm_srli_epi16(w1, 8));
  // Rows 6 to 9, the high half of the low byte (the low half is no row):
  // packed as they stand, then moved down, with nothing above them to come
  // along.
  const __m128i row_bits = _mm_set1_epi16(0x00F0);
  const __m128i rows6to9 =
      _mm_srli_epi16(_mm_packus_epi16(_mm_and_si128(w0, row_bits), _mm_and_si128(w1, row_bits)), 4);
  const __m128i zones_row1 = _mm_and_si128(_mm_srli_epi16(high, 4), nibble);
  const __m128i rows2to5 = _mm_and_si128(high, nibble);
  __m128i sum = _mm_adds_epu8(_mm_shuffle_epi8(t.zones_row1, zones_row1),
                              _mm_shuffle_epi8(t.rows2to5, rows2to5));
  sum = _mm_adds_epu8(sum, _mm_shuffle_epi8(t.rows6to9, rows6to9));
  // The cell: the zone rows and row 1 as punched, the digit class below.
  const __m128i cell = _mm_xor_si128(high, _mm_and_si128(sum, nibble));
  // Four shuffles, each reading its 16 bytes at the cell less an offset: a
  // shuffle gives 0 for an index of 0x80 and above, so no zone reads at 0,
  // zone 0 (0x20) at 0 and 0x20, zone 11 (0x40) at 0, 0x20 and 0x40, zone 12
  // (0x80) at 0x20, 0x40 and 0x80; row 1 (0x10) crosses no offset.
  const __m128i chars = _mm_xor_si128(
      _mm_xor_si128(_mm_shuffle_epi8(t.cells0, cell),
                    _mm_shuffle_epi8(t.cells1, _mm_sub_epi8(cell, _mm_set1_epi8(0x20)))),
      _mm_xor_si128(_mm_shuffle_epi8(t.cells2, _mm_sub_epi8(cell, _mm_set1_epi8(0x40))),
                    _mm_shuffle_epi8(t.cells3, _mm_xor_si128(cell, _mm_set1_epi8(-128)))));
  // Outside the cells, or a cell of no one-byte character (0x80).
  *outside = _mm_or_si128(*outside, _mm_or_si128(sum, chars));
  return chars;
}

// The columns of sixteen characters that are not blank, one bit each.
[[gnu::target("ssse3"), gnu::always_inline]] inline std::uint32_t not_blank(__m128i chars) {
  const auto blank =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, _mm_set1_epi8(' '))));
  return ~blank & 0xFFFF;
}

// The same for thirty-two columns: w0 the words of columns 1 to 8 and 17 to
// 24 (one in each lane), w1 of columns 9 to 16 and 25 to 32, so that packing
// keeps the columns in order.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i thirty_two(const Tables32& t, __m256i w0,
                                                                      __m256i w1,
                                                                      __m256i* outside) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(w0, 8), _mm256_srli_epi16(w1, 8));
  const __m256i row_bits = _mm256_set1_epi16(0x00F0);
  const __m256i rows6to9 = _mm256_srli_epi16(
      _mm256_packus_epi16(_mm256_and_si256(w0, row_bits), _mm256_and_si256(w1, row_bits)), 4);
  const __m256i zones_row1 = _mm256_and_si256(_mm256_srli_epi16(high, 4), nibble);
  const __m256i rows2to5 = _mm256_and_si256(high, nibble);
  __m256i sum = _mm256_adds_epu8(_mm256_shuffle_epi8(t.zones_row1, zones_row1),
                                 _mm256_shuffle_epi8(t.rows2to5, rows2to5));
  sum = _mm256_adds_epu8(sum, _mm256_shuffle_epi8(t.rows6to9, rows6to9));
  const __m256i cell = _mm256_xor_si256(high, _mm256_and_si256(sum, nibble));
  const __m256i chars = _mm256_xor_si256(
      _mm256_xor_si256(
          _mm256_shuffle_epi8(t.cells0, cell),
          _mm256_shuffle_epi8(t.cells1, _mm256_sub_epi8(cell, _mm256_set1_epi8(0x20)))),
      _mm256_xor_si256(
          _mm256_shuffle_epi8(t.cells2, _mm256_sub_epi8(cell, _mm256_set1_epi8(0x40))),
          _mm256_shuffle_epi8(t.cells3, _mm256_xor_si256(cell, _mm256_set1_epi8(-128)))));
  *outside = _mm256_or_si256(*outside, _mm256_or_si256(sum, chars));
  return chars;
}

// Sixteen bytes in both lanes, straight from memory.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i both_lanes(const std::uint8_t* bytes) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(lane(bytes)));
}

}  // namespace

char* put_cells_ssse3(const std::uint8_t* cells, char* p, const unsigned char* record) {
  const Tables16 t = {
      _mm_load_si128(lane(kParts.zones_row1.data())),
      _mm_load_si128(lane(kParts.rows2to5.data())),
      _mm_load_si128(lane(kParts.rows6to9.data())),
      _mm_loadu_si128(lane(cells)),
      _mm_loadu_si128(lane(cells + 16)),
      _mm_loadu_si128(lane(cells + 32)),
      _mm_loadu_si128(lane(cells + 48)),
  };
  __m128i outside = _mm_setzero_si128();
  std::uint64_t low = 0;
  std::uint32_t high = 0;
  for (int i = 0; i < kColumns / 16; ++i) {
    const __m128i chars = sixteen(t, _mm_loadu_si128(lane(record + 32 * i)),
                                  _mm_loadu_si128(lane(record + 32 * i + 16)), &outside);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), chars);
    if (i < 4) {
      low |= std::uint64_t{not_blank(chars)} << (16 * i);
    } else {
      high = not_blank(chars);
    }
    // Every 32 columns, as AVX2 does: a card that is not all cells is most
    // often so early on.
    if (i % 2 == 1 && _mm_movemask_epi8(outside) != 0) return nullptr;
  }
  if (_mm_movemask_epi8(outside) != 0) return nullptr;
  return p + line_length(low, high);
}

char* put_cells_avx2(const std::uint8_t* cells, char* p, const unsigned char* record) {
  const Tables32 t = {
      both_lanes(kParts.zones_row1.data()),
      both_lanes(kParts.rows2to5.data()),
      both_lanes(kParts.rows6to9.data()),
      both_lanes(cells),
      both_lanes(cells + 16),
      both_lanes(cells + 32),
      both_lanes(cells + 48),
  };
  __m256i outside = _mm256_setzero_si256();
  std::uint64_t low = 0;
  for (int i = 0; i < 2; ++i) {
    const unsigned char* words = record + 64 * i;
    const __m256i chars =
        thirty_two(t, _mm256_loadu2_m128i(lane(words + 32), lane(words)),
                   _mm256_loadu2_m128i(lane(words + 48), lane(words + 16)), &outside);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * i), chars);
    const auto blank = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(chars, _mm256_set1_epi8(' '))));
    low |= std::uint64_t{~blank} << (32 * i);
    // A card that is not all cells is most often so early on: the way
    // after this one costs less the sooner it starts.
    if (_mm256_movemask_epi8(outside) != 0) return nullptr;
  }
  // Columns 65 to 80.
  const Tables16 t16 = {
      _mm256_castsi256_si128(t.zones_row1), _mm256_castsi256_si128(t.rows2to5),
      _mm256_castsi256_si128(t.rows6to9),   _mm256_castsi256_si128(t.cells0),
      _mm256_castsi256_si128(t.cells1),     _mm256_castsi256_si128(t.cells2),
      _mm256_castsi256_si128(t.cells3),
  };
  __m128i outside16 = _mm_setzero_si128();
  const __m128i chars = sixteen(t16, _mm_loadu_si128(lane(record + 128)),
                                _mm_loadu_si128(lane(record + 144)), &outside16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 64), chars);
  if ((_mm256_movemask_epi8(outside) | _mm_movemask_epi8(outside16)) != 0) return nullptr;
  return p + line_length(low, not_blank(chars));
}

}  // namespace cardcode::simd

#endif

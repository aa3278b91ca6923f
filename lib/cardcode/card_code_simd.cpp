#include "cardcode/card_code_simd.hpp"

#if DECK_CARD_SHUFFLES

#include <immintrin.h>

namespace card_code::simd {

namespace {

// 8-2 to 8-5: the class of rows 2 to 5 (XORed with their part) and of row 8
// add up to the pair's within 4 bits, so that bit 4 of a sum only ever
// means two zone punches.
constexpr bool pairs_stay_in_four_bits() {
  const Tables t = tables_of({});
  for (std::uint32_t i = 1; i < 16; i <<= 1) {
    const std::uint32_t sum =
        (t[kRows2to5 * kRowBytes + i] & 0x0Fu) + (t[kRows6to9 * kRowBytes + 02] & 0x0Fu);
    if (sum > 15 || (sum ^ i) != class_of(i << 4 | 02)) return false;
  }
  return true;
}
static_assert(pairs_stay_in_four_bits());

// The length of a line from the columns that are not blank: bit k of `low`
// is column k + 1 (1 to 64), of `high` column k + 65.
int line_length(std::uint64_t low, std::uint32_t high) {
  if (high != 0) return 64 + static_cast<int>(std::bit_width(high));
  return static_cast<int>(std::bit_width(low));
}

const __m128i* lane(const void* bytes) {
  return static_cast<const __m128i*>(bytes);
}

// Row r of the tables, for sixteen columns or thirty-two.
__m128i row16(const std::uint8_t* t, std::size_t r) {
  return _mm_load_si128(lane(t + r * kRowBytes));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i row32(const std::uint8_t* t,
                                                                 std::size_t r) {
  return _mm256_load_si256(
      static_cast<const __m256i*>(static_cast<const void*>(t + r * kRowBytes)));
}

// The cells of sixteen columns, w0 the words of the first eight, w1 of the
// next: the column's high byte with the digit class in the place of rows 2
// to 5. The sums go into *sums (bit 7: a column outside the cells, bit 4:
// one with two zone punches). Inlined by force, here and in AVX2's copy.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i cells16(const std::uint8_t* t,
                                                                    __m128i w0, __m128i w1,
                                                                    __m128i* sums) {
  const __m128i nibble = row16(t, kNibble);
  // The high byte of each word: zone rows, row 1, rows 2 to 5.
  const __m128i high = _mm_packus_epi16(_mm_srli_epi16(w0, 8), _mm_srli_epi16(w1, 8));
  // Rows 6 to 9, the high half of the low byte (the low half is no row):
  // packed as they stand, then moved down, with nothing above them to come
  // along.
  const __m128i row_bits = row16(t, kRowBits);
  const __m128i rows6to9 =
      _mm_srli_epi16(_mm_packus_epi16(_mm_and_si128(w0, row_bits), _mm_and_si128(w1, row_bits)), 4);
  const __m128i zones_row1 = _mm_and_si128(_mm_srli_epi16(high, 4), nibble);
  const __m128i rows2to5 = _mm_and_si128(high, nibble);
  __m128i sum = _mm_adds_epu8(_mm_shuffle_epi8(row16(t, kZonesRow1), zones_row1),
                              _mm_shuffle_epi8(row16(t, kRows2to5), rows2to5));
  sum = _mm_adds_epu8(sum, _mm_shuffle_epi8(row16(t, kRows6to9), rows6to9));
  *sums = _mm_or_si128(*sums, sum);
  return _mm_xor_si128(high, _mm_and_si128(sum, nibble));
}

// The characters of sixteen cells of one zone punch or none: each of four
// shuffles reads its row at the cell less an offset (a shuffle gives 0 at
// 0x80 and above): no zone at 0, zone 0 (0x20) at 0 and 0x20, zone 11
// (0x40) at 0, 0x20 and 0x40, zone 12 (0x80) at 0x20, 0x40 and 0x80. Row 1
// (0x10) crosses no offset.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i chars16(const std::uint8_t* t,
                                                                    __m128i cell) {
  const std::size_t r = kCellsOneZone;
  return _mm_xor_si128(
      _mm_xor_si128(_mm_shuffle_epi8(row16(t, r), cell),
                    _mm_shuffle_epi8(row16(t, r + 1), _mm_sub_epi8(cell, row16(t, kAt20)))),
      _mm_xor_si128(_mm_shuffle_epi8(row16(t, r + 2), _mm_sub_epi8(cell, row16(t, kAt40))),
                    _mm_shuffle_epi8(row16(t, r + 3), _mm_xor_si128(cell, row16(t, kAt80)))));
}

// Four of all the cells' rows from r on, at `at` less 0, 0x20, 0x40 and
// 0x60, saturating so that bit 7 stays.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i four_rows16(const std::uint8_t* t,
                                                                        std::size_t r, __m128i at) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_shuffle_epi8(row16(t, r), at),
                    _mm_shuffle_epi8(row16(t, r + 1), _mm_subs_epi8(at, row16(t, kAt20)))),
      _mm_xor_si128(_mm_shuffle_epi8(row16(t, r + 2), _mm_subs_epi8(at, row16(t, kAt40))),
                    _mm_shuffle_epi8(row16(t, r + 3), _mm_subs_epi8(at, row16(t, kAt60)))));
}

// The same from all 128 cells, eight shuffles: four for the cells without
// row 12 and four for those with it (the cell with bit 7 flipped).
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i chars16_all(const std::uint8_t* t,
                                                                        __m128i cell) {
  return _mm_xor_si128(four_rows16(t, kCellsAll, cell),
                       four_rows16(t, kCellsAll + 4, _mm_xor_si128(cell, row16(t, kAt80))));
}

// The columns of sixteen characters that are not blank, one bit each.
[[gnu::target("ssse3"), gnu::always_inline]] inline std::uint32_t not_blank(const std::uint8_t* t,
                                                                            __m128i chars) {
  const auto blank =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, row16(t, kBlank))));
  return ~blank & 0xFFFF;
}

// Whether any sum has bit 7 set (a column outside the cells, or a character
// none), or bit 4 (a column with two zone punches).
[[gnu::target("ssse3"), gnu::always_inline]] inline bool outside(__m128i sums) {
  return _mm_movemask_epi8(sums) != 0;
}
[[gnu::target("ssse3"), gnu::always_inline]] inline bool two_zones(__m128i sums) {
  return _mm_movemask_epi8(_mm_slli_epi16(sums, 3)) != 0;
}

// cells16 for thirty-two columns: w0 the words of columns 1 to 8 and 17 to
// 24 (one in each lane), w1 of columns 9 to 16 and 25 to 32, so that
// packing keeps the columns in order.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i cells32(const std::uint8_t* t,
                                                                   __m256i w0, __m256i w1,
                                                                   __m256i* sums) {
  const __m256i nibble = row32(t, kNibble);
  const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(w0, 8), _mm256_srli_epi16(w1, 8));
  const __m256i row_bits = row32(t, kRowBits);
  const __m256i rows6to9 = _mm256_srli_epi16(
      _mm256_packus_epi16(_mm256_and_si256(w0, row_bits), _mm256_and_si256(w1, row_bits)), 4);
  const __m256i zones_row1 = _mm256_and_si256(_mm256_srli_epi16(high, 4), nibble);
  const __m256i rows2to5 = _mm256_and_si256(high, nibble);
  __m256i sum = _mm256_adds_epu8(_mm256_shuffle_epi8(row32(t, kZonesRow1), zones_row1),
                                 _mm256_shuffle_epi8(row32(t, kRows2to5), rows2to5));
  sum = _mm256_adds_epu8(sum, _mm256_shuffle_epi8(row32(t, kRows6to9), rows6to9));
  *sums = _mm256_or_si256(*sums, sum);
  return _mm256_xor_si256(high, _mm256_and_si256(sum, nibble));
}

// chars16, four_rows16 and chars16_all for thirty-two cells.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i chars32(const std::uint8_t* t,
                                                                   __m256i cell) {
  const std::size_t r = kCellsOneZone;
  return _mm256_xor_si256(
      _mm256_xor_si256(
          _mm256_shuffle_epi8(row32(t, r), cell),
          _mm256_shuffle_epi8(row32(t, r + 1), _mm256_sub_epi8(cell, row32(t, kAt20)))),
      _mm256_xor_si256(
          _mm256_shuffle_epi8(row32(t, r + 2), _mm256_sub_epi8(cell, row32(t, kAt40))),
          _mm256_shuffle_epi8(row32(t, r + 3), _mm256_xor_si256(cell, row32(t, kAt80)))));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i four_rows32(const std::uint8_t* t,
                                                                       std::size_t r, __m256i at) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(row32(t, r), at),
                       _mm256_shuffle_epi8(row32(t, r + 1), _mm256_subs_epi8(at, row32(t, kAt20)))),
      _mm256_xor_si256(
          _mm256_shuffle_epi8(row32(t, r + 2), _mm256_subs_epi8(at, row32(t, kAt40))),
          _mm256_shuffle_epi8(row32(t, r + 3), _mm256_subs_epi8(at, row32(t, kAt60)))));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i chars32_all(const std::uint8_t* t,
                                                                       __m256i cell) {
  return _mm256_xor_si256(four_rows32(t, kCellsAll, cell),
                          four_rows32(t, kCellsAll + 4, _mm256_xor_si256(cell, row32(t, kAt80))));
}

}  // namespace

// Both: the cells of every column first, then their characters from the
// cells of one zone punch or none, or from all, then the stores (after the
// last table load: a store through char* could be to the tables).
char* put_cells_ssse3(const std::uint8_t* tables, char* p, const unsigned char* record) {
  constexpr int kSteps = kColumns / 16;
  __m128i cell[kSteps];
  __m128i sums = _mm_setzero_si128();
  for (int i = 0; i < kSteps; ++i) {
    cell[i] = cells16(tables, _mm_loadu_si128(lane(record + 32 * i)),
                      _mm_loadu_si128(lane(record + 32 * i + 16)), &sums);
  }
  if (outside(sums)) return nullptr;
  const bool all = two_zones(sums);
  __m128i chars[kSteps];
  __m128i none = _mm_setzero_si128();
  std::uint64_t low = 0;
  std::uint32_t high = 0;
  for (int i = 0; i < kSteps; ++i) {
    chars[i] = all ? chars16_all(tables, cell[i]) : chars16(tables, cell[i]);
    none = _mm_or_si128(none, chars[i]);
    if (i < 4) {
      low |= std::uint64_t{not_blank(tables, chars[i])} << (16 * i);
    } else {
      high = not_blank(tables, chars[i]);
    }
  }
  // A cell of no one-byte character.
  if (outside(none)) return nullptr;
  for (int i = 0; i < kSteps; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), chars[i]);
  }
  return p + line_length(low, high);
}

char* put_cells_avx2(const std::uint8_t* tables, char* p, const unsigned char* record) {
  // Columns 1 to 32 and 33 to 64, the halves of each vector loaded apart,
  // then 65 to 80.
  __m256i sums = _mm256_setzero_si256();
  __m256i cell[2];
  for (int i = 0; i < 2; ++i) {
    const unsigned char* words = record + 64 * i;
    cell[i] = cells32(tables, _mm256_loadu2_m128i(lane(words + 32), lane(words)),
                      _mm256_loadu2_m128i(lane(words + 48), lane(words + 16)), &sums);
  }
  __m128i sums16 = _mm_setzero_si128();
  const __m128i cell16 = cells16(tables, _mm_loadu_si128(lane(record + 128)),
                                 _mm_loadu_si128(lane(record + 144)), &sums16);
  sums16 = _mm_or_si128(
      sums16, _mm_or_si128(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
  if (outside(sums16)) return nullptr;
  const bool all = two_zones(sums16);
  __m256i chars[2];
  std::uint64_t low = 0;
  for (int i = 0; i < 2; ++i) {
    chars[i] = all ? chars32_all(tables, cell[i]) : chars32(tables, cell[i]);
    const auto blank = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(chars[i], row32(tables, kBlank))));
    low |= std::uint64_t{~blank} << (32 * i);
  }
  const __m128i chars16_last = all ? chars16_all(tables, cell16) : chars16(tables, cell16);
  const std::uint32_t high = not_blank(tables, chars16_last);
  // A cell of no one-byte character.
  const __m256i none = _mm256_or_si256(chars[0], chars[1]);
  if (outside(_mm_or_si128(chars16_last, _mm_or_si128(_mm256_castsi256_si128(none),
                                                      _mm256_extracti128_si256(none, 1))))) {
    return nullptr;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), chars[0]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), chars[1]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 64), chars16_last);
  return p + line_length(low, high);
}

// Whether every column of 32 cells fits each code: a column fits code c
// when the zones of its digit class for c hold its zones' bit. Bit c of the
// result is set when some column does not.
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned misfits32(const std::uint8_t* tables,
                                                                      const std::uint8_t* fit,
                                                                      __m256i cell) {
  const __m256i d = _mm256_and_si256(cell, row32(tables, kNibble));
  const __m256i zones = _mm256_and_si256(_mm256_srli_epi16(cell, 5), row32(fit, kFitZoneMask));
  const __m256i bit = _mm256_shuffle_epi8(row32(fit, kFitZoneBit), zones);
  unsigned misfit = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const __m256i in = _mm256_and_si256(_mm256_shuffle_epi8(row32(fit, kFitCode + c), d), bit);
    const __m256i out = _mm256_cmpeq_epi8(in, _mm256_setzero_si256());
    misfit |= (_mm256_movemask_epi8(out) != 0 ? 1U : 0U) << c;
  }
  return misfit;
}

void count_fits_avx2(const std::uint8_t* tables, const std::uint8_t* fit,
                     const unsigned char* records, std::int64_t n, std::int64_t* counts) {
  for (std::int64_t i = 0; i < n; ++i, records += 2 * kColumns) {
    // Columns 1 to 32 first: a column-binary card is outside the cells
    // there, and left at once.
    __m256i sums = _mm256_setzero_si256();
    const __m256i first =
        cells32(tables, _mm256_loadu2_m128i(lane(records + 32), lane(records)),
                _mm256_loadu2_m128i(lane(records + 48), lane(records + 16)), &sums);
    if (_mm256_movemask_epi8(sums) != 0) continue;
    const __m256i second =
        cells32(tables, _mm256_loadu2_m128i(lane(records + 96), lane(records + 64)),
                _mm256_loadu2_m128i(lane(records + 112), lane(records + 80)), &sums);
    // Columns 65 to 80 in both lanes.
    const __m256i last =
        cells32(tables, _mm256_broadcastsi128_si256(_mm_loadu_si128(lane(records + 128))),
                _mm256_broadcastsi128_si256(_mm_loadu_si128(lane(records + 144))), &sums);
    if (_mm256_movemask_epi8(sums) != 0) continue;
    const unsigned misfit = misfits32(tables, fit, first) | misfits32(tables, fit, second) |
                            misfits32(tables, fit, last);
    for (std::size_t c = 0; c < 3; ++c) counts[c] += (misfit >> c & 1U) ^ 1U;
  }
}

}  // namespace card_code::simd

#endif

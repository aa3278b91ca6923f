#include "cardcode_simd.hpp"

#if DECK_CARD_SHUFFLES

#include <immintrin.h>

#include <bit>

namespace cardcode::simd {

namespace {

// The three parts of a column, each a 4-bit index into a table of its own:
// the zone rows and row 1 (12, 11, 0, 1 from bit 3 down), rows 2 to 5 and
// rows 6 to 9. Their entries are added, saturating at 0xFF, and the column
// is in the cells when the sum stays below 0x80. Bit 7 is set by a part
// that never is (three zone punches, two punches among rows 2 to 5, rows 6
// to 9 other than one punch or 8-6, 8-7), and by weights in bits 5 and 6
// that add up to 0x80 for two digit punches that are no 8-2..8-7 pair: rows
// 2 to 5 and row 8, which may go together, weigh 0x20; row 1, rows 6, 7, 9
// and 8-6, 8-7 weigh 0x60 and must be alone. Bit 4 is set by two zone
// punches, and bits 0 to 3 are the digit class XORed with the rows 2 to 5
// part, so that XORed into the column's high byte they put the class in the
// place of those rows.
struct PartTables {
  std::array<std::uint8_t, 16> zones_row1;
  std::array<std::uint8_t, 16> rows2to5;
  std::array<std::uint8_t, 16> rows6to9;
};

constexpr std::uint8_t kOutside = 0x80;
constexpr std::uint8_t kTwoZones = 0x10;
constexpr std::uint32_t kRow8 = 02;

// The digit class of these digit punches, 16 when none is.
constexpr std::uint32_t class_of(std::uint32_t punches) {
  std::uint32_t d = 0;
  while (d < 16 && digit_punches(d) != punches) ++d;
  return d;
}

constexpr PartTables part_tables() {
  PartTables t{};
  for (std::uint32_t i = 0; i < 16; ++i) {
    const int zones = std::popcount(i >> 1);
    t.zones_row1[i] = static_cast<std::uint8_t>(
        zones == 3 ? kOutside
                   : (zones == 2 ? kTwoZones : 0) + ((i & 1) != 0 ? 0x60 + class_of(0400) : 0));
    const std::uint32_t rows2to5 = class_of(i << 4);
    t.rows2to5[i] = static_cast<std::uint8_t>(i == 0          ? 0
                                              : rows2to5 < 16 ? 0x20 + (rows2to5 ^ i)
                                                              : kOutside);
    const std::uint32_t rows6to9 = class_of(i);
    t.rows6to9[i] = static_cast<std::uint8_t>(i == 0          ? 0
                                              : rows6to9 > 15 ? kOutside
                                              : i == kRow8    ? 0x20 + rows6to9
                                                              : 0x60 + rows6to9);
  }
  return t;
}

alignas(16) constexpr PartTables kParts = part_tables();

// 8-2 to 8-5: the rows 2 to 5 part and row 8 add up to the class within 4
// bits, so that bit 4 is only ever two zone punches.
constexpr bool pairs_stay_in_four_bits() {
  for (std::uint32_t i = 1; i < 16; i <<= 1) {
    const std::uint32_t low = (kParts.rows2to5[i] & 0x0F) + (kParts.rows6to9[kRow8] & 0x0F);
    if (low > 15 || (low ^ i) != class_of(i << 4 | kRow8)) return false;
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

const __m128i* lane(const std::uint8_t* bytes) {
  return reinterpret_cast<const __m128i*>(bytes);
}

// The cells of sixteen columns, w0 the words of the first eight, w1 of the
// next: the column's high byte with the digit class in the place of rows 2
// to 5. The sums go into *sums (bit 7: a column outside the cells, bit 4:
// one with two zone punches). Inlined by force, here and in AVX2's copy.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i cells16(__m128i w0, __m128i w1,
                                                                    __m128i* sums) {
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
  const auto table = [](const std::array<std::uint8_t, 16>& t) {
    return _mm_load_si128(lane(t.data()));
  };
  __m128i sum = _mm_adds_epu8(_mm_shuffle_epi8(table(kParts.zones_row1), zones_row1),
                              _mm_shuffle_epi8(table(kParts.rows2to5), rows2to5));
  sum = _mm_adds_epu8(sum, _mm_shuffle_epi8(table(kParts.rows6to9), rows6to9));
  *sums = _mm_or_si128(*sums, sum);
  return _mm_xor_si128(high, _mm_and_si128(sum, nibble));
}

// The characters of sixteen cells of one zone punch or none: each of four
// shuffles reads its row at the cell less an offset (a shuffle gives 0 at
// 0x80 and above): no zone at 0, zone 0 (0x20) at 0 and 0x20, zone 11
// (0x40) at 0, 0x20 and 0x40, zone 12 (0x80) at 0x20, 0x40 and 0x80. Row 1
// (0x10) crosses no offset.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i chars16(const std::uint8_t* cells,
                                                                    __m128i cell) {
  const auto row = [cells](int r) { return _mm_loadu_si128(lane(cells + 16 * r)); };
  return _mm_xor_si128(
      _mm_xor_si128(_mm_shuffle_epi8(row(0), cell),
                    _mm_shuffle_epi8(row(1), _mm_sub_epi8(cell, _mm_set1_epi8(0x20)))),
      _mm_xor_si128(_mm_shuffle_epi8(row(2), _mm_sub_epi8(cell, _mm_set1_epi8(0x40))),
                    _mm_shuffle_epi8(row(3), _mm_xor_si128(cell, _mm_set1_epi8(-128)))));
}

// Four of the 128 cells' rows from `first` on, at `at` less 0, 0x20, 0x40
// and 0x60, saturating so that bit 7 stays.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i four_rows16(const std::uint8_t* rows,
                                                                        __m128i at) {
  const auto row = [rows](int r) { return _mm_loadu_si128(lane(rows + 16 * r)); };
  return _mm_xor_si128(
      _mm_xor_si128(_mm_shuffle_epi8(row(0), at),
                    _mm_shuffle_epi8(row(1), _mm_subs_epi8(at, _mm_set1_epi8(0x20)))),
      _mm_xor_si128(_mm_shuffle_epi8(row(2), _mm_subs_epi8(at, _mm_set1_epi8(0x40))),
                    _mm_shuffle_epi8(row(3), _mm_subs_epi8(at, _mm_set1_epi8(0x60)))));
}

// The same from all 128 cells, eight shuffles: four for the cells without
// row 12 and four for those with it (the cell with bit 7 flipped).
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i chars16_all(const std::uint8_t* cells,
                                                                        __m128i cell) {
  return _mm_xor_si128(four_rows16(cells + 64, cell),
                       four_rows16(cells + 128, _mm_xor_si128(cell, _mm_set1_epi8(-128))));
}

// The columns of sixteen characters that are not blank, one bit each.
[[gnu::target("ssse3"), gnu::always_inline]] inline std::uint32_t not_blank(__m128i chars) {
  const auto blank =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, _mm_set1_epi8(' '))));
  return ~blank & 0xFFFF;
}

// Sixteen bytes in both lanes, straight from memory.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i both_lanes(const std::uint8_t* bytes) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(lane(bytes)));
}

// cells16 for thirty-two columns: w0 the words of columns 1 to 8 and 17 to
// 24 (one in each lane), w1 of columns 9 to 16 and 25 to 32, so that
// packing keeps the columns in order.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i cells32(__m256i w0, __m256i w1,
                                                                   __m256i* sums) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(w0, 8), _mm256_srli_epi16(w1, 8));
  const __m256i row_bits = _mm256_set1_epi16(0x00F0);
  const __m256i rows6to9 = _mm256_srli_epi16(
      _mm256_packus_epi16(_mm256_and_si256(w0, row_bits), _mm256_and_si256(w1, row_bits)), 4);
  const __m256i zones_row1 = _mm256_and_si256(_mm256_srli_epi16(high, 4), nibble);
  const __m256i rows2to5 = _mm256_and_si256(high, nibble);
  __m256i sum =
      _mm256_adds_epu8(_mm256_shuffle_epi8(both_lanes(kParts.zones_row1.data()), zones_row1),
                       _mm256_shuffle_epi8(both_lanes(kParts.rows2to5.data()), rows2to5));
  sum = _mm256_adds_epu8(sum, _mm256_shuffle_epi8(both_lanes(kParts.rows6to9.data()), rows6to9));
  *sums = _mm256_or_si256(*sums, sum);
  return _mm256_xor_si256(high, _mm256_and_si256(sum, nibble));
}

// chars16, four_rows16 and chars16_all for thirty-two cells.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i chars32(const std::uint8_t* cells,
                                                                   __m256i cell) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(both_lanes(cells), cell),
                       _mm256_shuffle_epi8(both_lanes(cells + 16),
                                           _mm256_sub_epi8(cell, _mm256_set1_epi8(0x20)))),
      _mm256_xor_si256(_mm256_shuffle_epi8(both_lanes(cells + 32),
                                           _mm256_sub_epi8(cell, _mm256_set1_epi8(0x40))),
                       _mm256_shuffle_epi8(both_lanes(cells + 48),
                                           _mm256_xor_si256(cell, _mm256_set1_epi8(-128)))));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i four_rows32(const std::uint8_t* rows,
                                                                       __m256i at) {
  return _mm256_xor_si256(
      _mm256_xor_si256(
          _mm256_shuffle_epi8(both_lanes(rows), at),
          _mm256_shuffle_epi8(both_lanes(rows + 16), _mm256_subs_epi8(at, _mm256_set1_epi8(0x20)))),
      _mm256_xor_si256(
          _mm256_shuffle_epi8(both_lanes(rows + 32), _mm256_subs_epi8(at, _mm256_set1_epi8(0x40))),
          _mm256_shuffle_epi8(both_lanes(rows + 48),
                              _mm256_subs_epi8(at, _mm256_set1_epi8(0x60)))));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i chars32_all(const std::uint8_t* cells,
                                                                       __m256i cell) {
  return _mm256_xor_si256(four_rows32(cells + 64, cell),
                          four_rows32(cells + 128, _mm256_xor_si256(cell, _mm256_set1_epi8(-128))));
}

// Whether any sum has bit 7 set (a column outside the cells), or bit 4 (a
// column with two zone punches).
[[gnu::target("ssse3"), gnu::always_inline]] inline bool outside(__m128i sums) {
  return _mm_movemask_epi8(sums) != 0;
}
[[gnu::target("ssse3"), gnu::always_inline]] inline bool two_zones(__m128i sums) {
  return _mm_movemask_epi8(_mm_slli_epi16(sums, 3)) != 0;
}

}  // namespace

char* put_cells_ssse3(const std::uint8_t* cells, char* p, const unsigned char* record) {
  constexpr int kSteps = kColumns / 16;
  __m128i cell[kSteps];
  __m128i sums = _mm_setzero_si128();
  for (int i = 0; i < kSteps; ++i) {
    cell[i] =
        cells16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 32 * i)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 32 * i + 16)), &sums);
  }
  if (outside(sums)) return nullptr;
  const bool all = two_zones(sums);
  __m128i chars = _mm_setzero_si128();
  std::uint64_t low = 0;
  std::uint32_t high = 0;
  for (int i = 0; i < kSteps; ++i) {
    const __m128i c = all ? chars16_all(cells, cell[i]) : chars16(cells, cell[i]);
    chars = _mm_or_si128(chars, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), c);
    if (i < 4) {
      low |= std::uint64_t{not_blank(c)} << (16 * i);
    } else {
      high = not_blank(c);
    }
  }
  // A cell of no one-byte character.
  if (outside(chars)) return nullptr;
  return p + line_length(low, high);
}

char* put_cells_avx2(const std::uint8_t* cells, char* p, const unsigned char* record) {
  // Columns 1 to 32 and 33 to 64, the halves of each vector loaded apart,
  // then 65 to 80.
  const auto words = [record](int at) { return lane(record + at); };
  __m256i sums = _mm256_setzero_si256();
  __m256i cell[2];
  for (int i = 0; i < 2; ++i) {
    cell[i] = cells32(_mm256_loadu2_m128i(words(64 * i + 32), words(64 * i)),
                      _mm256_loadu2_m128i(words(64 * i + 48), words(64 * i + 16)), &sums);
  }
  __m128i sums16 = _mm_setzero_si128();
  const __m128i cell16 = cells16(_mm_loadu_si128(words(128)), _mm_loadu_si128(words(144)), &sums16);
  sums16 = _mm_or_si128(
      sums16, _mm_or_si128(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
  if (outside(sums16)) return nullptr;
  const bool all = two_zones(sums16);
  __m256i chars = _mm256_setzero_si256();
  std::uint64_t low = 0;
  for (int i = 0; i < 2; ++i) {
    const __m256i c = all ? chars32_all(cells, cell[i]) : chars32(cells, cell[i]);
    chars = _mm256_or_si256(chars, c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * i), c);
    const auto blank = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(c, _mm256_set1_epi8(' '))));
    low |= std::uint64_t{~blank} << (32 * i);
  }
  const __m128i c = all ? chars16_all(cells, cell16) : chars16(cells, cell16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 64), c);
  // A cell of no one-byte character.
  if (outside(_mm_or_si128(
          c, _mm_or_si128(_mm256_castsi256_si128(chars), _mm256_extracti128_si256(chars, 1))))) {
    return nullptr;
  }
  return p + line_length(low, not_blank(c));
}

}  // namespace cardcode::simd

#endif

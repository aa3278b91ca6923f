#include "record/recordformat.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#include "iolayer/numbers.hpp"

// 1 where the four-record step is built: x86 with SSE2 (every x86-64), the
// step itself taken only where the machine has AVX2.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define DECK_RECORD_AVX2 1
#include <immintrin.h>
#else
#define DECK_RECORD_AVX2 0
#endif

namespace recordformat {

void getcols(const unsigned char* record, Columns& cols) {
  // A plain loop over whole words: the compiler vectorizes it.
  for (int k = 0; k < kColumns; ++k) {
    unsigned word = record[2 * k] | (unsigned{record[2 * k + 1]} << 8);
    cols[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(word >> deck_format::kLowBits);
  }
}

std::array<unsigned char, kRecordBytes> record_of(const Columns& cols) {
  std::array<unsigned char, kRecordBytes> record{};
  for (int k = 1; k <= kColumns; ++k) {
    deck_format::put_column(record.data(), k, cols[static_cast<std::size_t>(k - 1)]);
  }
  return record;
}

namespace {

// The XOR of the words of columns 2..80, as a word. XOR commutes with the
// shift that makes a column of a word, so the XOR of the words shifted once
// is the XOR of the columns. The record is taken eight bytes at a time and
// folded to one 16-bit word.
inline unsigned checksum_word(const unsigned char* record) {
  std::uint64_t x = 0;
  for (int i = 0; i < kRecordBytes; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, record + i, 8);
    x ^= eight;
  }
  x ^= x >> 32;
  x ^= x >> 16;
  unsigned words = static_cast<unsigned>(x & 0xFFFF);
  if constexpr (std::endian::native == std::endian::big) {
    words = (words >> 8) | ((words & 0xFF) << 8);
  }
  return words ^ deck_format::word(record, 1);  // column 1 is not part of it
}

}  // namespace

bool checksum_ok(const unsigned char* record) {
  if ((control(record) & CKMASK) != CKMASK) return true;
  return (checksum_word(record) >> deck_format::kLowBits) == 0;
}

namespace {

constexpr unsigned kMarkerBits = unsigned{CBMASK} << deck_format::kLowBits;
constexpr unsigned kChecksumBit = unsigned{CKMASK} << deck_format::kLowBits;
constexpr unsigned kColumnBits = unsigned{deck_format::kColumnMask} << deck_format::kLowBits;
constexpr unsigned kSequenceBits = unsigned{deck_format::kSequenceMask} << deck_format::kLowBits;

std::int64_t sound_records_portable(const unsigned char* records, std::int64_t count,
                                    std::int32_t expected) {
  auto next = static_cast<unsigned>(expected);
  for (std::int64_t j = 0; j < count; ++j, records += kRecordBytes) {
    const unsigned control_word = deck_format::word(records, 1);
    next = (next + 1) & unsigned{deck_format::kSequenceMask};
    // Each check a 0 or a nonzero value, ORed: one test, no branch a check.
    // The checksum is formed for every record and masked off without its bit.
    const unsigned marker = (control_word & kMarkerBits) ^ kMarkerBits;
    const unsigned with_checksum = 0U - static_cast<unsigned>((control_word & kChecksumBit) != 0);
    const unsigned checksum = checksum_word(records) & with_checksum & kColumnBits;
    const unsigned sequence = (control_word & kSequenceBits) ^ (next << deck_format::kLowBits);
    if ((marker | checksum | sequence) != 0) return j;
  }
  return count;
}

#if DECK_RECORD_AVX2
const __m256i* lane(const unsigned char* bytes) {
  return reinterpret_cast<const __m256i*>(bytes);
}

// Four records a step: the XOR of each record's 80 words in five 32-byte
// loads, the four folded together to one word a record (in the low word of
// each 64-bit lane, the records in the order 0, 2, 1, 3), and the three
// checks on the four control words at once. A step with a damaged record
// is done again by the portable loop, which tells which one it is.
[[gnu::target("avx2")]] std::int64_t sound_records_avx2(const unsigned char* records,
                                                        std::int64_t count, std::int32_t expected) {
  // The four records' lanes: their control words and their checks.
  const __m256i low_word = _mm256_set1_epi64x(0xFFFF);
  const __m256i marker_bits = _mm256_set1_epi64x(kMarkerBits);
  const __m256i checksum_bit = _mm256_set1_epi64x(kChecksumBit);
  const __m256i column_bits = _mm256_set1_epi64x(kColumnBits);
  const __m256i sequence_bits = _mm256_set1_epi64x(kSequenceBits);
  const __m256i step = _mm256_set1_epi64x(4 << deck_format::kLowBits);
  // The sequence numbers the four must carry, in place in their control
  // words: expected + 1, + 3, + 2, + 4, advanced by four a step.
  const auto e = static_cast<unsigned>(expected);
  __m256i next =
      _mm256_slli_epi64(_mm256_set_epi64x(e + 4, e + 2, e + 3, e + 1), deck_format::kLowBits);
  std::int64_t j = 0;
  for (; j + 4 <= count; j += 4, records += 4 * kRecordBytes) {
    __m256i first[4];
    __m256i x[4];
    for (int r = 0; r < 4; ++r) {
      const unsigned char* record = records + r * kRecordBytes;
      first[r] = _mm256_loadu_si256(lane(record));
      x[r] =
          _mm256_xor_si256(_mm256_xor_si256(first[r], _mm256_loadu_si256(lane(record + 32))),
                           _mm256_xor_si256(_mm256_xor_si256(_mm256_loadu_si256(lane(record + 64)),
                                                             _mm256_loadu_si256(lane(record + 96))),
                                            _mm256_loadu_si256(lane(record + 128))));
    }
    // Records 0 and 1, 2 and 3, each folded to 8 words in a 128-bit lane.
    const __m256i x01 = _mm256_xor_si256(_mm256_permute2x128_si256(x[0], x[1], 0x20),
                                         _mm256_permute2x128_si256(x[0], x[1], 0x31));
    const __m256i x23 = _mm256_xor_si256(_mm256_permute2x128_si256(x[2], x[3], 0x20),
                                         _mm256_permute2x128_si256(x[2], x[3], 0x31));
    // Then to four words in a 64-bit lane (records 0, 2 | 1, 3), to two, to one.
    __m256i sum =
        _mm256_xor_si256(_mm256_unpacklo_epi64(x01, x23), _mm256_unpackhi_epi64(x01, x23));
    sum = _mm256_xor_si256(sum, _mm256_srli_epi64(sum, 32));
    sum = _mm256_xor_si256(sum, _mm256_srli_epi64(sum, 16));
    // The control words in the same lanes, from the records' first loads.
    const __m256i control =
        _mm256_and_si256(_mm256_unpacklo_epi64(_mm256_permute2x128_si256(first[0], first[1], 0x20),
                                               _mm256_permute2x128_si256(first[2], first[3], 0x20)),
                         low_word);
    // Column 1 is not part of the checksum: the XOR of all 80 words less it.
    const __m256i checksum_word = _mm256_xor_si256(sum, control);
    const __m256i with_checksum =
        _mm256_cmpeq_epi64(_mm256_and_si256(control, checksum_bit), checksum_bit);
    const __m256i marker = _mm256_xor_si256(_mm256_and_si256(control, marker_bits), marker_bits);
    const __m256i checksum =
        _mm256_and_si256(_mm256_and_si256(checksum_word, column_bits), with_checksum);
    const __m256i sequence = _mm256_xor_si256(_mm256_and_si256(control, sequence_bits), next);
    const __m256i damaged = _mm256_or_si256(_mm256_or_si256(marker, checksum), sequence);
    if (_mm256_testz_si256(damaged, damaged) == 0) break;
    next = _mm256_and_si256(_mm256_add_epi64(next, step), sequence_bits);
  }
  const auto after = static_cast<std::int32_t>((e + static_cast<unsigned>(j)) &
                                               unsigned{deck_format::kSequenceMask});
  return j + sound_records_portable(records, count - j, after);
}
#endif

}  // namespace

bool has(Path path) {
#if DECK_RECORD_AVX2
  if (path == Path::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  return path == Path::kPortable;
}

std::int64_t sound_records(const unsigned char* records, std::int64_t count, std::int32_t expected,
                           Path path) {
#if DECK_RECORD_AVX2
  if (path == Path::kAvx2) return sound_records_avx2(records, count, expected);
#endif
  static_cast<void>(path);
  return sound_records_portable(records, count, expected);
}

std::int64_t sound_records(const unsigned char* records, std::int64_t count,
                           std::int32_t expected) {
#if DECK_RECORD_AVX2
  if (__builtin_cpu_supports("avx2")) return sound_records_avx2(records, count, expected);
#endif
  return sound_records_portable(records, count, expected);
}

Sequence sequence_check(const unsigned char* record, std::int32_t& expected) {
  expected = deck_format::next_sequence(expected);
  Sequence s{true, expected, control(record) & deck_format::kSequenceMask};
  if (s.found != s.expected) {
    s.ok = false;
    expected = s.found;
  }
  return s;
}

namespace {

// "Record " n, then the rest of the line.
char* start_message(iolayer::Writer& out, std::int32_t n) {
  char* p = out.reserve(128);
  constexpr std::string_view kRecord = "Record ";
  p = std::copy(kRecord.begin(), kRecord.end(), p);
  return iolayer::put_decimal(p, n);
}

char* append(char* p, std::string_view text) {
  return std::copy(text.begin(), text.end(), p);
}

}  // namespace

void marker_message(iolayer::Writer& out, std::int32_t n) {
  char* p = append(start_message(out, n), " is not column binary\n");
  out.commit(p);
}

void checksum_message(iolayer::Writer& out, std::int32_t n) {
  char* p = append(start_message(out, n), " checksum does not check\n");
  out.commit(p);
}

void sequence_message(iolayer::Writer& out, std::int32_t n, std::int32_t expected,
                      std::int32_t found) {
  char* p = append(start_message(out, n), " out of sequence.  Expected ");
  p = iolayer::put_decimal(p, expected);
  p = append(p, ", got ");
  p = iolayer::put_decimal(p, found);
  *p++ = '\n';
  out.commit(p);
}

void dumpcols(iolayer::Writer& out, const Columns& cols) {
  // 5 lines of 81 bytes, plus the 3 spare bytes of the last 8-byte field copy.
  char* p = out.reserve(5 * 81 + 3);
  for (int k = 0; k < kColumns; ++k) {
    p = iolayer::put_octal_field5(p, cols[static_cast<std::size_t>(k)]);
    if (k % 16 == 15) *p++ = '\n';
  }
  out.commit(p);
}

void dumpchars(iolayer::Writer& out, const Columns& cols) {
  char* p = out.reserve(5 * 81);
  for (int k = 0; k < kColumns; ++k) {
    int v = cols[static_cast<std::size_t>(k)] & 07777;
    p[0] = ' ';
    p[1] = ' ';
    p[2] = display_char(v >> 6);
    p[3] = ' ';
    p[4] = display_char(v & 63);
    p += 5;
    if (k % 16 == 15) *p++ = '\n';
  }
  out.commit(p);
}

void codes(const unsigned char* record, unsigned char* buf) {
  // Column k is word k >> 4: its high code is word >> 10, its low code
  // (word >> 4) & 63. On a little-endian machine the 78 data words are
  // turned into 78 code pairs as 16-bit values, which the compiler
  // vectorizes; the pair's first byte is the high code.
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t words[kCodes / 2];
    std::memcpy(words, record + 4, sizeof words);
    for (std::uint16_t& w : words) {
      w = static_cast<std::uint16_t>((w >> 10) | ((w >> 4) & 63) << 8);
    }
    std::memcpy(buf, words, sizeof words);
  } else {
    for (int j = 0; j < kCodes / 2; ++j) {
      const unsigned word = record[4 + 2 * j] | unsigned{record[5 + 2 * j]} << 8;
      buf[2 * j] = static_cast<unsigned char>(word >> 10);
      buf[2 * j + 1] = static_cast<unsigned char>((word >> 4) & 63);
    }
  }
}

}  // namespace recordformat

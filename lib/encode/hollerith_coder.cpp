#include "encode/hollerith_coder.hpp"

#include <algorithm>
#include <cstring>

#include "cardcode/card_code_simd.hpp"
#include "format/deck_format.hpp"

#if DECK_CARD_SHUFFLES
#include <immintrin.h>
#endif

namespace encoder {

namespace {

#if DECK_CARD_SHUFFLES
// A line's record, sixteen characters a step: each character less blank is
// split into its row (bits 4 and 5) and its place in the row (bits 0 to
// 3); one shuffle a row looks up the place, and the row's mask keeps the
// characters of that row. Columns past the line are blank (0). Reads 80
// bytes at p.
[[gnu::target("ssse3")]] void record_by_shuffles(const std::uint8_t* tables, const char* p,
                                                 std::size_t n, char* out) {
  const auto row = [tables](std::size_t r) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tables + 16 * r));
  };
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i place = _mm_set1_epi8(0x0F);
  const __m128i rows = _mm_set1_epi8(0x03);
  const __m128i length = _mm_set1_epi8(static_cast<char>(n));
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int step = 0; step < 5; ++step) {
    const __m128i c =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * step)), blank);
    const __m128i at = _mm_and_si128(c, place);
    const __m128i r = _mm_and_si128(_mm_srli_epi16(c, 4), rows);
    __m128i low = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();
    for (std::size_t h = 0; h < 4; ++h) {
      const __m128i in_row = _mm_cmpeq_epi8(r, _mm_set1_epi8(static_cast<char>(h)));
      low = _mm_or_si128(low, _mm_and_si128(_mm_shuffle_epi8(row(h), at), in_row));
      high = _mm_or_si128(high, _mm_and_si128(_mm_shuffle_epi8(row(4 + h), at), in_row));
    }
    // The columns of the line: its length above the column's place.
    const __m128i in_line =
        _mm_cmpgt_epi8(length, _mm_add_epi8(lanes, _mm_set1_epi8(static_cast<char>(16 * step))));
    low = _mm_and_si128(low, in_line);
    high = _mm_and_si128(high, in_line);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * step), _mm_unpacklo_epi8(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * step + 16),
                     _mm_unpackhi_epi8(low, high));
  }
}
#endif

}  // namespace

namespace {

constexpr std::size_t kCardColumns = deck_format::kColumns;

}  // namespace

HollerithCoder::HollerithCoder(const card_code::CardCode& code, const HollerithOptions& options)
    : code_(code),
      bytes_(code.byte_values(options.upper)),
      expand_tabs_(options.expand_tabs),
      ssse3_(card_code::simd::has_ssse3()) {
  for (std::size_t i = 0; i < 64; ++i) {
    const std::int16_t v = bytes_[0x20 + i];
    const auto word = static_cast<std::uint32_t>(v < 0 ? 0 : v) << deck_format::kLowBits;
    shuffles_[i] = static_cast<std::uint8_t>(word & 0xFF);
    shuffles_[64 + i] = static_cast<std::uint8_t>(word >> 8);
  }
}

bool HollerithCoder::lacking_run(unsigned char* first, unsigned char* last) const {
  int lo = -1;
  int hi = -1;
  for (int b = ' '; b <= '_'; ++b) {
    if (bytes_[static_cast<std::size_t>(b)] >= 0) continue;
    if (hi >= 0 && hi != b - 1) return false;  // a second run
    if (lo < 0) lo = b;
    hi = b;
  }
  *first = static_cast<unsigned char>(lo < 0 ? 1 : lo);
  *last = static_cast<unsigned char>(lo < 0 ? 0 : hi);
  return true;
}

HollerithLine HollerithCoder::columns(std::string_view line, std::uint16_t* values) const {
  // Most lines: at most 80 one-byte characters of the code, one lookup each.
  if (line.size() <= kCardColumns) {
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
      const std::int16_t v = bytes_[static_cast<unsigned char>(line[i])];
      if (v < 0) break;
      values[i] = static_cast<std::uint16_t>(v);
    }
    if (i == line.size()) {
      std::fill(values + i, values + kCardColumns, std::uint16_t{0});
      HollerithLine done;
      done.columns = i;
      return done;
    }
  }
  HollerithLine done;
  std::uint64_t col = 0;  // columns so far
  bool fault = false;     // a character the code lacks was found
  auto lacks = [&](std::size_t at, std::size_t size) {
    if (fault) return;
    fault = true;
    done.column = col + 1;
    done.at = at;
    done.size = size;
  };
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    const std::int16_t v = bytes_[byte];
    if (v >= 0) {
      if (col < kCardColumns) values[col] = static_cast<std::uint16_t>(v);
      ++col;
      ++i;
      continue;
    }
    if (byte == '\t' && expand_tabs_) {
      done.tabs = true;
      const std::uint64_t next = col + 8 - col % 8;
      for (; col < next; ++col) {
        if (col < kCardColumns) values[col] = 0;
      }
      ++i;
      continue;
    }
    // A character of more bytes is the code's to find; any other byte is
    // none of its characters.
    const std::size_t at = i;
    std::int32_t value = -1;
    if (byte >= 0x80) {
      value = code_.encode(line, &i);
    } else {
      ++i;
    }
    if (value < 0) lacks(at, i - at);
    if (col < kCardColumns) {
      values[col] = static_cast<std::uint16_t>(value < 0 ? kLacking : value);
    }
    ++col;
  }
  done.columns = col;
  for (; col < kCardColumns; ++col) values[col] = 0;
  if (done.columns > kCardColumns) {
    done.fault = HollerithLine::Fault::kTooLong;
  } else if (fault) {
    done.fault = HollerithLine::Fault::kNoCharacter;
  }
  return done;
}

HollerithLine HollerithCoder::record(std::string_view line, char* out) const {
  std::array<std::uint16_t, kCardColumns> values;
  const HollerithLine done = columns(line, values.data());
  if (done.fault == HollerithLine::Fault::kNone) make_hollerith_record(values.data(), out);
  return done;
}

void HollerithCoder::record_of_characters(std::string_view line, char* out, bool readable) const {
#if DECK_CARD_SHUFFLES
  if (readable && ssse3_) {
    record_by_shuffles(shuffles_.data(), line.data(), line.size(), out);
    return;
  }
#endif
  static_cast<void>(readable);
  auto* record = reinterpret_cast<unsigned char*>(out);
  const std::size_t n = std::min(line.size(), kCardColumns);
  // No test between the lookups: none waits for the one before.
  for (std::size_t i = 0; i < n; ++i) {
    deck_format::put_column(record, static_cast<int>(i) + 1,
                            bytes_[static_cast<unsigned char>(line[i])]);
  }
  std::memset(record + 2 * n, 0, 2 * (kCardColumns - n));
}

void make_hollerith_record(const std::uint16_t* values, char* out) {
  auto* record = reinterpret_cast<unsigned char*>(out);
  for (int k = 1; k <= deck_format::kColumns; ++k) {
    deck_format::put_column(record, k, values[k - 1]);
  }
}

}  // namespace encoder

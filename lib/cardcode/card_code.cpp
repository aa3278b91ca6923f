#include "cardcode/card_code.hpp"

#include <algorithm>
#include <bit>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cardcode/card_code_simd.hpp"
#include "iolayer/arguments.hpp"

namespace card_code {

namespace {

// A run of characters punched alike: the first has the punches given, and
// each next one the same punches with the last row one row lower (12-1 A,
// 12-2 B, ...). Rows are named as on the card: 12, 11, 0, 1 .. 9.
struct Run {
  std::string_view punches;  // "" for no punch at all
  std::string_view chars;    // UTF-8
};

// What all three codes share.
constexpr Run kShared[] = {
    {"", " "},
    {"0", "0"},
    {"1", "123456789"},
    {"12-1", "ABCDEFGHI"},
    {"11-1", "JKLMNOPQR"},
    {"0-2", "STUVWXYZ"},
    {"11", "-"},
    {"0-1", "/"},
};

// 029, the EBCDIC card code.
constexpr Run k029[] = {
    {"12", "&"},        {"12-8-2", "¢.<(+|"},    {"11-8-2", "!$*);¬"},     {"0-8-3", ",%_>?"},
    {"8-2", ":#@'=\""}, {"12-0-1", "abcdefghi"}, {"12-11-1", "jklmnopqr"}, {"11-0-2", "stuvwxyz"},
};

// 026 FORTRAN.
constexpr Run k026f[] = {
    {"12", "+"}, {"12-8-3", ".)"}, {"11-8-3", "$*"}, {"0-8-3", ",("}, {"8-3", "='"},
};

// 026 commercial; 12-8-4 is the lozenge, written as the currency sign.
constexpr Run k026c[] = {
    {"12", "&"}, {"12-8-3", ".¤"}, {"11-8-3", "$*"}, {"0-8-3", ",%"}, {"8-3", "#@"},
};

// The bit of a row named as on the card: 12 is bit 11, 11 bit 10, 0 bit 9,
// 1 bit 8, down to 9, bit 0.
constexpr unsigned row_bit(std::string_view row) {
  if (row == "12") return 11;
  if (row == "11") return 10;
  return static_cast<unsigned>(9 - (row[0] - '0'));
}

// The value of punches such as "12-8-2", and the value of its last row alone.
constexpr std::uint32_t punches_value(std::string_view punches, std::uint32_t* last_row) {
  std::uint32_t value = 0;
  *last_row = 0;
  while (!punches.empty()) {
    const std::size_t dash = punches.find('-');
    *last_row = std::uint32_t{1} << row_bit(punches.substr(0, dash));
    value |= *last_row;
    punches = dash == std::string_view::npos ? std::string_view() : punches.substr(dash + 1);
  }
  return value;
}

// The length of the UTF-8 character at text[at] and its code point, or 0
// when the bytes there are no UTF-8 character (overlong forms, surrogates
// and values past U+10FFFF included).
constexpr std::size_t utf8_at(std::string_view text, std::size_t at, char32_t* c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned lead = byte(0);
  std::size_t n = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    *c = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    *c = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    *c = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (byte(i) & 0x3F);
  }
  if (*c < min || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return 0;
  return n;
}

// Every run of a code: the shared ones, then its own.
template <typename Visit>
constexpr void each_character(std::span<const Run> own, Visit visit) {
  for (std::span<const Run> runs : {std::span<const Run>(kShared), own}) {
    for (const Run& run : runs) {
      std::uint32_t row = 0;
      const std::uint32_t fixed = punches_value(run.punches, &row) & ~row;
      // The last row moves down one row, one bit lower, for each next character.
      for (std::size_t at = 0; at < run.chars.size(); row >>= 1) {
        char32_t c = 0;
        const std::size_t n = utf8_at(run.chars, at, &c);
        const std::uint32_t value = fixed | row;
        visit(static_cast<std::int32_t>(value), c, run.chars.substr(at, n));
        at += n;
      }
    }
  }
}

constexpr Glyph kReplacement = {{'\xEF', '\xBF', '\xBD'}, 3 | Glyph::kNoCharacter};

}  // namespace

struct Builder {
  // The tables of the code named kNames[i], from its definition.
  static constexpr CardCode build(std::size_t i) {
    const std::array<std::span<const Run>, kNames.size()> own = {k029, k026f, k026c};
    CardCode code;
    code.name_ = kNames[i];
    code.decode_.fill(kReplacement);
    code.narrow_.fill(CardCode::kNotNarrow);
    std::array<std::int16_t, 256>& bytes = code.bytes_[0];
    bytes.fill(-1);
    each_character(own[i], [&code, &bytes](std::int32_t value, char32_t c, std::string_view utf8) {
      Glyph& g = code.decode_[static_cast<std::size_t>(value)];
      g.utf8 = {};
      utf8.copy(g.utf8.data(), utf8.size());
      g.info = static_cast<std::uint8_t>(utf8.size());
      if (c < 128) {
        bytes[c] = static_cast<std::int16_t>(value);
        code.narrow_[static_cast<std::size_t>(value)] = static_cast<std::uint16_t>(c);
      }
    });
    std::array<std::int16_t, 256>& folded = code.bytes_[1];
    folded = bytes;
    for (char32_t c = 'a'; c <= 'z'; ++c) folded[c] = bytes[c - 'a' + 'A'];
    code.shuffles_ = simd::tables_of(code.narrow_);
    return code;
  }

  static constexpr std::array<CardCode, kNames.size()> build_all() {
    std::array<CardCode, kNames.size()> codes;
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = build(i);
    return codes;
  }
};

namespace {

// Every code's tables, computed when the program is compiled: constants,
// in read-only memory.
constexpr std::array<CardCode, kNames.size()> kCodes = Builder::build_all();

}  // namespace

const CardCode* find(std::string_view name) {
  for (const CardCode& code : kCodes) {
    if (code.name() == name) return &code;
  }
  return nullptr;
}

const CardCode& default_code() {
  return kCodes[0];
}

std::int32_t CardCode::encode(char32_t c) const {
  if (c < 128) return bytes_[0][c];
  // The few characters past ASCII: looked up in the decode table, whose
  // characters are the code's own.
  char32_t found = 0;
  for (std::size_t v = 0; v < decode_.size(); ++v) {
    const Glyph& g = decode_[v];
    if (g.is_character() && g.size() > 1 && utf8_at(g.text(), 0, &found) != 0 && found == c) {
      return static_cast<std::int32_t>(v);
    }
  }
  return -1;
}

std::int32_t CardCode::encode(std::string_view text, std::size_t* at) const {
  char32_t c = 0;
  const std::size_t n = utf8_at(text, *at, &c);
  if (n == 0) {
    ++*at;
    return -1;
  }
  *at += n;
  return encode(c);
}

namespace {

// The bytes of a word in the other order: only big-endian machines need it
// (a template, so that nothing is made of it elsewhere).
template <typename Word>
Word swap_bytes(Word x) {
  Word y = 0;
  for (std::size_t i = 0; i < sizeof x; ++i) y = y << 8 | (x >> (8 * i) & 0xFF);
  return y;
}

// Eight bytes as a little-endian word and back, whatever the machine's order.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = swap_bytes(x);
  return x;
}

void store_le64(char* p, std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::big) x = swap_bytes(x);
  std::memcpy(p, &x, sizeof x);
}

// The entry of `narrow` for the column in bits 16k..16k+15 of four words.
std::uint64_t narrow_at(const std::uint16_t* narrow, std::uint64_t words, int k) {
  return narrow[(words >> (16 * k + 4)) & (kValues - 1)];
}

constexpr std::uint64_t kHighBits = 0x8080808080808080;

// A card of one-byte characters only, eight columns at a time in a 64-bit
// word: its line, trailing blanks dropped, written at p and the end
// returned; nullptr when any column is another character or none (what is
// at p is then to be overwritten). Writes 80 bytes.
char* put_narrow_words(const std::uint16_t* narrow, char* p, const unsigned char* record) {
  std::uint64_t flags = 0;
  for (int i = 0; i < kColumns / 8; ++i) {
    const std::uint64_t x = load_le64(record + 16 * i);
    const std::uint64_t y = load_le64(record + 16 * i + 8);
    std::uint64_t chars = 0;
    for (int k = 0; k < 4; ++k) {
      chars |= narrow_at(narrow, x, k) << (8 * k) | narrow_at(narrow, y, k) << (8 * k + 32);
    }
    flags |= chars;
    store_le64(p + 8 * i, chars);
  }
  if ((flags & kHighBits) != 0) return nullptr;
  return p + iolayer::trim_trailing(std::string_view(p, kColumns)).size();
}

#if defined(__SSE2__)
// The entries of `narrow` for the eight columns of 16 record bytes, one to
// a 16-bit lane. The indexes come from two 64-bit loads and shifts, and the
// entries are inserted straight from the table, in two independent halves:
// the table loads are what this costs, and that keeps them all in flight.
// Inlined by force: called as a function, it costs a quarter more.
[[gnu::always_inline]] inline __m128i narrow_eight(const std::uint16_t* narrow,
                                                   const unsigned char* words) {
  const std::uint64_t x = load_le64(words);
  const std::uint64_t y = load_le64(words + 8);
  const auto at = [narrow](std::uint64_t w, int k) {
    return static_cast<int>(narrow_at(narrow, w, k));
  };
  __m128i low = _mm_cvtsi32_si128(at(x, 0));
  __m128i high = _mm_insert_epi16(_mm_setzero_si128(), at(y, 0), 4);
  low = _mm_insert_epi16(low, at(x, 1), 1);
  high = _mm_insert_epi16(high, at(y, 1), 5);
  low = _mm_insert_epi16(low, at(x, 2), 2);
  high = _mm_insert_epi16(high, at(y, 2), 6);
  low = _mm_insert_epi16(low, at(x, 3), 3);
  high = _mm_insert_epi16(high, at(y, 3), 7);
  return _mm_or_si128(low, high);
}

// The length of a card's line: one past its last column that is not blank,
// 0 for a blank card. A column is blank when its value, word >> 4, is 0, so
// eight words are tested at once as (word & 0xFFF0) == 0, straight on the
// record, apart from the decoding.
int line_length(const unsigned char* record) {
  const __m128i value_bits = _mm_set1_epi16(-16);  // 0xFFF0
  const __m128i zero = _mm_setzero_si128();
  const auto blanks = [&](int i) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 16 * i));
    return _mm_cmpeq_epi16(_mm_and_si128(words, value_bits), zero);
  };
  // Bit k set: column k + 1 is not blank. Columns 1..64, then 65..80.
  std::uint64_t low = 0;
  for (int i = 0; i < 4; ++i) {
    const auto sixteen = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(blanks(2 * i), blanks(2 * i + 1))));
    low |= std::uint64_t{~sixteen & 0xFFFF} << (16 * i);
  }
  const auto high =
      static_cast<std::uint32_t>(~_mm_movemask_epi8(_mm_packs_epi16(blanks(8), blanks(9)))) &
      0xFFFF;
  if (high != 0) return 64 + static_cast<int>(std::bit_width(high));
  return static_cast<int>(std::bit_width(low));
}

// put_narrow_words with SSE2: sixteen columns a store.
char* put_narrow_vector(const std::uint16_t* narrow, char* p, const unsigned char* record) {
  const int length = line_length(record);
  __m128i flags = _mm_setzero_si128();
  for (int i = 0; i < kColumns / 16; ++i) {
    const unsigned char* words = record + 32 * i;
    // Entries below 256 pack to their own byte; kNotNarrow keeps its high bit.
    const __m128i chars =
        _mm_packus_epi16(narrow_eight(narrow, words), narrow_eight(narrow, words + 16));
    flags = _mm_or_si128(flags, chars);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), chars);
  }
  if (_mm_movemask_epi8(flags) != 0) return nullptr;
  return p + length;
}
#endif

}  // namespace

char* CardCode::put_card(char* p, const unsigned char* record, std::int64_t* no_character) const {
#if defined(__SSE2__)
#if DECK_CARD_SHUFFLES
  char* end = simd::has_avx2()    ? simd::put_cells_avx2(shuffles_.data(), p, record)
              : simd::has_ssse3() ? simd::put_cells_ssse3(shuffles_.data(), p, record)
                                  : nullptr;
  if (end != nullptr) return end;
#endif
  return put_card_sse2(p, record, no_character);
#else
  return put_card_portable(p, record, no_character);
#endif
}

bool CardCode::has(Path path) {
#if DECK_CARD_SHUFFLES
  if (path == Path::kSsse3) return simd::has_ssse3();
  if (path == Path::kAvx2) return simd::has_avx2();
#endif
#if defined(__SSE2__)
  if (path == Path::kSse2) return true;
#endif
  return path == Path::kPortable;
}

char* CardCode::put_card([[maybe_unused]] Path path, char* p, const unsigned char* record,
                         std::int64_t* no_character) const {
#if DECK_CARD_SHUFFLES
  char* end = path == Path::kAvx2    ? simd::put_cells_avx2(shuffles_.data(), p, record)
              : path == Path::kSsse3 ? simd::put_cells_ssse3(shuffles_.data(), p, record)
                                     : nullptr;
  if (end != nullptr) return end;
#endif
#if defined(__SSE2__)
  if (path != Path::kPortable) return put_card_sse2(p, record, no_character);
#endif
  return put_card_portable(p, record, no_character);
}

#if defined(__SSE2__)
char* CardCode::put_card_sse2(char* p, const unsigned char* record,
                              std::int64_t* no_character) const {
  if (char* end = put_narrow_vector(narrow_.data(), p, record)) return end;
  return put_glyphs(p, record, no_character);
}
#endif

char* CardCode::put_card_portable(char* p, const unsigned char* record,
                                  std::int64_t* no_character) const {
  if (char* end = put_narrow_words(narrow_.data(), p, record)) return end;
  return put_glyphs(p, record, no_character);
}

char* CardCode::put_glyphs(char* p, const unsigned char* record, std::int64_t* no_character) const {
  char* end = p;
  std::int64_t bad = 0;
  for (int k = 1; k <= kColumns; ++k) {
    const std::int32_t value = column(record, k);
    const Glyph& g = decode_[static_cast<std::size_t>(value)];
    // One 4-byte copy for any character; the byte past it is overwritten
    // by the next one, or left in the spare byte.
    std::memcpy(p, &g, sizeof g);
    p += g.info & 0x07;
    // Only value 0 is a blank: the line ends after the last other column.
    end = value != 0 ? p : end;
    bad += g.info >> 7;
  }
  *no_character += bad;
  return end;
}

int CardCode::first_no_character(const unsigned char* record) const {
  for (int k = 1; k <= kColumns; ++k) {
    if (!decode(column(record, k)).is_character()) return k;
  }
  return 0;
}

std::int64_t CardCode::character_cards(const unsigned char* records, std::int64_t count) const {
  std::array<char, kMaxCardBytes + 1> line;
  for (std::int64_t j = 0; j < count; ++j, records += 2 * kColumns) {
    std::int64_t none = 0;
    put_card(line.data(), records, &none);
    if (none != 0) return j;
  }
  return count;
}

char* put_punches(char* p, std::int32_t value) {
  // The zone rows top to bottom, then 9 and 8, then the digit rows 1 to 7:
  // the order of the card code tables, so that a column reads 12-8-2 as
  // there and not 12-2-8. The names are in the table itself, not pointed
  // to, so that it is a constant in read-only memory.
  static constexpr struct {
    int bit;
    std::array<char, 2> name;  // one or two characters, the second 0 for one
  } kRows[] = {{11, {'1', '2'}}, {10, {'1', '1'}}, {9, {'0'}}, {0, {'9'}}, {1, {'8'}}, {8, {'1'}},
               {7, {'2'}},       {6, {'3'}},       {5, {'4'}}, {4, {'5'}}, {3, {'6'}}, {2, {'7'}}};
  bool first = true;
  for (const auto& row : kRows) {
    if ((value & (std::int32_t{1} << row.bit)) == 0) continue;
    if (!first) *p++ = '-';
    first = false;
    *p++ = row.name[0];
    if (row.name[1] != '\0') *p++ = row.name[1];
  }
  return p;
}

}  // namespace card_code

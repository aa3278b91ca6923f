// The card codes against the plain reference, which writes each code out
// character by character.
#include "cardcode/card_code.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cardcode/card_code_simd.hpp"
#include "reference_cards.hpp"

namespace {

const card_code::CardCode& code_named(const std::string& name) {
  const card_code::CardCode* code = card_code::find(name);
  if (code == nullptr) throw std::invalid_argument(name);
  return *code;
}

class CardCodeTable : public testing::TestWithParam<std::string> {};

// Every character of the code: its punches encode to it and decode back,
// as text and as a code point.
TEST_P(CardCodeTable, RoundTripsEveryCharacter) {
  const card_code::CardCode& code = code_named(GetParam());
  EXPECT_EQ(code.name(), GetParam());
  for (const auto& [punches, character] : reference::card_characters(GetParam())) {
    SCOPED_TRACE(punches + " " + character);
    const std::int32_t value = reference::punches_value(punches);
    const card_code::Glyph& glyph = code.decode(value);
    EXPECT_TRUE(glyph.is_character());
    EXPECT_EQ(glyph.text(), character);
    std::size_t at = 0;
    EXPECT_EQ(code.encode(character, &at), value);
    EXPECT_EQ(at, character.size());
    char text[card_code::kMaxPunchesBytes];
    EXPECT_EQ(std::string(text, card_code::put_punches(text, value)), punches);
  }
}

// The byte table encoders read: each ASCII character's value as encode()
// gives it, a to z as A to Z when folded, and no byte past ASCII.
TEST_P(CardCodeTable, ByteValuesAreTheEncodingOfEachByte) {
  const card_code::CardCode& code = code_named(GetParam());
  for (char32_t b = 0; b < 256; ++b) {
    SCOPED_TRACE(static_cast<unsigned>(b));
    const char32_t upper = b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b;
    EXPECT_EQ(code.byte_values()[b], b < 128 ? code.encode(b) : -1);
    EXPECT_EQ(code.byte_values(true)[b], b < 128 ? code.encode(upper) : -1);
  }
}

// Every one of the 4096 column values: the character the reference gives,
// or U+FFFD flagged as no character; only 0 is a blank.
TEST_P(CardCodeTable, EveryColumnValueDecodesAsTheReferenceReadsIt) {
  const card_code::CardCode& code = code_named(GetParam());
  int characters = 0;
  for (std::int32_t value = 0; value < card_code::kValues; ++value) {
    SCOPED_TRACE(value);
    const std::string expected = reference::card_character(GetParam(), value);
    const card_code::Glyph& glyph = code.decode(value);
    EXPECT_EQ(glyph.is_character(), !expected.empty());
    EXPECT_EQ(glyph.text(), expected.empty() ? "\xEF\xBF\xBD" : expected);
    characters += glyph.is_character() ? 1 : 0;
    // Bits above the twelve rows do not count.
    EXPECT_EQ(&code.decode(value | 0x7000), &glyph);
  }
  EXPECT_EQ(characters, static_cast<int>(reference::card_characters(GetParam()).size()));
}

// The cards put_card is held to: every character of the code, cards of
// one-byte characters (which it decodes many columns at a time) of every
// length, and such cards with one other column, a longer character or none,
// at each place (which send the card down the column-at-a-time path).
std::vector<std::vector<std::int32_t>> cards_of(const std::string& name) {
  std::vector<std::int32_t> all;
  std::vector<std::int32_t> narrow;  // one-byte characters but the blank
  std::int32_t wide = 07777;         // a longer character, else none
  for (const auto& [punches, character] : reference::card_characters(name)) {
    const std::int32_t value = reference::punches_value(punches);
    all.push_back(value);
    if (character.size() == 1 && value != 0) narrow.push_back(value);
    if (character.size() > 1) wide = value;
  }
  std::vector<std::vector<std::int32_t>> cards = {
      {},                       // a blank card: an empty line
      {0, 0, 1 << 9},           // the digit 0 after blanks
      {07777, 0, 0},            // every row: no character, then blanks
      {0, 04002, 0, 0, 05000},  // 12-8 (H), then 12-0 (none)
  };
  for (std::size_t at = 0; at < all.size(); at += 80) {
    cards.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                       all.begin() + static_cast<std::ptrdiff_t>(std::min(at + 80, all.size())));
  }
  for (std::int32_t first = 0; first < card_code::kValues; first += 80) {
    std::vector<std::int32_t> values;
    for (std::int32_t v = first; v < first + 80; ++v) values.push_back(v % card_code::kValues);
    cards.push_back(values);
  }
  // The line ends after the last column that is not blank, wherever it is;
  // blanks before it stay.
  for (std::size_t length = 0; length <= 80; ++length) {
    std::vector<std::int32_t> values;
    for (std::size_t k = 0; k < length; ++k) values.push_back(narrow[(k * 7) % narrow.size()]);
    if (length > 2) values[length / 2] = 0;
    cards.push_back(values);
  }
  for (std::size_t k = 0; k < 80; ++k) {
    std::vector<std::int32_t> values;
    for (std::size_t j = 0; j < 80; ++j) values.push_back(narrow[(j * 5) % narrow.size()]);
    values[k] = k % 2 == 0 ? wide : 07777;
    cards.push_back(values);
  }
  return cards;
}

// Both ways of listing a card, put_card and put_card_portable, as the
// reference reads it, with the columns that are no character counted; the
// low four bits of each word set and clear.
TEST_P(CardCodeTable, PutCardAgreesWithTheReference) {
  const card_code::CardCode& code = code_named(GetParam());
  using Put = char* (card_code::CardCode::*)(char*, const unsigned char*, std::int64_t*) const;
  for (const std::vector<std::int32_t>& values : cards_of(GetParam())) {
    std::string record = reference::record_of_values(values);
    const reference::Card expected = reference::read_card(GetParam(), record);
    SCOPED_TRACE(expected.line);
    for (const bool low_bits : {true, false}) {
      if (!low_bits) {
        for (std::size_t k = 0; k < 80; ++k)
          record[2 * k] = static_cast<char>(record[2 * k] & 0xF0);
      }
      const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
      for (const Put put :
           {&card_code::CardCode::put_card, &card_code::CardCode::put_card_portable}) {
        std::string text(card_code::kMaxCardBytes + 1, '#');
        std::int64_t no_character = 5;  // added to
        const char* end = (code.*put)(text.data(), bytes, &no_character);
        EXPECT_EQ(std::string(static_cast<const char*>(text.data()), end), expected.line);
        EXPECT_EQ(no_character, 5 + expected.no_character);
      }
      EXPECT_EQ(code.first_no_character(bytes), expected.first);
    }
  }
}

// The run of cards of characters from the first on, against the reference
// card by card: every card of cards_of (each of them in turn after runs of
// every length around the vector steps, each run a card of characters
// repeated), and after it more of the run.
TEST_P(CardCodeTable, CharacterCardsCountsTheRunAsCardByCard) {
  const card_code::CardCode& code = code_named(GetParam());
  const std::string sound = reference::hollerith_deck(GetParam(), {"      X Y 1.0 ABC"});
  for (const std::vector<std::int32_t>& values : cards_of(GetParam())) {
    const std::string record = reference::record_of_values(values);
    const reference::Card card = reference::read_card(GetParam(), record);
    SCOPED_TRACE(card.line);
    for (int before = 0; before <= 9; ++before) {
      std::string deck;
      for (int j = 0; j < before; ++j) deck += sound;
      deck += record + sound + sound;
      const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data());
      const std::int64_t count = before + 3;
      EXPECT_EQ(code.character_cards(bytes, count), card.no_character == 0 ? count : before);
      EXPECT_EQ(code.character_cards(bytes, before), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, CardCodeTable, testing::ValuesIn(reference::kCardCodes));

// Every way of listing a card (CardCode::Path), each held to the reference on
// its own: on every column value in every column, and on random cards.
using Path = card_code::CardCode::Path;

std::string path_name(Path path) {
  switch (path) {
    case Path::kPortable:
      return "portable";
    case Path::kSse2:
      return "SSE2";
    case Path::kSsse3:
      return "SSSE3";
    case Path::kAvx2:
      return "AVX2";
  }
  return "?";
}

// The reference's character of every column value, "" for none.
std::vector<std::string> reference_characters(const std::string& code) {
  std::vector<std::string> all;
  for (std::int32_t value = 0; value < card_code::kValues; ++value) {
    all.push_back(reference::card_character(code, value));
  }
  return all;
}

// A record of these column values, the low 4 bits of the words from `noise`
// (16 bits for 4 columns, in turn), which must not matter.
std::string record_of(const std::vector<std::int32_t>& values, std::uint64_t noise) {
  std::string record(160, '\0');
  for (std::size_t k = 0; k < 80; ++k) {
    const std::uint32_t value = k < values.size() ? static_cast<std::uint32_t>(values[k]) : 0;
    const std::uint32_t word = value << 4 | (noise >> (4 * (k % 16)) & 0xF);
    record[2 * k] = static_cast<char>(word & 0xFF);
    record[2 * k + 1] = static_cast<char>(word >> 8);
  }
  return record;
}

// Whether a column value is one of the shuffles' cells (card_code_simd.hpp):
// one zone punch or two or none, no digit punch, one, or 8 with one of 2 to
// 7, and a one-byte character.
bool in_cells(const std::vector<std::string>& characters, std::int32_t value) {
  const std::int32_t zones = value >> 9;
  const std::int32_t digits = value & 0777;  // row 1 is 0400, row 8 02, row 9 01
  const std::int32_t other = digits & ~02;   // the digit punches but 8
  const bool one_digit =
      (other & (other - 1)) == 0 && ((digits & 02) == 0 || (other != 0400 && other != 01));
  return zones != 07 && one_digit && characters[static_cast<std::size_t>(value)].size() == 1;
}

// The characters of the cells but the blank, in column value order: most
// cards hold only these, and the shuffles take a card of them whole; with
// two zone punches (029's lower case) or without (the shuffles read fewer
// cells for a card with none).
std::vector<std::int32_t> cell_values(const std::vector<std::string>& characters, bool two_zones) {
  std::vector<std::int32_t> values;
  for (std::int32_t v = 1; v < card_code::kValues; ++v) {
    const std::int32_t zones = v >> 9;
    if (in_cells(characters, v) && (two_zones || (zones & (zones - 1)) == 0)) values.push_back(v);
  }
  return values;
}

// Every value in every column k (0..79) of cards of the cells' characters,
// with characters after the column and with blanks: calls check(record,
// line, count, k, value) with the line and the count of columns that are no
// character the reference gives, until check returns false.
template <typename Check>
void every_value_in_every_column(const std::vector<std::string>& characters, Check check) {
  // Around the column, cells of one zone punch or none, or of any.
  const std::vector<std::int32_t> cells[2] = {cell_values(characters, false),
                                              cell_values(characters, true)};
  const std::string replacement = "\xEF\xBF\xBD";
  for (std::size_t k = 0; k < 80; ++k) {
    for (const bool blank_after : {false, true}) {
      // Eight mixes of characters around the column, for the values in turn.
      for (std::int32_t mix = 0; mix < 8; ++mix) {
        const std::vector<std::int32_t>& around = cells[mix % 2];
        std::vector<std::int32_t> values(blank_after ? k + 1 : 80);
        for (std::size_t j = 0; j < values.size(); ++j) {
          values[j] = around[(j * 7 + k * 3 + static_cast<std::size_t>(mix) * 11) % around.size()];
        }
        std::string record =
            record_of(values, k * 0x9E3779B97F4A7C15u + static_cast<unsigned>(mix));
        std::string before;
        std::string after;
        for (std::size_t j = 0; j < values.size(); ++j) {
          (j < k ? before : after) += j == k ? "" : characters[static_cast<std::size_t>(values[j])];
        }
        for (std::int32_t value = mix; value < card_code::kValues; value += 8) {
          // The low bits of the word vary with the value too.
          const auto word = static_cast<std::uint32_t>(value << 4 | (value >> 3 & 0xF));
          record[2 * k] = static_cast<char>(word & 0xFF);
          record[2 * k + 1] = static_cast<char>(word >> 8);
          const std::string& c = characters[static_cast<std::size_t>(value)];
          // The characters around the column are not blank: only a blank in
          // it, with blanks after, is dropped.
          const std::string line =
              after.empty() && c == " " ? before : before + (c.empty() ? replacement : c) + after;
          if (!check(record, line, c.empty() ? 1 : 0, k, value)) return;
        }
      }
    }
  }
}

using CodeAndPath = std::tuple<std::string, Path>;

std::string code_and_path_name(const testing::TestParamInfo<CodeAndPath>& test) {
  return std::get<0>(test.param) + "_" + path_name(std::get<1>(test.param));
}

class CardCodePath : public testing::TestWithParam<CodeAndPath> {
 protected:
  void SetUp() override {
    if (!card_code::CardCode::has(path())) {
      GTEST_SKIP() << "this machine (or build) has no " << path_name(path())
                   << ": that way of listing cards is not tested here";
    }
  }
  const std::string& code_name() const { return std::get<0>(GetParam()); }
  Path path() const { return std::get<1>(GetParam()); }

  // The card listed this way, and the count of its columns that are no
  // character.
  reference::Card put(const std::string& record) const {
    std::string text(card_code::kMaxCardBytes + 1, '#');
    std::int64_t no_character = 3;  // added to
    const char* end =
        code_named(code_name())
            .put_card(path(), text.data(), reinterpret_cast<const unsigned char*>(record.data()),
                      &no_character);
    reference::Card card;
    card.line.assign(static_cast<const char*>(text.data()), end);
    card.no_character = static_cast<int>(no_character - 3);
    return card;
  }
};

// All 4096 values in each of the 80 columns, among one-byte characters
// (which the shuffles take a card of whole) with characters after the
// column and with blanks: every value's character, or U+FFFD counted, and
// the line ending after the last column that is not blank.
TEST_P(CardCodePath, EveryValueInEveryColumnListsAsTheReference) {
  int failures = 0;
  every_value_in_every_column(
      reference_characters(code_name()), [&](const std::string& record, const std::string& line,
                                             int count, std::size_t k, std::int32_t value) {
        const reference::Card listed = put(record);
        if (listed.line != line || listed.no_character != count) {
          ADD_FAILURE() << path_name(path()) << ": column " << k + 1 << " value 0" << std::oct
                        << value << std::dec << "\n  listed:   " << listed.line << " ("
                        << listed.no_character << ")\n  expected: " << line << " (" << count << ")";
          ++failures;
        }
        return failures < 10;
      });
}

// Random cards, against the reference's read_card: of the cells' characters
// only, the same with a few columns of anything (longer characters, two zone
// punches, no character), and of any values at all; blanks anywhere, and
// trailing blanks of any length.
TEST_P(CardCodePath, RandomCardsListAsTheReference) {
  const std::vector<std::string> characters = reference_characters(code_name());
  const std::vector<std::int32_t> cells = cell_values(characters, true);
  std::mt19937_64 random(20261214);
  const auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int failures = 0;
  for (int n = 0; n < 20000 && failures < 10; ++n) {
    std::vector<std::int32_t> values(80, 0);
    const std::size_t kind = below(3);
    for (std::int32_t& value : values) {
      value = kind == 2 || (kind == 1 && below(16) == 0)
                  ? static_cast<std::int32_t>(below(card_code::kValues))
                  : cells[below(cells.size())];
      if (below(8) == 0) value = 0;
    }
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(below(81)), values.end(), 0);
    const std::string record = record_of(values, random());
    const reference::Card expected = reference::read_card(code_name(), record);
    const reference::Card listed = put(record);
    if (listed.line != expected.line || listed.no_character != expected.no_character) {
      ADD_FAILURE() << path_name(path()) << ": card " << n << "\n  listed:   " << listed.line
                    << " (" << listed.no_character << ")\n  expected: " << expected.line << " ("
                    << expected.no_character << ")";
      ++failures;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CodesAndPaths, CardCodePath,
                         testing::Combine(testing::ValuesIn(reference::kCardCodes),
                                          testing::ValuesIn(card_code::CardCode::kPaths)),
                         code_and_path_name);

// The shuffles themselves take a card of the cells whole, and only such a
// card: each column at most two zone punches and no digit punch, one, or 8
// with one of 2 to 7, and a one-byte character. The cells are made here
// from the reference.
class CardCodeShuffles : public testing::TestWithParam<CodeAndPath> {};

TEST_P(CardCodeShuffles, TakeTheCardsOfTheCellsAndNoOthers) {
#if DECK_CARD_SHUFFLES
  const std::string& code = std::get<0>(GetParam());
  const Path path = std::get<1>(GetParam());
  if (!card_code::CardCode::has(path)) {
    GTEST_SKIP() << "this machine has no " << path_name(path) << ": its shuffles are not tested";
  }
  const std::vector<std::string> characters = reference_characters(code);
  std::array<std::uint16_t, card_code::kValues> narrow{};
  for (std::size_t v = 0; v < narrow.size(); ++v) {
    narrow[v] = characters[v].size() == 1 ? static_cast<unsigned char>(characters[v][0]) : 0x80;
  }
  alignas(32) const card_code::simd::Tables tables = card_code::simd::tables_of(narrow);
  const auto put =
      path == Path::kAvx2 ? card_code::simd::put_cells_avx2 : card_code::simd::put_cells_ssse3;
  int taken = 0;
  int failures = 0;
  every_value_in_every_column(characters, [&](const std::string& record, const std::string& line,
                                              int /*count*/, std::size_t k, std::int32_t value) {
    std::string text(card_code::kMaxCardBytes + 1, '#');
    const char* end =
        put(tables.data(), text.data(), reinterpret_cast<const unsigned char*>(record.data()));
    const bool expected = in_cells(characters, value);
    const std::string listed =
        end != nullptr ? std::string(static_cast<const char*>(text.data()), end) : "";
    if ((end != nullptr) != expected || (end != nullptr && listed != line)) {
      ADD_FAILURE() << path_name(path) << ": column " << k + 1 << " value 0" << std::oct << value
                    << std::dec << (expected ? " in" : " not in") << " the cells, "
                    << (end != nullptr ? "taken as " + listed : "not taken");
      ++failures;
    }
    taken += end != nullptr ? 1 : 0;
    return failures < 10;
  });
  // Every one-byte character of the three codes is a cell: in each column,
  // twice (characters after it and blanks).
  const auto all = reference::card_characters(code);
  const auto one_byte =
      std::count_if(all.begin(), all.end(), [](const auto& c) { return c.second.size() == 1; });
  EXPECT_EQ(taken, 2 * 80 * one_byte);
#else
  GTEST_SKIP() << "no shuffles in this build";
#endif
}

INSTANTIATE_TEST_SUITE_P(CodesAndPaths, CardCodeShuffles,
                         testing::Combine(testing::ValuesIn(reference::kCardCodes),
                                          testing::Values(Path::kSsse3, Path::kAvx2)),
                         code_and_path_name);

TEST(CardCode, FindsTheThreeCodesByTheirNamesOnly) {
  EXPECT_EQ(&card_code::default_code(), card_code::find("029"));
  for (const char* name : {"", "29", "029 ", "026", "026F", "026fx", "EBCDIC"}) {
    EXPECT_EQ(card_code::find(name), nullptr) << name;
  }
}

// Characters the codes do not have, and bytes that are no UTF-8 character:
// -1, and the position moved past what was read.
TEST(CardCode, EncodeRefusesWhatTheCodeDoesNotHave) {
  const struct {
    const char* code;
    std::string text;
    std::size_t after;
  } cases[] = {
      {"029", "{", 1},
      {"029", "\t", 1},
      {"029", "\xC2", 1},          // cut short
      {"029", "\xC0\xAF", 1},      // "/" in an overlong form
      {"029", "\xE2\x82\xAC", 3},  // the euro sign
      {"029", "\xA2", 1},          // the cent sign in Latin-1, not UTF-8
      {"029", "\xC2\xA4", 2},      // the currency sign is 026c's
      {"026f", "a", 1},            // no lower case in the 026 codes
      {"026f", "&", 1},
      {"026f", "\xC2\xA2", 2},
      {"026c", "+", 1},
      {"026c", "\xC2\xAC", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.text);
    std::size_t at = 0;
    EXPECT_EQ(code_named(c.code).encode(c.text, &at), -1);
    EXPECT_EQ(at, c.after);
  }
  // Within a text, from where the last character ended.
  const std::string text = "A\xC2\xA2Z";
  std::size_t at = 1;
  EXPECT_EQ(code_named("029").encode(text, &at), reference::punches_value("12-8-2"));
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(code_named("029").encode(text, &at), reference::punches_value("0-9"));
  EXPECT_EQ(at, 4u);
}

// Zones top to bottom, then 9 and 8, then 1 to 7, as the code tables name them.
TEST(CardCode, PunchesAreNamedAsInTheCodeTables) {
  const struct {
    std::int32_t value;
    const char* punches;
  } cases[] = {
      {0, ""},
      {04000, "12"},
      {02000, "11"},
      {01000, "0"},
      {00001, "9"},
      {06100, "12-11-3"},
      {01202, "0-8-2"},
      {00401, "9-1"},
      {05003, "12-0-9-8"},
      {07777, "12-11-0-9-8-1-2-3-4-5-6-7"},
  };
  for (const auto& c : cases) {
    char text[card_code::kMaxPunchesBytes];
    EXPECT_EQ(std::string(text, card_code::put_punches(text, c.value)), c.punches) << c.value;
  }
}

}  // namespace

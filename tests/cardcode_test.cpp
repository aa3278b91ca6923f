// The card codes against the plain reference, which writes each code out
// character by character.
#include "cardcode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reference_cards.hpp"

namespace {

const cardcode::CardCode& code_named(const std::string& name) {
  const cardcode::CardCode* code = cardcode::find(name);
  if (code == nullptr) throw std::invalid_argument(name);
  return *code;
}

class CardCodeTable : public testing::TestWithParam<std::string> {};

// Every character of the code: its punches encode to it and decode back,
// as text and as a code point.
TEST_P(CardCodeTable, RoundTripsEveryCharacter) {
  const cardcode::CardCode& code = code_named(GetParam());
  EXPECT_EQ(code.name(), GetParam());
  for (const auto& [punches, character] : reference::card_characters(GetParam())) {
    SCOPED_TRACE(punches + " " + character);
    const std::int32_t value = reference::punches_value(punches);
    const cardcode::Glyph& glyph = code.decode(value);
    EXPECT_TRUE(glyph.is_character());
    EXPECT_EQ(glyph.text(), character);
    std::size_t at = 0;
    EXPECT_EQ(code.encode(character, &at), value);
    EXPECT_EQ(at, character.size());
    char text[cardcode::kMaxPunchesBytes];
    EXPECT_EQ(std::string(text, cardcode::put_punches(text, value)), punches);
  }
}

// The byte table encoders read: each ASCII character's value as encode()
// gives it, a to z as A to Z when folded, and no byte past ASCII.
TEST_P(CardCodeTable, ByteValuesAreTheEncodingOfEachByte) {
  const cardcode::CardCode& code = code_named(GetParam());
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
  const cardcode::CardCode& code = code_named(GetParam());
  int characters = 0;
  for (std::int32_t value = 0; value < cardcode::kValues; ++value) {
    SCOPED_TRACE(value);
    const std::string expected = reference::card_character(GetParam(), value);
    const cardcode::Glyph& glyph = code.decode(value);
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
  for (std::int32_t first = 0; first < cardcode::kValues; first += 80) {
    std::vector<std::int32_t> values;
    for (std::int32_t v = first; v < first + 80; ++v) values.push_back(v % cardcode::kValues);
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
  const cardcode::CardCode& code = code_named(GetParam());
  using Put = char* (cardcode::CardCode::*)(char*, const unsigned char*, std::int64_t*) const;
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
           {&cardcode::CardCode::put_card, &cardcode::CardCode::put_card_portable}) {
        std::string text(cardcode::kMaxCardBytes + 1, '#');
        std::int64_t no_character = 5;  // added to
        const char* end = (code.*put)(text.data(), bytes, &no_character);
        EXPECT_EQ(std::string(static_cast<const char*>(text.data()), end), expected.line);
        EXPECT_EQ(no_character, 5 + expected.no_character);
      }
      EXPECT_EQ(code.first_no_character(bytes), expected.first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, CardCodeTable, testing::ValuesIn(reference::kCardCodes));

TEST(CardCode, FindsTheThreeCodesByTheirNamesOnly) {
  EXPECT_EQ(&cardcode::default_code(), cardcode::find("029"));
  for (const char* name : {"", "29", "029 ", "026", "026F", "026fx", "EBCDIC"}) {
    EXPECT_EQ(cardcode::find(name), nullptr) << name;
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
    char text[cardcode::kMaxPunchesBytes];
    EXPECT_EQ(std::string(text, cardcode::put_punches(text, c.value)), c.punches) << c.value;
  }
}

}  // namespace

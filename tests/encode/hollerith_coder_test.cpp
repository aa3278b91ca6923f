// The Hollerith coder over the card code's tables: each column the code's
// value of the line's character there, as the options read the line, and
// the first fault named where it is.
#include "encode/hollerith_coder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace ec = encoder;
using Fault = ec::HollerithLine::Fault;

const card_code::CardCode& code_named(const std::string& name) {
  const card_code::CardCode* code = card_code::find(name);
  if (code == nullptr) throw std::invalid_argument(name);
  return *code;
}

TEST(HollerithCoder, ColumnsAreTheCodesValuesOfTheLinesCharacters) {
  const std::u32string tab_then_b = std::u32string(7, U'\0') + U"B";  // blanks to column 9
  const std::u32string kNone = U"\uFFFF";
  const std::string cent = "\xc2\xa2";  // one character of 029, none of 026c
  const struct {
    std::string code;
    ec::HollerithOptions options;
    std::string line;
    // The characters of the columns: U'\0' a blank, kNone one the code lacks.
    std::u32string chars;
    Fault fault;
    std::uint64_t column;  // kNoCharacter: where, and the character's bytes
    std::size_t at, size;
  } cases[] = {
      {"029", {}, "abc", U"abc", Fault::kNone, 0, 0, 0},  // 029 punches lower case
      {"029", {true, false}, "abc", U"ABC", Fault::kNone, 0, 0, 0},
      {"026f", {true, false}, "x=1", U"X=1", Fault::kNone, 0, 0, 0},
      {"026f", {}, "Ax", U"A" + kNone, Fault::kNoCharacter, 2, 1, 1},
      {"029", {false, true}, "A\tB", U"A" + tab_then_b, Fault::kNone, 0, 0, 0},
      {"029", {}, "A\tB", U"A" + kNone + U"B", Fault::kNoCharacter, 2, 1, 1},
      {"029", {}, cent + "A", U"\u00a2A", Fault::kNone, 0, 0, 0},
      {"026c", {}, "A" + cent, U"A" + kNone, Fault::kNoCharacter, 2, 1, 2},
      {"029", {}, "AB\xc2", U"AB" + kNone, Fault::kNoCharacter, 3, 2, 1},  // a lead byte alone
      {"029", {}, std::string(81, 'A'), std::u32string(80, U'A'), Fault::kTooLong, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " \"" + c.line + "\"");
    const card_code::CardCode& code = code_named(c.code);
    const ec::HollerithCoder coder(code, c.options);
    std::array<std::uint16_t, 80> values{};
    const ec::HollerithLine done = coder.columns(c.line, values.data());
    EXPECT_EQ(done.fault, c.fault);
    for (std::size_t k = 0; k < values.size(); ++k) {
      const char32_t ch = k < c.chars.size() ? c.chars[k] : U'\0';
      const std::int32_t expected = ch == U'\0'      ? 0
                                    : ch == kNone[0] ? ec::HollerithCoder::kLacking
                                                     : code.encode(ch);
      EXPECT_EQ(values[k], expected) << k;
    }
    if (c.fault == Fault::kNoCharacter) {
      EXPECT_EQ(done.column, c.column);
      EXPECT_EQ(done.at, c.at);
      EXPECT_EQ(done.size, c.size);
    }
    if (c.fault == Fault::kTooLong) {
      EXPECT_EQ(done.columns, c.line.size());
    }
  }
}

}  // namespace

// A line of characters from blank to underscore that the code has, punched
// without a test a character, plainly and by shuffles: the record that
// record() makes, for every such character at every column, every length,
// and whatever lies after the line.
TEST(HollerithCoder, RecordsOfCharactersAsRecord) {
  for (const auto& name : card_code::kNames) {
    const card_code::CardCode& code = *card_code::find(name);
    const encoder::HollerithCoder coder(code);
    unsigned char first = 0;
    unsigned char last = 0;
    if (!coder.lacking_run(&first, &last)) continue;  // the 026 codes
    SCOPED_TRACE(std::string(std::string_view(name)));
    std::string characters;
    for (int b = ' '; b <= '_'; ++b) {
      if (b < first || b > last) characters += static_cast<char>(b);
    }
    for (std::size_t n = 0; n <= 80; ++n) {
      for (std::size_t shift = 0; shift < characters.size(); shift += 7) {
        // Bytes past the line that are no characters of the code.
        std::string text(96, '\x7F');
        for (std::size_t i = 0; i < n; ++i) {
          text[i] = characters[(i + shift + n) % characters.size()];
        }
        const std::string_view line(text.data(), n);
        std::array<char, 160> expected{};
        ASSERT_EQ(coder.record(line, expected.data()).fault, encoder::HollerithLine::Fault::kNone);
        for (const bool readable : {false, true}) {
          std::array<char, 160> got{};
          got.fill('\x55');
          coder.record_of_characters(line, got.data(), readable);
          EXPECT_EQ(got, expected)
              << "length " << n << ", shift " << shift << (readable ? ", by shuffles" : "");
        }
      }
    }
  }
}

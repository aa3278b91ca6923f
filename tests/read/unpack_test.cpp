// Packed line expansion and its mapping diagnostic.
#include <gtest/gtest.h>

#include <set>

#include "deckbuilder.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/writer.hpp"
#include "read/Unpack_m.hpp"

namespace {

struct Expanded {
  std::string line;
  std::string said;  // what went to standard output
};

// The line starts out full of '#', so a position that unpack leaves unwritten shows up when the
// line is compared. The writer may still hold text back, so said is complete only after the flush.
Expanded expand(std::string_view packed, std::size_t width,
                std::optional<char> insert = std::nullopt) {
  std::string said;
  iolayer::Writer out(&said);
  std::string line(width, '#');
  unpack_m::unpack(out, packed, std::span<char>(line.data(), line.size()), insert);
  out.flush();
  return {line, said};
}

// Sixty-four distinct counts with 0 as the least and 63 as the greatest leave no gap, so each
// count belongs to exactly one character. The index is the character code less 32.
TEST(Unpack, TableIsAPermutation) {
  std::set<std::int32_t> counts(unpack_m::TAB.begin(), unpack_m::TAB.end());
  EXPECT_EQ(counts.size(), 64u);
  EXPECT_EQ(*counts.begin(), 0);
  EXPECT_EQ(*counts.rbegin(), 63);
  EXPECT_EQ(unpack_m::TAB[0], 5);  // blank
  EXPECT_EQ(unpack_m::TAB['@' - 32], 0);
  EXPECT_EQ(unpack_m::TAB['A' - 32], 6);
  EXPECT_EQ(unpack_m::TAB['Z' - 32], 31);
  EXPECT_EQ(unpack_m::TAB['0' - 32], 48);
  EXPECT_EQ(unpack_m::TAB['\'' - 32], 58);
  EXPECT_EQ(unpack_m::TAB['_' - 32], 63);
}

TEST(Unpack, Expansions) {
  // A packed unit is a fill count, a text count and then the text itself. In "C HELLO" the C
  // stands for 8 fill positions and the blank for 5 characters of text; the 7 positions left of 20
  // become blanks, even when a fill character is given.
  const struct {
    const char* name;
    std::string packed;
    std::size_t width;
    std::optional<char> insert;
    std::string line;
  } cases[] = {
      {"empty", "", 10, std::nullopt, std::string(10, ' ')},
      {"no output", "C HELLO", 0, std::nullopt, ""},
      {"hello", "C HELLO", 20, std::nullopt, "        HELLO       "},
      {"hello with fill", "C HELLO", 20, '.', "........HELLO       "},
      {"at signs count zero", "@@", 5, '*', "     "},
      {"blanks", std::string(80, ' '), 80, std::nullopt, std::string(80, ' ')},
      {"blanks with fill", std::string(80, ' '), 80, '*',
       [] {
         // A blank counts 5, so seven packed blanks (two counts and five of text) give ten
         // positions: five of fill, five of text. Eight such units fill the 80 positions.
         std::string s;
         for (int i = 0; i < 8; ++i) s += "*****     ";
         return s;
       }()},
      {"fill overruns the output", "Z@AB", 10, '-', std::string(10, '-')},
      {"text overruns the packed line", "@EAB", 6, std::nullopt, "AB    "},
      {"text overruns the output", "@EABCDEFG", 3, std::nullopt, "ABC"},
      {"text copied verbatim", "@#a\x01z", 5, std::nullopt, "a\x01z  "},
      {"units in a row", "A[XB]YZ", 18, '.', "......X.......YZ  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Expanded e = expand(c.packed, c.width, c.insert);
    EXPECT_EQ(e.line, c.line.substr(0, c.width));
    EXPECT_EQ(e.said, "");
  }
}

TEST(Unpack, PackerRoundTrip) {
  for (const char* text : {"      PROGRAM MAIN", "A  B   C    D", "X", "",
                           "   10 FORMAT (1H1,20X,'TOTALS')   ", "_^]\\[ZYX@?>=<;:9876543210"}) {
    SCOPED_TRACE(text);
    std::string packed;
    ASSERT_TRUE(deckbuilder::pack_line(text, &packed));
    Expanded e = expand(packed, 80);
    // Expansion pads the line to 80 positions, so trailing blanks can't be compared and both sides
    // are trimmed.
    EXPECT_EQ(iolayer::trim_trailing(e.line), iolayer::trim_trailing(text));
    EXPECT_EQ(e.said, "");
  }
}

// The message gives the character code less 32 in octal: 'a' is 97, 97 - 32 = 65, which is 101.
// The A before it has already filled 6 positions, hence output column 7.
TEST(Unpack, MappingDiagnostic) {
  Expanded e = expand("AaX", 20);
  EXPECT_EQ(e.line, std::string(20, ' '));
  EXPECT_EQ(e.said,
            "<<< No count mapping for 101 in column 2 of input and column 7 of output.\n"
            "  A  a  X\n"
            " 41101 70\n");

  // Characters below blank show as a minus sign and two octal digits; a long
  // packed line wraps at 16 characters, trailing blanks left out.
  std::string packed = std::string("@") + '\0' + "ABCDEFGHIJKLMNOPQRS\x7f\xff" + "   ";
  // The NUL is 0 - 32 = -32, or -40 in octal. The last two bytes need all three places of their
  // fields, 137 and 337, and so run together with the 63 before them.
  e = expand(packed, 80);
  EXPECT_EQ(e.said, "<<< No count mapping for -40 in column 2 of input and column 1 of output.\n" +
                        std::string("  @  ") + '\0' +
                        "  A  B  C  D  E  F  G  H  I  J  K  L  M  N\n"
                        "  O  P  Q  R  S  \x7f  \xff\n"
                        " 40-40 41 42 43 44 45 46 47 50 51 52 53 54 55 56\n"
                        " 57 60 61 62 63137337\n");
  // The NUL counted zero; then A is a fill count of 6 and B a text count of 7.
  EXPECT_EQ(e.line.substr(0, 14), "      CDEFGHI ");
}

// C takes the eight characters a to h, which fills the line. The i that follows would be the next
// count and has no mapping, but it is not looked up.
TEST(Unpack, NoDiagnosticOnceTheOutputIsFull) {
  Expanded e = expand("@Cabcdefghijk", 8);
  EXPECT_EQ(e.line, "abcdefgh");
  EXPECT_EQ(e.said, "");
}

}  // namespace

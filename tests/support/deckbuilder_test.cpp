/*
 * Checks the deck builder in two ways: decks are read back through recordformat, and encoded lines
 * are compared with codes and characters written out by hand. The deck tests cover sound records
 * first, then records with one kind of damage each. The line tests cover refusals with their
 * messages, and both ways of storing blanks.
 */
#include "deckbuilder.hpp"

#include <gtest/gtest.h>

namespace {

namespace db = deckbuilder;
namespace rf = recordformat;

rf::Columns columns_of(const std::string& deck, int n) {
  rf::Columns cols;
  rf::getcols(reinterpret_cast<const unsigned char*>(deck.data()) + (n - 1) * 160, cols);
  return cols;
}

TEST(DeckBuilder, RecordsPassEveryCheckAndCarryTheCodes) {
  std::vector<unsigned char> codes;
  // 46810 codes fill 300 records and put 10 in a 301st, so a padded last record is tested too.
  for (int i = 0; i < 156 * 300 + 10; ++i) codes.push_back(static_cast<unsigned char>(i % 64));
  for (std::uint32_t noise : {0u, 12345u}) {
    std::string deck = db::deck_from_codes(codes, 1, {true, true, noise});
    ASSERT_EQ(deck.size(), 301u * 160);
    std::int32_t expected = 0;
    for (int n = 1; n <= 301; ++n) {
      rf::Columns cols = columns_of(deck, n);
      EXPECT_TRUE(rf::marker_ok(cols));
      EXPECT_TRUE(rf::checksum_ok(cols));
      EXPECT_TRUE(rf::sequence_check(cols, expected).ok) << n;
      unsigned char buf[156];
      rf::codes(cols, buf);
      for (int i = 0; i < 156; ++i) {
        std::size_t at = static_cast<std::size_t>((n - 1) * 156 + i);
        // In record 301, i = 10 gives at = 46810, the first place past the codes; from there on
        // the padding must read as 0.
        ASSERT_EQ(buf[i], at < codes.size() ? codes[at] : 0) << n << ' ' << i;
      }
    }
  }
}

TEST(DeckBuilder, DamageBreaksExactlyTheNamedCheck) {
  // 468 codes fill exactly three records, one for each kind of damage, with no padded record after
  // them.
  std::string deck = db::deck_from_codes(std::vector<unsigned char>(156 * 3, 5));
  db::clear_marker(deck, 1);
  db::break_checksum(deck, 2);
  db::set_sequence(deck, 3, 7);
  rf::Columns c1 = columns_of(deck, 1), c2 = columns_of(deck, 2), c3 = columns_of(deck, 3);
  EXPECT_FALSE(rf::marker_ok(c1));
  EXPECT_TRUE(rf::checksum_ok(c1));
  EXPECT_TRUE(rf::marker_ok(c2));
  EXPECT_FALSE(rf::checksum_ok(c2));
  // A changed sequence number must leave the checksum valid, so that a reader sees a sequence
  // error alone.
  EXPECT_TRUE(rf::checksum_ok(c3));
  EXPECT_EQ(c3[0] & 0377, 7);
}

TEST(DeckBuilder, ImageEncodingRefusesWhatCannotBeStored) {
  std::vector<unsigned char> codes;
  std::string why;
  EXPECT_FALSE(db::encode_image(std::string(81, 'A'), codes, &why));
  EXPECT_EQ(why, "longer than 80 characters (81)");
  EXPECT_FALSE(db::encode_image("abc", codes, &why));
  EXPECT_EQ(why, "character 1 'a' is outside blank to underscore");
  EXPECT_TRUE(codes.empty());
  ASSERT_TRUE(db::encode_image("   AB", codes));
  // One group: 3 blanks of fill, then 2 significant codes, 33 for A and 34 for B. The exact match
  // also relies on the refused lines having appended nothing.
  EXPECT_EQ(codes, (std::vector<unsigned char>{1, 3, 2, 33, 34}));
}

TEST(DeckBuilder, PackedLines) {
  std::string packed;
  ASSERT_TRUE(db::pack_line("        HELLO   ", &packed));
  EXPECT_EQ(packed, "C HELLO");  // 8 blanks (C), 5 characters (blank)
  ASSERT_TRUE(db::pack_line("", &packed));
  EXPECT_EQ(packed, "");
  std::string why;
  // A count goes up to 63, so 80 characters take two units with two counts each: 80 + 4 = 84.
  EXPECT_FALSE(db::pack_line(std::string(80, 'X'), &packed, &why));
  EXPECT_EQ(why, "its packed form needs 84 characters, more than 80");
  EXPECT_EQ(db::count_char(0), '@');
  EXPECT_EQ(db::count_char(5), ' ');
  EXPECT_EQ(db::count_char(63), '_');
}

// The two ways of storing the blanks inside a line: the default keeps short
// gaps as text, the other makes every run of blanks a group (or a unit).
TEST(DeckBuilder, EveryRunOfBlanksAsFill) {
  const auto every = db::Blanks::kEveryRunAsFill;
  std::vector<unsigned char> codes;
  ASSERT_TRUE(db::encode_image("A B  C", codes));
  EXPECT_EQ(codes, (std::vector<unsigned char>{1, 0, 6, 33, 0, 34, 0, 0, 35}));
  // encode_image appends, so the first image has to go before the second is compared.
  codes.clear();
  ASSERT_TRUE(db::encode_image("A B  C", codes, nullptr, every));
  // Three groups of fill, length and text: 0 1 A, 1 1 B, 2 1 C.
  EXPECT_EQ(codes, (std::vector<unsigned char>{3, 0, 1, 33, 1, 1, 34, 2, 1, 35}));
  std::string packed;
  ASSERT_TRUE(db::pack_line("AB C   D", &packed));
  EXPECT_EQ(packed, "@^AB C#[D");  // counts: @ 0, ^ 4, # 3, [ 1
  ASSERT_TRUE(db::pack_line("AB C   D", &packed, nullptr, every));
  // The single blank now ends the first unit, giving three units (AB, C, D) and 10 characters
  // where the default needs two units and 9.
  EXPECT_EQ(packed, "@]AB[[C#[D");  // ] 2
}

}  // namespace

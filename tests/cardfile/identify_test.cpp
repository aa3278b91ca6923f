// Identifying a card file's layout: a table of small files, ambiguous ones
// among them; damaged card files and files damaged through too much to be
// one; a stream that no layout can fit, told where it stops; and the
// layout source, which serves any layout as records.
#include "cardfile/identify.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cardfile/card_layout.hpp"
#include "cardfile/layout_source.hpp"
#include "format/deck_format.hpp"
#include "iolayer/record_file.hpp"

namespace {

namespace df = deck_format;
using card_layout::Layout;

std::string encoded(Layout layout, const std::vector<std::int32_t>& values) {
  std::string records(values.size() / 80 * df::kRecordBytes, '\0');
  auto* r = reinterpret_cast<unsigned char*>(records.data());
  for (std::size_t i = 0; i < values.size(); ++i) {
    df::put_column(r + i / 80 * df::kRecordBytes, static_cast<int>(i % 80) + 1, values[i]);
  }
  std::string out(values.size() / 80 * 420 + 16, '\0');
  card_layout::Fault fault;
  const unsigned char* end = card_layout::Encoder(layout, card_code::default_code())
                                 .encode(r, static_cast<std::int64_t>(values.size() / 80), 1,
                                         reinterpret_cast<unsigned char*>(out.data()), &fault);
  out.resize(static_cast<std::size_t>(end - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

// The line of a file fed in pieces; with Counting::kFirstFit, the cards
// the layout taken did not count are counted from the file fed again.
std::string identified(const std::string& bytes, std::size_t piece = 4096,
                       identify::Counting counting = identify::Counting::kEveryFit) {
  identify::Identifier identifier(card_code::default_code(), counting);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    identifier.feed(p + at, std::min(piece, bytes.size() - at));
  }
  identify::Identity identity = identifier.finish();
  for (std::size_t at = 0; identity.uncounted > 0 && at < bytes.size(); at += piece) {
    identifier.recount(p + at, std::min(piece, bytes.size() - at), &identity);
  }
  EXPECT_EQ(identity.uncounted, 0);
  return identify::describe(identity);
}

// Two cards: a column-binary one (marker in column 1) and HELLO, a card of
// characters of every code.
std::vector<std::int32_t> two_cards() {
  std::vector<std::int32_t> v(160, 0);
  v[0] = df::CBMASK | 1;
  v[1] = 07777;
  const std::int32_t hello[] = {04020, 04040, 02020, 02020, 01002};  // H E L L O
  for (int i = 0; i < 5; ++i) v[80 + static_cast<std::size_t>(i)] = hello[i];
  return v;
}

TEST(Identify, ATableOfSmallFiles) {
  std::mt19937 random(7);
  std::string noise(1600, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string kind = "; characters of 029 1, 026f 1, 026c 1; 029 fits best";
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"bin", encoded(Layout::kBin, two_cards()), "bin, 2 cards: 1 column binary" + kind},
      // A blank cbn column is two bytes 0x40, EBCDIC blanks.
      {"cbn", encoded(Layout::kCbn, two_cards()),
       "cbn, 2 cards: 1 column binary" + kind + "; also fits ebcdic: cbn taken"},
      {"text", encoded(Layout::kText, two_cards()), "text, 2 cards: 1 column binary" + kind},
      {"octal", encoded(Layout::kOctal, two_cards()), "octal, 2 cards: 1 column binary" + kind},
      // Their blanks and zeros have no low bits: bin fits too.
      {"octal lines of two blank cards", encoded(Layout::kOctal, std::vector<std::int32_t>(160, 0)),
       "octal, 2 cards: 0 column binary; characters of 029 2, 026f 2, 026c 2; 029 fits best; also "
       "fits bin: octal taken"},
      {"text up to its end line, then noise", "HELLO\n~\n" + noise,
       "text, 1 card: 0 column binary" + kind},
      {"text with a control card", "HELLO\n~eoi\n",
       "text, 2 cards: 0 column binary; characters of 029 1, 026f 1, 026c 1; 029 fits best"},
      {"ebcdic", std::string(79, '@') + "\xc1",
       "ebcdic, 1 card: 0 column binary; characters of 029 1, "
       "026f 1, 026c 1; 029 fits best"},
      // Blank EBCDIC cards are 0x4040 words: a bin card of P (11-7) too.
      {"two blank ebcdic cards", std::string(160, '@'),
       "bin, 1 card: 0 column binary; characters of 029 1, 026f 1, 026c 1; 029 fits best; also "
       "fits ebcdic: bin taken"},
      {"blank bin cards", std::string(320, '\0'),
       "bin, 2 cards: 0 column binary; characters of 029 2, 026f 2, 026c 2; 029 fits best"},
      {"empty", "",
       "bin, 0 cards: 0 column binary; also fits "
       "cbn, text, octal: bin taken"},
      {"the cbn end-of-file mark alone", "\x8f", "cbn, 0 cards: 0 column binary"},
      {"one letter", "A",
       "text, 1 card: 0 column binary; characters of 029 1, 026f 1, 026c 1; 029 fits best"},
      {"one line end", "\n",
       "text, 1 card: 0 column binary; characters of 029 1, 026f 1, 026c 1; "
       "029 fits best"},
      // Cut short before a whole card: damage through all of it.
      {"one control byte", "\x01",
       "not a card file: bin: card 1 column 1: low bits set; cbn: card 1 column 1: card cut "
       "short; 1 damaged card, 0 sound; ebcdic: 0% of the bytes are characters; text: card 1 "
       "column 1: no character of 029; octal: card 1 column 1: not four octal digits"},
      {"random bytes", noise, ""},
      // bin fits up to the last card, then ebcdic alone: it counts the
      // cards before that only when it is taken.
      {"ebcdic with low bits in its last cards", std::string(320, '@') + std::string(160, '\xc1'),
       "ebcdic, 6 cards: 0 column binary; characters of 029 6, 026f 6, 026c 6; 029 fits best"},
      {"ebcdic of a length that bin fails at the end", std::string(240, '@'),
       "ebcdic, 3 cards: 0 column binary; characters of 029 3, 026f 3, 026c 3; 029 fits best"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = identified(c.bytes);
    if (c.line.empty()) {
      EXPECT_EQ(line.rfind("not a card file: bin: card 1 column ", 0), 0U) << line;
    } else {
      EXPECT_EQ(line, c.line);
    }
    // Pieces of any size find the same, counted as the bytes come or
    // only for the first layout that fits and again when another is taken.
    EXPECT_EQ(identified(c.bytes, 3), line);
    EXPECT_EQ(identified(c.bytes, 3, identify::Counting::kFirstFit), line);
    EXPECT_EQ(identified(c.bytes, 160, identify::Counting::kFirstFit), line);
  }
}

// Once text has met its end line and every other layout has failed, nothing
// that follows can change what the file is: a stream is read no further.
TEST(Identify, TextIsSettledAtItsEndLine) {
  identify::Identifier identifier(card_code::default_code());
  const std::string head = "HELLO\n~";
  identifier.feed(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  EXPECT_FALSE(identifier.settled());  // "~" may yet be the beginning of a line
  // Bytes that fail cbn at the first card and ebcdic at the first block.
  const std::string rest = "\n" + std::string(identify::kEbcdicBlock, '\0');
  identifier.feed(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
  EXPECT_TRUE(identifier.settled());
  EXPECT_FALSE(identifier.no_layout_can_fit());
  EXPECT_EQ(identify::describe(identifier.finish()),
            "text, 1 card: 0 column binary; characters of 029 1, 026f 1, 026c 1; 029 fits best");
}

// A file that no layout fits whole is told by the layout that fits all its
// cards but a few, with the damage; more damage, and it is no card file.
TEST(Identify, DamagedCardFilesAndTooMuchDamage) {
  // Columns 12-0-2-4 and 1-3-5-9... whose bytes (052, 0252) are no EBCDIC
  // character: four cbn cards.
  const std::string cbn = encoded(Layout::kCbn, std::vector<std::int32_t>(4 * 80, 05252));
  ASSERT_EQ(identified(cbn).rfind("cbn, 4 cards: 0 column binary", 0), 0U);
  const auto flipped = [&cbn](const std::vector<std::pair<std::size_t, int>>& flips) {
    std::string damaged = cbn;
    for (const auto& [at, bits] : flips) damaged[at] = static_cast<char>(damaged[at] ^ bits);
    return damaged;
  };
  const std::string bin = encoded(Layout::kBin, two_cards());
  const std::string why_not =
      "; ebcdic: 0% of the bytes are characters; text: card 1 column 1: "
      "no character of 029; octal: card 1 column 1: not four octal digits";
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;  // a prefix of it, for a file that is no card file
  };
  const std::vector<Case> cases = {
      {"a parity error", flipped({{161, 0x01}}),
       "cbn, 4 cards: card 2 column 1 fails its parity check"},
      {"card marks out of place", flipped({{165, 0x80}, {160, 0x80}, {485, 0x80}}),
       "cbn, 4 cards: 3 columns have a card mark out of place, the first card 2 column 1"},
      {"both, and a card cut short", flipped({{161, 0x01}, {165, 0x80}}).substr(0, 600),
       "cbn, 3 cards and 120 bytes: card 2 column 1 fails its parity check; card 2 column 3 has a "
       "card mark out of place; cut inside card 4"},
      {"as many damaged cards as sound", flipped({{3, 0x01}, {161, 0x01}}),
       "cbn, 4 cards: 2 columns fail their parity check, the first card 1 column 2"},
      {"more damaged cards than sound", flipped({{3, 0x01}, {161, 0x01}, {481, 0x02}}),
       "not a card file: bin: card 1 column 1: low bits set; cbn: card 1 column 2: parity; 3 "
       "damaged cards, 1 sound" +
           why_not},
      {"a card with too many damaged columns",
       flipped({{161, 1},
                {163, 1},
                {165, 1},
                {167, 1},
                {169, 1},
                {171, 1},
                {173, 1},
                {175, 1},
                {177, 1}}),
       "not a card file: bin: card 1 column 1: low bits set; cbn: card 2: 9 damaged columns, the "
       "first column 1: parity" +
           why_not},
      {"a bin deck cut inside its last card", bin + bin.substr(0, 100),
       "bin, 2 cards and 100 bytes: cut inside card 3"},
      {"a bin deck cut inside its second card", bin.substr(0, 161),
       "bin, 1 card and 1 byte: cut inside card 2"},
      {"an ebcdic file cut inside its last card", std::string(3 * 80 + 7, '\xC1'),
       "ebcdic, 3 cards and 7 bytes: cut inside card 4"},
      // A layout that fits whole is taken before one that fits with damage.
      {"ebcdic whole, bin cut short", std::string(240, '@'),
       "ebcdic, 3 cards: 0 column binary; characters of 029 3, 026f 3, 026c 3; 029 fits best"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = identified(c.bytes);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(identified(c.bytes, 7, identify::Counting::kFirstFit), line);
  }
}

// The ebcdic share of characters is judged on each block as well: a stream
// would otherwise never fail it.
TEST(Identify, EbcdicNeedsMostBytesOfEveryBlockCharacters) {
  const std::size_t block = identify::kEbcdicBlock;
  // Three blocks of letters after one of control bytes: three quarters of
  // the file are characters.
  const std::string file = std::string(block, '\x01') + std::string(3 * block, '\xC1');
  EXPECT_EQ(identified(file, 65536),
            "not a card file: bin: card 1 column 1: low bits set; cbn: card 4097: 80 damaged "
            "columns, the first column 1: parity; ebcdic: cards 1 to 8192: 0% of "
            "the bytes are characters; text: card 1 column 1: no character of 029; octal: card 1 "
            "column 1: not four octal digits");
  EXPECT_EQ(identified(std::string(3 * block, '\xC1') + std::string(block, '\x01'), 65536)
                .rfind("not a card file", 0),
            0U);
  // Half a block of control bytes in each: every block has enough.
  std::string halves;
  for (int b = 0; b < 3; ++b)
    halves += std::string(block / 2 - 80, '\x01') + std::string(block / 2 + 80, '\xC1');
  EXPECT_EQ(identified(halves, 65536).rfind("ebcdic, 24576 cards", 0), 0U);
}

// Fed as a stream: no_layout_can_fit() tells where every layout has failed
// for good, and what finish() says there is what it says at the end.
TEST(Identify, AStreamThatNoLayoutCanFitIsToldWhereItStops) {
  std::mt19937 random(11);
  std::vector<unsigned char> piece(4096);
  identify::Identifier stream(card_code::default_code());
  std::string fed;
  // A bound on the bytes, not a timing: random bytes fail ebcdic's first block.
  while (!stream.no_layout_can_fit() && fed.size() < 64 * identify::kEbcdicBlock) {
    for (auto& b : piece) b = static_cast<unsigned char>(random());
    stream.feed(piece.data(), piece.size());
    fed.append(piece.begin(), piece.end());
  }
  ASSERT_TRUE(stream.no_layout_can_fit());
  EXPECT_EQ(fed.size(), identify::kEbcdicBlock);
  const std::string line = identify::describe(stream.finish());
  EXPECT_EQ(line.rfind("not a card file: ", 0), 0U);
  EXPECT_NE(line.find("; ebcdic: cards 1 to 8192: "), std::string::npos) << line;
  // The same bytes and more, read to the end as a file.
  std::string more = fed;
  for (int i = 0; i < 100000; ++i) more.push_back(static_cast<char>(random()));
  EXPECT_EQ(identified(more, 4096, identify::Counting::kFirstFit), line);

  // Layouts that still fit, whole or with damage, keep it reading.
  const std::string cbn = encoded(Layout::kCbn, std::vector<std::int32_t>(4 * 80, 05252));
  identify::Identifier damaged(card_code::default_code());
  std::string bytes = cbn;
  bytes[161] = static_cast<char>(bytes[161] ^ 0x01);
  damaged.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EXPECT_FALSE(damaged.no_layout_can_fit());
}

// A layout source over records in memory: the cards of a cbn file, the
// tail of a card cut short, and reading back from the start.
TEST(LayoutSource, ServesTheCardsOfAnyLayoutAsRecords) {
  std::vector<std::int32_t> values(80 * 5);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int32_t>(i * 11 % 4096);
  const std::string file =
      encoded(Layout::kEbcdic, std::vector<std::int32_t>(80 * 5, 04400)) + "@@@";
  iolayer::RecordPieces pieces;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const std::int64_t whole = static_cast<std::int64_t>(file.size() / df::kRecordBytes);
  const int tail = static_cast<int>(file.size() % df::kRecordBytes);
  pieces.supply({bytes, 1, whole, true, tail, bytes + whole * df::kRecordBytes});
  layout_source::LayoutSource source(pieces, Layout::kEbcdic, card_code::default_code());
  ASSERT_EQ(source.open("cards"), 0);
  const unsigned char* record = nullptr;
  ASSERT_EQ(source.read(5, &record), 0);
  EXPECT_EQ(df::column(record, 80), 04400);
  ASSERT_EQ(source.read(2, &record), 0);  // back: read again from the start
  EXPECT_EQ(df::column(record, 1), 04400);
  EXPECT_EQ(source.read(6, &record), iolayer::kShortTail);
  EXPECT_EQ(source.tail_bytes(), 3);
  EXPECT_EQ(source.fault().kind, card_layout::Fault::Kind::kCutShort);
  EXPECT_EQ(source.fault().column, 4);
  EXPECT_EQ(source.read(7, &record), iolayer::kPastEnd);
  // Card numbers are 64-bit: one past 2^32 is past the end, not card 1 again.
  EXPECT_EQ(source.read((std::int64_t{1} << 32) + 1, &record), iolayer::kPastEnd);
  EXPECT_EQ(source.damage_of((std::int64_t{1} << 32) + 1), nullptr);
}

TEST(LayoutSource, CountsCbnDamageAndTellsItForEachRecord) {
  std::string cbn = encoded(Layout::kCbn, std::vector<std::int32_t>(80 * 3, 0));
  cbn[160 + 9] ^= 0x02;                                     // card 2, column 5: parity
  cbn[320 + 9] ^= 0x02;                                     // card 3, column 5
  cbn[320 + 11] = static_cast<char>(cbn[320 + 11] ^ 0x80);  // card 3, column 6: a mark out of place
  iolayer::RecordPieces pieces;
  pieces.supply({reinterpret_cast<const unsigned char*>(cbn.data()), 1, 3, true, 0, nullptr});
  layout_source::LayoutSource source(pieces, Layout::kCbn, card_code::default_code());
  ASSERT_EQ(source.open("cards"), 0);
  const unsigned char* record = nullptr;
  ASSERT_EQ(source.read(3, &record), 0);
  EXPECT_FALSE(source.damage_of(1)->any());
  EXPECT_EQ(source.damage_of(3)->count(), 2);
  EXPECT_EQ(source.damage().parity.columns, 2);
  EXPECT_EQ(source.damage().parity.first_record, 2);
  EXPECT_EQ(source.damage().parity.first_column, 5);
  EXPECT_EQ(source.damage().mark.columns, 1);
  EXPECT_EQ(source.damage().mark.first_column, 6);
}

}  // namespace

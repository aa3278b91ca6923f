// Identifying a card file's layout: a table of small files, ambiguous ones
// among them; and the layout source, which serves any layout as records.
#include "identify.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cardlayout.hpp"
#include "deckformat.hpp"
#include "layoutsource.hpp"
#include "recordfile.hpp"

namespace {

namespace df = deckformat;
using cardlayout::Layout;

std::string encoded(Layout layout, const std::vector<std::int32_t>& values) {
  std::string records(values.size() / 80 * df::kRecordBytes, '\0');
  auto* r = reinterpret_cast<unsigned char*>(records.data());
  for (std::size_t i = 0; i < values.size(); ++i) {
    df::put_column(r + i / 80 * df::kRecordBytes, static_cast<int>(i % 80) + 1, values[i]);
  }
  std::string out(values.size() / 80 * 420 + 16, '\0');
  cardlayout::Fault fault;
  const unsigned char* end = cardlayout::Encoder(layout, cardcode::default_code())
                                 .encode(r, static_cast<std::int64_t>(values.size() / 80), 1,
                                         reinterpret_cast<unsigned char*>(out.data()), &fault);
  out.resize(static_cast<std::size_t>(end - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

// The line of a file fed in pieces; with Counting::kFirstFit, the cards
// the layout taken did not count are counted from the file fed again.
std::string identified(const std::string& bytes, std::size_t piece = 4096,
                       identify::Counting counting = identify::Counting::kEveryFit) {
  identify::Identifier identifier(cardcode::default_code(), counting);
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
       "bin, 0 cards: 0 column binary; characters of 029 0, 026f 0, 026c 0; also fits "
       "cbn, text: bin taken"},
      {"the cbn end-of-file mark alone", "\x8f",
       "cbn, 0 cards: 0 column binary; characters of 029 0, 026f 0, 026c 0"},
      {"one letter", "A",
       "text, 1 card: 0 column binary; characters of 029 1, 026f 1, 026c 1; 029 fits best"},
      {"one line end", "\n",
       "text, 1 card: 0 column binary; characters of 029 1, 026f 1, 026c 1; "
       "029 fits best"},
      {"one control byte", "\x01",
       "not a card file: bin: the length is no multiple of 160; cbn: card 1 column 1: card cut "
       "short; "
       "ebcdic: the length is no multiple of 80; text: card 1 column 1: no character of 029"},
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

TEST(Identify, CbnNeedsEveryParityAndMarkRight) {
  // Columns 12-0-2-4 and 1-3-5-9... whose bytes (052, 0252) are no EBCDIC character.
  const std::string cbn = encoded(Layout::kCbn, std::vector<std::int32_t>(160, 05252));
  ASSERT_EQ(identified(cbn).rfind("cbn, 2 cards", 0), 0U);
  for (const auto& [at, flip, why] : std::vector<std::tuple<std::size_t, int, std::string>>{
           {161, 0x01, "cbn: card 2 column 1: parity;"},
           {165, 0x80, "cbn: card 2 column 3: card mark out of place;"},
           {160, 0x80, "cbn: card 2 column 1: card mark out of place;"}}) {
    std::string damaged = cbn;
    damaged[at] = static_cast<char>(damaged[at] ^ flip);
    EXPECT_NE(identified(damaged).find(why), std::string::npos) << identified(damaged);
  }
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
  layoutsource::LayoutSource source(pieces, Layout::kEbcdic, cardcode::default_code());
  ASSERT_EQ(source.open("cards"), 0);
  const unsigned char* record = nullptr;
  ASSERT_EQ(source.read(5, &record), 0);
  EXPECT_EQ(df::column(record, 80), 04400);
  ASSERT_EQ(source.read(2, &record), 0);  // back: read again from the start
  EXPECT_EQ(df::column(record, 1), 04400);
  EXPECT_EQ(source.read(6, &record), iolayer::kShortTail);
  EXPECT_EQ(source.tail_bytes(), 3);
  EXPECT_EQ(source.fault().kind, cardlayout::Fault::Kind::kCutShort);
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
  layoutsource::LayoutSource source(pieces, Layout::kCbn, cardcode::default_code());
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

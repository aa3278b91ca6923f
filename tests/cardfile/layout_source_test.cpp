// A layout source in-process: each layout read as the deck's records, from
// records in memory and from a file; records served by number, and one
// before those in hand by reading again from the start; cbn damage counted
// and told for each record; a card cut short and a line that is no card;
// identify_file, and a file's reading settled for a chosen layout and for
// auto.
#include "cardfile/layout_source.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/identify.hpp"
#include "deck_views.hpp"
#include "format/deck_format.hpp"
#include "iolayer/record_file.hpp"
#include "reference_cards.hpp"
#include "temp_files.hpp"

namespace {

namespace df = deck_format;
using card_layout::Fault;
using card_layout::Layout;
using layout_source::LayoutSource;

constexpr std::int64_t kBatch = LayoutSource::kBatch;

const card_code::CardCode& code029() {
  return card_code::default_code();
}

unsigned char* bytes_of(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// A bin deck of n cards, each its own: its number in columns 1 and 2, then
// values that run through all 4096 (some of them characters of no code).
std::string numbered(std::int64_t n) {
  std::string deck(static_cast<std::size_t>(n) * df::kRecordBytes, '\0');
  for (std::int64_t i = 0; i < n; ++i) {
    unsigned char* r = bytes_of(deck) + i * df::kRecordBytes;
    df::put_column(r, 1, static_cast<std::int32_t>((i + 1) & 07777));
    df::put_column(r, 2, static_cast<std::int32_t>((i + 1) >> 12));
    for (int k = 3; k <= df::kColumns; ++k) {
      df::put_column(r, k, static_cast<std::int32_t>((i * 78 + k) * 37 % 4096));
    }
  }
  return deck;
}

// A deck of Hollerith cards, one a line, every column an EBCDIC character.
std::string hollerith(const std::vector<std::string>& lines) {
  std::string deck = reference::hollerith_deck("029", lines);
  for (std::size_t at = 0; at < deck.size(); at += 2) deck[at] = static_cast<char>(deck[at] & 0xF0);
  return deck;
}

const std::vector<std::string> kLines = {"HELLO, WORLD", "", "0123456789", "(A+B)*C = D"};

// The whole file as records in memory, the bytes after the last whole one
// its tail.
iolayer::Supplied whole(const std::string& file) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const auto records = static_cast<std::int64_t>(file.size() / df::kRecordBytes);
  return {bytes,
          1,
          records,
          true,
          static_cast<int>(file.size() % df::kRecordBytes),
          bytes + records * df::kRecordBytes};
}

// A byte source that counts how often it is opened.
class Counting final : public iolayer::RecordSource {
 public:
  explicit Counting(iolayer::RecordSource& in) : in_(in) {}
  int open(std::string_view name) override {
    ++opens;
    return in_.open(name);
  }
  int read(std::int64_t n, const unsigned char** record) override { return in_.read(n, record); }
  const unsigned char* peek(std::int64_t n, std::int64_t* count) const override {
    return in_.peek(n, count);
  }
  int close() override { return in_.close(); }
  int tail_bytes() const override { return in_.tail_bytes(); }
  const unsigned char* tail() const override { return in_.tail(); }
  bool rereadable() const override { return in_.rereadable(); }

  int opens = 0;

 private:
  iolayer::RecordSource& in_;
};

// Whether the source serves record n as the deck's record n.
testing::AssertionResult serves(iolayer::RecordSource& source, std::int64_t n,
                                const std::string& deck) {
  const unsigned char* record = nullptr;
  if (const int rc = source.read(n, &record); rc != 0) {
    return testing::AssertionFailure() << "record " << n << ": " << iolayer::reason(rc);
  }
  if (std::memcmp(record, deck.data() + (n - 1) * df::kRecordBytes, df::kRecordBytes) != 0) {
    return testing::AssertionFailure() << "record " << n << " is not the deck's";
  }
  return testing::AssertionSuccess();
}

TEST(LayoutSource, EachLayoutIsReadAsTheDecksRecords) {
  const std::string deck = numbered(5);
  std::string cbn_ended = in_layout("cbn", deck);
  cbn_ended += "\217";
  cbn_ended += std::string(500, '\x12');  // after the end-of-file mark: not read
  std::string text_unended = in_layout("text", deck);
  text_unended.pop_back();
  struct Case {
    const char* what;
    Layout layout;
    std::string file;
    std::string deck;
  };
  const std::vector<Case> cases = {
      {"bin", Layout::kBin, deck, deck},
      {"cbn", Layout::kCbn, in_layout("cbn", deck), deck},
      {"text", Layout::kText, in_layout("text", deck), deck},
      {"ebcdic", Layout::kEbcdic, in_layout("ebcdic", hollerith(kLines)), hollerith(kLines)},
      {"Hollerith cards in text", Layout::kText, "HELLO, WORLD\n\n0123456789\n(A+B)*C = D\n",
       hollerith(kLines)},
      {"text whose last line has no line end", Layout::kText, text_unended, deck},
      {"text with carriage returns", Layout::kText, "HELLO, WORLD\r\n\r\n0123456789\r\n(A+B)*C = D",
       hollerith(kLines)},
      {"cbn ended by its end-of-file mark", Layout::kCbn, cbn_ended, deck},
      {"no bytes", Layout::kCbn, "", ""},
      {"no bytes of text", Layout::kText, "", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    iolayer::RecordPieces pieces;
    pieces.supply(whole(c.file));
    iolayer::RecordFile file;
    const std::string path = dir.write("file", c.file);
    for (iolayer::RecordSource* bytes : {static_cast<iolayer::RecordSource*>(&pieces),
                                         static_cast<iolayer::RecordSource*>(&file)}) {
      SCOPED_TRACE(bytes == &pieces ? "in memory" : "from a file");
      LayoutSource source(*bytes, c.layout, code029());
      EXPECT_EQ(source.layout(), c.layout);
      const unsigned char* record = nullptr;
      EXPECT_EQ(source.read(1, &record), iolayer::kNotOpen);
      ASSERT_EQ(source.open(path), 0);
      const auto n = static_cast<std::int64_t>(c.deck.size() / df::kRecordBytes);
      for (std::int64_t i = 1; i <= n; ++i) ASSERT_TRUE(serves(source, i, c.deck));
      std::int64_t count = 0;
      if (n > 0) {
        EXPECT_NE(source.peek(1, &count), nullptr);
        EXPECT_EQ(count, n);
      }
      EXPECT_EQ(source.read(n + 1, &record), iolayer::kPastEnd);
      EXPECT_EQ(source.read(n + 2, &record), iolayer::kPastEnd);
      EXPECT_FALSE(source.fault());
      EXPECT_EQ(source.damage().parity.columns, 0);
      EXPECT_EQ(source.damage().mark.columns, 0);
      EXPECT_EQ(source.read(0, &record), iolayer::kBadRecord);
      EXPECT_EQ(source.read(-1, &record), iolayer::kBadRecord);
      EXPECT_EQ(source.close(), 0);
      EXPECT_EQ(source.read(1, &record), iolayer::kNotOpen);
      EXPECT_EQ(source.peek(1, &count), nullptr);
    }
  }
}

// Records are served by number from the records in hand, kBatch at a
// time; one before them is served by opening the byte source again.
TEST(LayoutSource, RecordsAreServedByNumberAndEarlierOnesByReadingAgain) {
  const std::int64_t n = 2 * kBatch + 7;
  const std::string deck = numbered(n);
  const std::string cbn = in_layout("cbn", deck);
  iolayer::RecordPieces pieces;
  pieces.supply(whole(cbn));
  Counting counting(pieces);
  LayoutSource source(counting, Layout::kCbn, code029());
  ASSERT_EQ(source.open("cards"), 0);
  EXPECT_EQ(counting.opens, 1);

  ASSERT_TRUE(serves(source, kBatch + 3, deck));
  std::int64_t count = 0;
  const unsigned char* in_hand = source.peek(kBatch + 3, &count);
  ASSERT_NE(in_hand, nullptr);
  EXPECT_EQ(count, kBatch - 2);  // to the end of the second kBatch
  EXPECT_EQ(std::memcmp(in_hand, deck.data() + (kBatch + 2) * df::kRecordBytes,
                        static_cast<std::size_t>(count) * df::kRecordBytes),
            0);
  EXPECT_EQ(source.peek(kBatch, &count), nullptr);
  EXPECT_EQ(source.damage_of(kBatch), nullptr);
  ASSERT_NE(source.damage_of(kBatch + 1), nullptr);
  EXPECT_EQ(source.damage_of(2 * kBatch + 1), nullptr);
  ASSERT_TRUE(serves(source, n, deck));
  ASSERT_TRUE(serves(source, n - 1, deck));
  EXPECT_EQ(counting.opens, 1);

  ASSERT_TRUE(serves(source, 2 * kBatch, deck));  // the one just before those in hand
  EXPECT_EQ(counting.opens, 2);
  ASSERT_TRUE(serves(source, 2, deck));
  EXPECT_EQ(counting.opens, 3);
  ASSERT_TRUE(serves(source, kBatch, deck));
  ASSERT_TRUE(serves(source, 1, deck));
  EXPECT_EQ(counting.opens, 3);
  const unsigned char* record = nullptr;
  EXPECT_EQ(source.read(n + 1, &record), iolayer::kPastEnd);
  EXPECT_EQ(source.read(std::int64_t{1} << 40, &record), iolayer::kPastEnd);
}

// Damaged cbn columns are read as their bytes stand, told for each record
// in hand, and counted once however often the file is read.
TEST(LayoutSource, CbnDamageIsCountedAndToldForEachRecord) {
  const std::string deck = numbered(kBatch + 10);
  std::string cbn = in_layout("cbn", deck);
  // The sound record n, and byte `byte` (0, 1) of a column in the cbn file.
  const auto sound = [&](std::int64_t n) {
    return reinterpret_cast<const unsigned char*>(deck.data()) + (n - 1) * df::kRecordBytes;
  };
  const auto at = [&](std::int64_t card, int column, int byte) -> char& {
    return cbn[static_cast<std::size_t>((card - 1) * df::kRecordBytes + 2 * (column - 1) + byte)];
  };
  at(2, 5, 1) ^= 0x01;                                                      // parity, rows 4..9
  at(kBatch + 4, 80, 1) ^= 0x20;                                            // parity
  at(kBatch + 4, 66, 0) ^= 0x01;                                            // parity, rows 12..3
  at(kBatch + 4, 70, 0) = static_cast<char>(at(kBatch + 4, 70, 0) | 0x80);  // a mark out of place
  iolayer::RecordPieces pieces;
  pieces.supply(whole(cbn));
  LayoutSource source(pieces, Layout::kCbn, code029());
  ASSERT_EQ(source.open("cards"), 0);

  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const unsigned char* record = nullptr;
    ASSERT_EQ(source.read(1, &record), 0);
    // The first records in hand: the damage of card 2 alone so far.
    EXPECT_EQ(source.damage().parity.columns, 1);
    EXPECT_EQ(source.damage().mark.columns, 0);
    ASSERT_NE(source.damage_of(2), nullptr);
    EXPECT_EQ(source.damage_of(2)->parity[0], std::uint64_t{1} << 4);
    EXPECT_FALSE(source.damage_of(1)->any());
    ASSERT_EQ(source.read(2, &record), 0);
    EXPECT_EQ(df::column(record, 5), df::column(sound(2), 5) ^ 1);

    ASSERT_EQ(source.read(kBatch + 4, &record), 0);
    const unsigned char* s = sound(kBatch + 4);
    EXPECT_EQ(df::column(record, 80), df::column(s, 80) ^ 0x20);
    EXPECT_EQ(df::column(record, 66), df::column(s, 66) ^ 0100);
    EXPECT_EQ(df::column(record, 70), df::column(s, 70));  // the mark is no row
    const card_layout::Damage* d = source.damage_of(kBatch + 4);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parity[0], 0U);
    EXPECT_EQ(d->parity[1], (std::uint64_t{1} << 15) | (std::uint64_t{1} << 1));
    EXPECT_EQ(d->mark[0], 0U);
    EXPECT_EQ(d->mark[1], std::uint64_t{1} << 5);
    EXPECT_FALSE(source.damage_of(kBatch + 3)->any());
    EXPECT_EQ(source.read(kBatch + 11, &record), iolayer::kPastEnd);

    const layout_source::DamageSeen& seen = source.damage();
    EXPECT_EQ(seen.parity.columns, 3);
    EXPECT_EQ(seen.parity.first_record, 2);
    EXPECT_EQ(seen.parity.first_column, 5);
    EXPECT_EQ(seen.mark.columns, 1);
    EXPECT_EQ(seen.mark.first_record, kBatch + 4);
    EXPECT_EQ(seen.mark.first_column, 70);
    EXPECT_FALSE(source.fault());
  }
}

// A file that ends inside a card reads, at that card, as a short tail with
// the bytes of it; fault() and fault_text() say where.
TEST(LayoutSource, AFileCutInsideACardReadsAsAShortTail) {
  struct Case {
    const char* what;
    Layout layout;
    std::string file;
    std::int64_t cards;  // whole cards before the cut
    int tail;
    int column;
  };
  const std::string deck = numbered(3);
  const std::string ebcdic = in_layout("ebcdic", hollerith(kLines));
  const std::vector<Case> cases = {
      {"bin", Layout::kBin, deck + std::string(45, '\0'), 3, 45, 23},
      {"bin, one byte", Layout::kBin, deck + std::string(1, '\0'), 3, 1, 1},
      {"cbn", Layout::kCbn, in_layout("cbn", deck) + in_layout("cbn", deck).substr(0, 50), 3, 50,
       26},
      {"cbn, all but a byte", Layout::kCbn, in_layout("cbn", deck).substr(0, 479), 2, 159, 80},
      {"cbn shorter than a card", Layout::kCbn, in_layout("cbn", deck).substr(0, 1), 0, 1, 1},
      {"ebcdic", Layout::kEbcdic, ebcdic.substr(0, 3 * 80 + 3), 3, 3, 4},
      {"ebcdic shorter than a record", Layout::kEbcdic, ebcdic.substr(0, 100), 1, 20, 21},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    iolayer::RecordPieces pieces;
    pieces.supply(whole(c.file));
    iolayer::RecordFile file;
    const std::string path = dir.write("file", c.file);
    for (iolayer::RecordSource* bytes : {static_cast<iolayer::RecordSource*>(&pieces),
                                         static_cast<iolayer::RecordSource*>(&file)}) {
      SCOPED_TRACE(bytes == &pieces ? "in memory" : "from a file");
      LayoutSource source(*bytes, c.layout, code029());
      ASSERT_EQ(source.open(path), 0);
      const unsigned char* record = nullptr;
      if (c.cards > 0) {
        ASSERT_EQ(source.read(c.cards, &record), 0);
      }
      EXPECT_EQ(source.read(c.cards + 1, &record), iolayer::kShortTail);
      EXPECT_EQ(source.tail_bytes(), c.tail);
      EXPECT_EQ(source.fault().kind, Fault::Kind::kCutShort);
      EXPECT_EQ(source.fault().card, c.cards + 1);
      EXPECT_EQ(source.fault().column, c.column);
      EXPECT_EQ(layout_source::fault_text(source), "card " + std::to_string(c.cards + 1) +
                                                       " column " + std::to_string(c.column) +
                                                       ": card cut short");
      EXPECT_EQ(source.read(c.cards + 1, &record), iolayer::kShortTail);
      EXPECT_EQ(source.read(c.cards + 2, &record), iolayer::kPastEnd);
    }
  }
}

// A line of text that is no card stops the reading there: that card and
// every later one read as kNotACard, and fault() and fault_text() say why.
TEST(LayoutSource, ALineThatIsNoCardReadsAsNotACard) {
  std::string many;
  for (std::int64_t i = 0; i < kBatch + 5; ++i) many += "CARD\n";
  struct Case {
    const char* what;
    std::string text;
    const char* code;
    std::int64_t card;
    Fault::Kind kind;
    const char* fault_text;
  };
  const std::vector<Case> cases = {
      {"a character 029 lacks", "HELLO\nAB{\nMORE\n", "029", 2, Fault::Kind::kNoCharacter,
       "card 2 column 3: no character of 029"},
      {"a character 026c lacks", "HELLO\nAB{\nMORE\n", "026c", 2, Fault::Kind::kNoCharacter,
       "card 2 column 3: no character of 026c"},
      {"bytes that are no UTF-8", "\xff\n", "029", 1, Fault::Kind::kNoCharacter,
       "card 1 column 1: no character of 029"},
      {"a line of 81 characters", "A\n" + std::string(81, 'X') + "\n", "029", 2,
       Fault::Kind::kTooLong, "card 2 column 81: line too long"},
      {"a ~raw value past 12 bits", "~raw 10000\n", "029", 1, Fault::Kind::kBadRaw,
       "card 1 column 1: no octal column value of a ~raw line"},
      {"after the first records in hand", many + "A{\n", "029", kBatch + 6,
       Fault::Kind::kNoCharacter, "card 2054 column 2: no character of 029"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    iolayer::RecordPieces pieces;
    pieces.supply(whole(c.text));
    LayoutSource source(pieces, Layout::kText, *card_code::find(c.code));
    ASSERT_EQ(source.open("cards"), 0);
    const unsigned char* record = nullptr;
    if (c.card > 1) {
      ASSERT_EQ(source.read(c.card - 1, &record), 0);
    }
    EXPECT_EQ(source.read(c.card, &record), iolayer::kNotACard);
    EXPECT_EQ(source.read(c.card + 1, &record), iolayer::kNotACard);
    EXPECT_EQ(source.fault().kind, c.kind);
    EXPECT_EQ(source.fault().card, c.card);
    EXPECT_EQ(layout_source::fault_text(source), c.fault_text);
    EXPECT_EQ(&source.code(), card_code::find(c.code));
  }
}

// identify_file reads the file and says what it is; where the layout that
// fitted first fails late, the cards of the one taken are counted from the
// file read again.
TEST(LayoutSource, IdentifyFileTellsTheLayoutAndItsCards) {
  const std::string deck = hollerith(kLines);
  std::mt19937 random(7);
  std::string noise(4000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Digits zero and blanks are bytes with low bits 0 at every even place,
  // so bin fits the file up to its last card; then ebcdic is taken.
  std::string zeros(40 * 160, '\xF0');
  for (std::size_t i = 0; i < zeros.size(); i += 7) zeros[i] = '\x40';
  zeros.replace(zeros.size() - 160, 4, "\xF1\xF1\xF1\xF1");
  struct Case {
    const char* what;
    std::string file;
    bool card_file;
    Layout layout;
    std::int64_t cards;
    // Openings of the byte source: 2 when the cards of the layout taken
    // were not counted from the start. Text is counted all along; an
    // ebcdic file is taken at first for cbn, whose first card is damage.
    int opens;
  };
  const std::vector<Case> cases = {
      {"bin", deck, true, Layout::kBin, 4, 1},
      {"cbn", in_layout("cbn", deck), true, Layout::kCbn, 4, 1},
      {"ebcdic", in_layout("ebcdic", deck), true, Layout::kEbcdic, 4, 2},
      {"text", "HELLO, WORLD\n\n0123456789\n", true, Layout::kText, 3, 1},
      {"bin until its last card, ebcdic all through", zeros, true, Layout::kEbcdic, 80, 2},
      {"noise", noise, false, Layout::kBin, 0, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("file", c.file);
    iolayer::RecordFile file;
    Counting counting(file);
    identify::Identity id;
    ASSERT_EQ(layout_source::identify_file(counting, path, code029(), &id), 0);
    EXPECT_EQ(id.card_file, c.card_file);
    EXPECT_EQ(counting.opens, c.opens);
    EXPECT_FALSE(file.is_open());
    if (!c.card_file) continue;
    EXPECT_EQ(id.layout, c.layout);
    EXPECT_EQ(id.cards.cards, c.cards);
    EXPECT_EQ(id.uncounted, 0);
    EXPECT_FALSE(id.damaged());
    // The same from records in memory.
    iolayer::RecordPieces pieces;
    pieces.supply(whole(c.file));
    identify::Identity in_memory;
    ASSERT_EQ(layout_source::identify_file(pieces, "cards", code029(), &in_memory), 0);
    EXPECT_EQ(identify::describe(in_memory), identify::describe(id));
  }
  identify::Identity id;
  iolayer::RecordFile file;
  EXPECT_EQ(layout_source::identify_file(file, dir.path() + "/missing", code029(), &id), ENOENT);
  EXPECT_EQ(layout_source::identify_file(file, dir.path(), code029(), &id), EISDIR);
}

// A file's reading settled: a chosen layout is taken as given, unread;
// auto identifies the file; bin is read from the file itself, any other
// layout through a layout source.
TEST(LayoutSource, SettleTakesTheLayoutChosenOrIdentified) {
  const std::string deck = hollerith(kLines);
  TempDir dir;
  const std::string bin = dir.write("deck", deck);
  const std::string cbn = dir.write("cbn", in_layout("cbn", deck));
  const std::string text = dir.write("text", in_layout("text", deck));
  const std::string noise = dir.write("noise", std::string(300, '\x03'));
  const std::string missing = dir.path() + "/missing";
  const auto chosen = [](Layout layout) {
    layout_source::FormatChoice choice;
    choice.layout = layout;
    return choice;
  };
  layout_source::FormatChoice automatic;
  automatic.identify = true;
  struct Case {
    const char* what;
    layout_source::FormatChoice choice;
    std::string path;
    int settled;  // settle's return
    bool card_file;
    Layout layout;
    int opened;  // the source's open
  };
  const std::vector<Case> cases = {
      {"bin chosen", chosen(Layout::kBin), bin, 0, true, Layout::kBin, 0},
      {"cbn chosen", chosen(Layout::kCbn), cbn, 0, true, Layout::kCbn, 0},
      {"text chosen", chosen(Layout::kText), text, 0, true, Layout::kText, 0},
      {"cbn chosen for a missing file", chosen(Layout::kCbn), missing, 0, true, Layout::kCbn,
       ENOENT},
      {"auto, bin", automatic, bin, 0, true, Layout::kBin, 0},
      {"auto, cbn", automatic, cbn, 0, true, Layout::kCbn, 0},
      {"auto, text", automatic, text, 0, true, Layout::kText, 0},
      {"auto, no card file", automatic, noise, 0, false, Layout::kBin, 0},
      {"auto, a missing file", automatic, missing, ENOENT, false, Layout::kBin, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layout_source::FileReading reading;
    ASSERT_EQ(reading.settle(c.choice, c.path, code029()), c.settled);
    if (c.settled != 0) continue;
    EXPECT_EQ(reading.identity().card_file, c.card_file);
    if (!c.card_file) {
      EXPECT_EQ(reading.layout_source(), nullptr);
      continue;
    }
    EXPECT_EQ(reading.identity().layout, c.layout);
    if (c.layout == Layout::kBin) {
      EXPECT_EQ(reading.layout_source(), nullptr);
    } else {
      ASSERT_NE(reading.layout_source(), nullptr);
      EXPECT_EQ(reading.layout_source()->layout(), c.layout);
      EXPECT_EQ(&reading.source(), reading.layout_source());
    }
    iolayer::RecordSource& source = reading.source();
    ASSERT_EQ(source.open(c.path), c.opened);
    if (c.opened != 0) continue;
    for (std::int64_t n = 1; n <= 4; ++n) EXPECT_TRUE(serves(source, n, deck));
    const unsigned char* record = nullptr;
    EXPECT_EQ(source.read(5, &record), iolayer::kPastEnd);
    EXPECT_EQ(source.close(), 0);
  }
}

}  // namespace

// The reading every reader of a card file shares: the same records, damage
// and fault whatever the pieces the file comes in and the room given; a
// read started again at a card boundary counts no damage twice.
#include "cardfile/card_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "deck_views.hpp"
#include "format/deck_format.hpp"
#include "reference_cards.hpp"

namespace {

namespace df = deck_format;
using card_layout::Fault;
using card_layout::Layout;
using card_reading::CardReading;

// The number of Zs runs from 0 to 8 and starts over, so neighbouring text lines differ in length
// and a fixed piece size cuts them at ever-changing places.
std::string hollerith(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i)
    lines.push_back("CARD " + std::to_string(i + 1) + " " +
                    std::string(static_cast<std::size_t>(i % 9), 'Z'));
  std::string deck = reference::hollerith_deck("029", lines);
  // Clears the four low bits of each two-byte word, which carry no rows of the card. Records read
  // back from another layout can then be compared with this deck byte for byte.
  for (std::size_t at = 0; at < deck.size(); at += 2) deck[at] = static_cast<char>(deck[at] & 0xF0);
  return deck;
}

// What one pass over a file leaves behind, gathered so that two passes can be compared field by
// field.
struct Read {
  std::string records;
  card_reading::DamageSeen seen;
  Fault fault;
  std::int64_t cards = 0;
};

// The file read in pieces of `piece` bytes into room for `room` records a call.
Read read(const std::string& file, Layout layout, std::size_t piece, std::int64_t room) {
  CardReading reading(layout, card_code::default_code());
  reading.reset();
  Read out;
  // One buffer serves every call, so the records made must be appended to `out` before the next
  // call overwrites them. Both `piece` and `room` must be at least 1, or the loops would not move
  // on.
  std::vector<unsigned char> records(static_cast<std::size_t>(room) * df::kRecordBytes);
  std::vector<card_layout::Damage> damage(static_cast<std::size_t>(room));
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  std::size_t at = 0;
  while (!reading.done()) {
    const std::size_t n = std::min(piece, file.size() - at);
    // True just for the piece that reaches the end: 6400 bytes in pieces of 1000 give six full
    // pieces, then one of 400 with `last` set.
    const bool last = at + n == file.size();
    for (std::size_t taken = 0;;) {
      std::int64_t made = 0;
      taken += reading.read(bytes + at + taken, n - taken, last, records.data(), room, &made,
                            damage.data());
      out.records.append(reinterpret_cast<const char*>(records.data()),
                         static_cast<std::size_t>(made) * df::kRecordBytes);
      // When the room fills first, `taken` is short of n and the rest of the piece is offered
      // again. On the last piece the calls go on with no bytes left until one makes no record, so
      // that cards still held are not lost.
      if (reading.done() || (taken == n && (!last || made == 0))) break;
    }
    at += n;
    if (last) break;
  }
  out.seen = reading.damage();
  out.fault = reading.fault();
  out.cards = reading.cards();
  return out;
}

// Parity first, then marks, each as columns@card/column of the first one. "1@6/5 0@0/0" is one
// parity error, at card 6 column 5, and no mark.
std::string tallies(const card_reading::DamageSeen& s) {
  return std::to_string(s.parity.columns) + "@" + std::to_string(s.parity.first_record) + "/" +
         std::to_string(s.parity.first_column) + " " + std::to_string(s.mark.columns) + "@" +
         std::to_string(s.mark.first_record) + "/" + std::to_string(s.mark.first_column);
}

TEST(CardReading, ThePiecesAndTheRoomChangeNothing) {
  const std::string deck = hollerith(40);
  std::string damaged = in_layout("cbn", deck);
  // A cbn card is 160 bytes, two a column, so byte 9 is the second half of column 5; one flipped
  // bit upsets its parity.
  damaged[5 * 160 + 9] =
      static_cast<char>(damaged[5 * 160 + 9] ^ 0x01);  // card 6, column 5: parity
  // Byte 100 is the first half of column 51, where bit 7 does not belong: it marks a card's first
  // byte.
  damaged[30 * 160 + 100] = static_cast<char>(damaged[30 * 160 + 100] | 0x80);  // card 31: a mark
  std::string unended = in_layout("text", deck);
  unended.pop_back();
  std::string long_line = in_layout("text", deck);
  // Inserted just after a line end, so the lines around it stay whole; 81 characters is one more
  // than a card holds.
  long_line.insert(long_line.find('\n', 300) + 1, std::string(81, 'X') + "\n");
  const struct {
    const char* what;
    Layout layout;
    std::string file;
  } cases[] = {
      {"cbn with damaged columns", Layout::kCbn, damaged},
      {"cbn cut inside a card", Layout::kCbn, damaged.substr(0, 20 * 160 + 33)},
      {"text, its last line without its end", Layout::kText, unended},
      {"text with a line too long", Layout::kText, long_line},
      {"ebcdic", Layout::kEbcdic, in_layout("ebcdic", deck)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The yardstick: the file in one piece, with room for more cards than any case has.
    const Read whole = read(c.file, c.layout, c.file.size(), 64);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{160}, std::size_t{1000}}) {
      // A piece of 1000 bytes holds six whole cbn cards, so room for 1 or 3 takes several calls a
      // piece.
      for (const std::int64_t room : {std::int64_t{1}, std::int64_t{3}, std::int64_t{64}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", room for " << room);
        const Read got = read(c.file, c.layout, piece, room);
        // Compared inside EXPECT_TRUE so that a failure does not print thousands of raw bytes.
        EXPECT_TRUE(got.records == whole.records);
        EXPECT_EQ(tallies(got.seen), tallies(whole.seen));
        EXPECT_EQ(got.fault.kind, whole.fault.kind);
        EXPECT_EQ(got.fault.card, whole.fault.card);
        EXPECT_EQ(got.cards, whole.cards);
      }
    }
  }
  // What the whole reads found.
  EXPECT_EQ(tallies(read(damaged, Layout::kCbn, 100, 5).seen), "1@6/5 1@31/51");
  EXPECT_EQ(read(unended, Layout::kText, 100, 5).records, deck);
  // Twenty whole cards and 33 bytes of the next, so the fault belongs to card 21.
  const Read cut = read(damaged.substr(0, 20 * 160 + 33), Layout::kCbn, 100, 5);
  EXPECT_EQ(cut.fault.kind, Fault::Kind::kCutShort);
  EXPECT_EQ(cut.fault.card, 21);
  const Read too_long = read(long_line, Layout::kText, 100, 5);
  EXPECT_EQ(too_long.fault.kind, Fault::Kind::kTooLong);
}

// A read started again from a boundary before the damage counts what it
// reads again once; forgetting, it counts afresh.
TEST(CardReading, AReadStartedAgainCountsNoDamageTwice) {
  std::string file = in_layout("cbn", hollerith(12));
  file[7 * 160 + 9] = static_cast<char>(file[7 * 160 + 9] ^ 0x01);  // card 8
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  std::vector<unsigned char> records(12 * df::kRecordBytes);
  std::vector<card_layout::Damage> damage(12);
  CardReading reading(Layout::kCbn, card_code::default_code());
  reading.reset();
  std::int64_t made = 0;
  reading.read(bytes, file.size(), true, records.data(), 12, &made, damage.data());
  ASSERT_EQ(made, 12);
  EXPECT_EQ(tallies(reading.damage()), "1@8/5 0@0/0");
  // Back to the boundary after four cards, byte 640. Card 8 is read a second time, yet the tally
  // must stay at one, and cards() must give 4 + 8 = 12, counted from the start of the file.
  reading.start(4, 4 * 160, nullptr);
  reading.read(bytes + 4 * 160, file.size() - 4 * 160, true, records.data(), 12, &made,
               damage.data());
  EXPECT_EQ(made, 8);
  EXPECT_EQ(reading.cards(), 12);
  EXPECT_EQ(tallies(reading.damage()), "1@8/5 0@0/0");
  // Here the earlier tally is dropped, so card 8 has to be found again, still numbered from the
  // start of the file and not from the restart.
  reading.start(4, 4 * 160, nullptr, true);
  reading.read(bytes + 4 * 160, file.size() - 4 * 160, true, records.data(), 12, &made,
               damage.data());
  EXPECT_EQ(tallies(reading.damage()), "1@8/5 0@0/0");
  EXPECT_TRUE(reading.done());
}

}  // namespace

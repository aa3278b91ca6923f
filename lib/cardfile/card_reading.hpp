// Reading a card file front to back into the deck format's records, as
// every reader of a card file reads it: a LayoutSource (which pulls the
// file's bytes from a record source), the viewer (which is handed them as
// the page reads the File), and a window decoded from its own slice.
//
// The reading is lenient where the layout allows it and strict where it
// cannot go on: cbn columns with even parity or a card mark out of place
// are read as their bytes stand and counted (damage()); a card cut short
// by the file's end, or a line that is no card, ends the cards (fault()).
// convert (convert.hpp) is the strict use of the same reading: it refuses
// the first damaged column. The cards' boundaries are noted into the
// caller's CardPositions while it reads, when it gives one.
//
// A CardReading is an object its caller owns; it allocates nothing, and
// writes its records into the caller's room. Callers may rely on: the
// records and the damage of a file are the same whatever the pieces it is
// handed in, and a read started again at a card boundary counts the damage
// of no card twice.
#ifndef DECK_CARD_READING_HPP
#define DECK_CARD_READING_HPP

#include <cstddef>
#include <cstdint>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/card_positions.hpp"

namespace card_reading {

// Damaged cbn columns of one kind read so far: how many, and the first.
struct Tally {
  std::int64_t columns = 0;
  std::int64_t first_record = 0;
  int first_column = 0;
};
struct DamageSeen {
  Tally parity;  // a byte with even parity
  Tally mark;    // a card mark out of place
};

// Counts the damage of record n into *seen.
void tally(DamageSeen* seen, const card_layout::Damage& damage, std::int64_t record);

class CardReading {
 public:
  CardReading(card_layout::Layout layout, const card_code::CardCode& code);

  // Forgets every read, the damage counted included: the bytes that follow
  // are the file's from its start.
  void reset() { start(0, 0, nullptr, true); }

  // A new read: the bytes that follow are the file's from byte `offset`
  // on, the boundary after card `cards`; its boundaries noted into
  // *positions when given. The damage of the cards an earlier read counted
  // is not counted again (unless `forget`).
  void start(std::int64_t cards, std::int64_t offset, card_positions::CardPositions* positions,
             bool forget = false);

  // Decodes the next `n` bytes of the read at `in` into records at `out`,
  // at most `most` of them (*made tells how many), with each record's
  // damage at damage[i] (room for `most`). `last`: no bytes of the file
  // follow these, so that a last card kept (a last line without its line
  // end) is made, or the file found to end inside a card. Noting
  // positions, a call makes no records past the next boundary the index
  // keeps. Returns how many of the bytes were taken: all of them, unless
  // records filled `most` or the boundary first, or the cards ended.
  std::size_t read(const unsigned char* in, std::size_t n, bool last, unsigned char* out,
                   std::int64_t most, std::int64_t* made, card_layout::Damage* damage);

  // No more cards come: cbn's end-of-file mark, a fault, or the file's end.
  bool done() const { return done_; }
  const card_layout::Fault& fault() const { return decoder_.fault(); }
  // The cards made so far, from the file's start.
  std::int64_t cards() const { return decoder_.cards(); }
  // The bytes of a card kept, not yet whole.
  std::size_t pending() const { return decoder_.pending(); }
  const DamageSeen& damage() const { return seen_; }

 private:
  void take(const card_layout::Damage* damage, std::int64_t made);

  card_layout::Layout layout_;
  const card_code::CardCode* code_;
  card_layout::Decoder decoder_;
  card_positions::CardPositions* positions_ = nullptr;
  std::int64_t offset_ = 0;   // where the next byte handed in stands in the file
  std::int64_t counted_ = 0;  // the cards whose damage is counted
  std::int64_t damaged_ = 0;  // the decoder's damaged cards when the last were counted
  bool done_ = false;
  DamageSeen seen_;
};

}  // namespace card_reading

#endif  // DECK_CARD_READING_HPP

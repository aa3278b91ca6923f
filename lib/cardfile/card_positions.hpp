// Where the cards of a card file begin, so that a slice of the file can be
// decoded on its own from a known card boundary: the index a reader keeps
// while it reads a card file front to back once, to read a window of cards
// far from that read again from the file.
//
// bin, cbn and ebcdic cards are of one size, and card n begins at (n - 1)
// times it: nothing is kept. A text card is a line of any length, and the
// index keeps the byte where card k * kEvery + 1 begins for every k the
// read has reached (8 bytes every kEvery cards: 1 byte a 128 cards), and
// the read's frontier, the card boundary it reached last. Callers may rely
// on: a slice begins at a card boundary, holds every byte of the cards
// asked for, and at most kEvery cards before the first of them and as
// many after the last.
#ifndef DECK_CARD_POSITIONS_HPP
#define DECK_CARD_POSITIONS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cardfile/card_layout.hpp"

namespace card_positions {

// Bytes of a file from `offset` on, `bytes` of them, whose first card is
// card `first` (1-based).
struct Slice {
  std::int64_t offset = 0;
  std::int64_t bytes = 0;
  std::int64_t first = 1;
};

class CardPositions {
 public:
  static constexpr std::int64_t kEvery = 1024;

  // The cards of a file of `size` bytes in `layout`.
  CardPositions(card_layout::Layout layout, std::int64_t size);

  // The read has made `cards` cards, and the next begins at byte `offset`
  // (no byte of it taken yet). Noted when `cards` is a multiple of kEvery;
  // the frontier moves on. requires: cards and offset never decrease.
  void seen(std::int64_t cards, std::int64_t offset);

  // The boundary at or before card n that a read or a slice may start at.
  Slice start_for(std::int64_t n) const;

  // The bytes that hold cards first..last (clamped to the file), from a
  // boundary at or before `first`. requires: last <= the cards seen, for
  // text.
  Slice slice(std::int64_t first, std::int64_t last) const;

  // What the index takes.
  std::size_t bytes() const { return starts_.capacity() * sizeof(std::int64_t); }

 private:
  std::int64_t size_;
  std::int64_t card_bytes_;           // 0 for text
  std::vector<std::int64_t> starts_;  // text: where card k * kEvery + 1 begins
  std::int64_t frontier_cards_ = 0;   // text: cards made by the read
  std::int64_t frontier_offset_ = 0;  // and where the next begins
};

}  // namespace card_positions

#endif  // DECK_CARD_POSITIONS_HPP

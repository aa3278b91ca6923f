/*
 * Works out which bytes of a file to read for a range of cards. Fixed-size cards are found by
 * multiplication. For line layouts, seen() notes offsets as reading advances, and slice() begins
 * at the nearest noted start, which may lie before the first card asked.
 */
#include "cardfile/card_positions.hpp"

#include <algorithm>

namespace card_positions {

CardPositions::CardPositions(card_layout::Layout layout, std::int64_t size)
    : size_(size), card_bytes_(card_layout::card_bytes(layout)), starts_{0} {}

void CardPositions::seen(std::int64_t cards, std::int64_t offset) {
  if (card_bytes_ != 0 || cards < frontier_cards_) return;
  frontier_cards_ = cards;
  frontier_offset_ = offset;
  // Entries are added strictly in turn, so starts_[k] is where card k * kEvery + 1 begins; a
  // multiple passed over stops the growth for good.
  if (cards % kEvery == 0 && cards / kEvery == static_cast<std::int64_t>(starts_.size())) {
    starts_.push_back(offset);
  }
}

Slice CardPositions::start_for(std::int64_t n) const {
  n = std::max<std::int64_t>(n, 1);
  if (card_bytes_ != 0) return {(n - 1) * card_bytes_, 0, n};
  const auto k = std::min((n - 1) / kEvery, static_cast<std::int64_t>(starts_.size()) - 1);
  return {starts_[static_cast<std::size_t>(k)], 0, k * kEvery + 1};
}

Slice CardPositions::slice(std::int64_t first, std::int64_t last) const {
  Slice s = start_for(first);
  if (last < first) return s;
  std::int64_t end = size_;
  if (card_bytes_ != 0) {
    // A fixed layout's cards to the last one asked, the part of a card
    // after the whole ones when it is the last.
    end = std::min(size_, last * card_bytes_);
    // With 160-byte cards in 330 bytes, last = 2 gives 320 >= 320, so the 10 odd bytes are
    // included.
    if (last * card_bytes_ >= size_ - size_ % card_bytes_) end = size_;
  } else {
    const std::int64_t k = (last + kEvery - 1) / kEvery;  // card k * kEvery + 1 follows `last`
    if (k < static_cast<std::int64_t>(starts_.size())) {
      end = starts_[static_cast<std::size_t>(k)];
    } else if (last <= frontier_cards_ && frontier_offset_ > s.offset) {
      end = frontier_offset_;
    }
  }
  s.bytes = std::max<std::int64_t>(0, end - s.offset);
  return s;
}

}  // namespace card_positions

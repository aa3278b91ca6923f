// What a file is, told from its first bytes and its size without reading
// it all: the layouts its head fits, and what its first cards are in a
// layout, for a reader that opens a large file at once (the viewer) and
// for a program that wants a quick word on a file.
//
// The layouts are identify's (identify.hpp), by its rules, judged on the
// head's whole cards (bin and cbn 160 bytes, ebcdic 80) and whole lines
// (text and octal); the rules on the length, on the file's whole size. A head that
// is the whole file is identified whole, damage and all, as deckconvert
// --identify identifies it. What follows the head may still fail a layout
// the head fits: the read that follows finds it.
//
// Callers may rely on: nothing is allocated but the identifier's own
// buffers, and the head is read once.
#ifndef DECK_FILE_HEAD_HPP
#define DECK_FILE_HEAD_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"

namespace file_head {

struct HeadFits {
  // The layouts that fit, by card_layout::kLayouts; the first is taken.
  std::array<bool, card_layout::kLayouts.size()> fits{};
  // For a head that is the whole file and that no layout fits whole: the
  // layout it fits but for its damage, as identify takes it.
  bool damaged = false;
  card_layout::Layout damaged_layout = card_layout::Layout::kBin;
  // The layout taken: the first that fits, or the damaged one.
  bool any() const;
  card_layout::Layout taken() const;
};

// The layouts that the first `n` bytes at `head` of a file of `size`
// bytes fit, a text file read in `code`. requires: n <= size.
HeadFits fits(const unsigned char* head, std::size_t n, std::int64_t size,
              const card_code::CardCode& code);

// What the first cards of a file are, read as a deck reader reads them.
enum class Content {
  kNoCard,     // not one whole card (an empty file, one shorter than a card)
  kDeck,       // column-binary records: a card with both marker bits of column 1 set,
               // or (bin) a record with bits below its column values
  kHollerith,  // cards none of which is column binary: Hollerith cards
};

// The content of the cards that the first `n` bytes at `head` of a file
// of `size` bytes make in `layout` (a text file in `code`).
Content content(card_layout::Layout layout, const card_code::CardCode& code,
                const unsigned char* head, std::size_t n, std::int64_t size);

}  // namespace file_head

#endif  // DECK_FILE_HEAD_HPP

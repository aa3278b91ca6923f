// What a file read as a column-binary deck is instead, when the reading
// found damage: the one line deckprint and deckaudit add after such a run,
// pointing to --hollerith or --format.
//
// An Evidence takes the records a run has read or has in hand, front to
// back, and reads nothing itself: a pipe has no second read. It looks for
// two things, and tells one only when the records leave no doubt:
//   - Hollerith cards: every record's 80 columns are characters of a card
//     code, and some record has a punch (blank cards alone tell nothing);
//     checked on every record given. A column-binary record is no such
//     card: its column 1 (marker bits, checksum bit, sequence number) is
//     no character, unless by rare chance, and then the rest of it is not.
//     That a card passes the marker check tells nothing by itself: 11-0-2
//     to 11-0-9, s to z in 029, carry both marker bits;
//   - cards of another layout (cbn, ebcdic, text, octal): bin does not fit the
//     bytes of the first block given (with the file's last piece after it,
//     when it ends there) and another layout does, as identify tells; the
//     cards of that layout are told too, so that Hollerith cards in it
//     (every card characters of a code) get --hollerith as well. A file of another layout shows it
//     in its first card, so the first block (a chunk of the file, the whole of a small one) is
//     enough.
// Another layout goes before Hollerith cards: words with low bits set are
// no deck's records, whatever their columns make.
//
// An Evidence is an object its caller owns; it allocates when it is made
// and never after. Records it no longer needs cost a test a block.
#ifndef DECK_CARD_HINT_HPP
#define DECK_CARD_HINT_HPP

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cardcode/card_code.hpp"
#include "cardcode/fitting_codes.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/identify.hpp"

namespace card_hint {

struct Hint {
  enum class Kind {
    kNone,
    kHollerith,  // the records are Hollerith cards: --hollerith=CODE
    kLayout,     // the file is cards of `layout`: --format=LAYOUT
  };
  Kind kind = Kind::kNone;
  card_layout::Layout layout = card_layout::Layout::kBin;
  // The codes every card is characters of, by card_code::kNames: always some
  // for kHollerith; for kLayout, its cards are Hollerith cards when any.
  std::array<bool, card_code::kNames.size()> codes{};

  explicit operator bool() const { return kind != Kind::kNone; }
};

class Evidence {
 public:
  Evidence();
  ~Evidence();
  Evidence(const Evidence&) = delete;
  Evidence& operator=(const Evidence&) = delete;

  // The next `count` records (160 bytes each) at `bytes`; the first call's
  // are the block the layouts are looked for in.
  void records(const unsigned char* bytes, std::int64_t count);
  // The n bytes after the last whole record, where the file ends inside a
  // record: looked at for the layouts when they follow the first block.
  void tail(const unsigned char* bytes, std::size_t n);

  // What the records given are, if they leave no doubt. requires: called
  // once, after the last records().
  Hint judge();

 private:
  // The Hollerith cards: whether they may still be, how many records were
  // given, how many are characters of each code, and whether one has a
  // punch.
  bool hollerith_ = true;
  std::int64_t count_ = 0;
  fitting_codes::Counts characters_{};
  bool punched_ = false;
  fitting_codes::CodeFit fit_;
  // The layouts, from the first block and a piece right after it.
  std::unique_ptr<identify::Identifier> layouts_;
  int blocks_ = 0;
};

// The hint as the message gives it after "FILE: ", the same for every
// program: "looks like Hollerith cards (characters of 029, 026f and
// 026c): --hollerith=029 reads it", "looks like cards in the cbn layout:
// --format=cbn reads it", "looks like Hollerith cards in the ebcdic layout
// (characters of 029): --format=ebcdic --hollerith=029 reads it". The
// code named in the option is the first of those listed. requires: hint.
std::string describe(const Hint& hint);

}  // namespace card_hint

#endif  // DECK_CARD_HINT_HPP

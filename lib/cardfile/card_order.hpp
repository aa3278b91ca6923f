// A stage between reading the cards of a file and writing them: deckconvert
// --sort puts them in the order of a sequence field, --renumber writes the
// field anew (sequence_field.hpp). The conversion hands the stage the cards
// as it reads them, and the stage hands on to a Sink the cards to be
// written: at once when it only renumbers, all of them at the end when it
// sorts.
//
// Sorting holds every card, 160 bytes each, in blocks of about 4 MiB (no
// copy as the deck grows), and sorts 4-byte indices by the collation ranks
// of the field, one column at a time from the last (a least significant
// digit radix sort, as card sorters sorted, stable by construction): 9
// bytes a card besides the card, 60 MiB for the 6.7 million cards of 1 GiB.
// Renumbering alone holds one piece of kPiece cards. Callers may rely on:
// cards with equal fields keep their order; a refusal names its card and
// column, and nothing of that card is handed on; no system call.
#ifndef DECK_CARD_ORDER_HPP
#define DECK_CARD_ORDER_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "encode/sequence_field.hpp"

namespace card_order {

// What the stage does: sort by a field, renumber a field, or both (the
// numbers in the sorted order).
struct Plan {
  std::optional<encoder::Field> sort;
  std::optional<encoder::Renumbering> renumber;
  bool any() const { return sort || renumber; }
};

// A card the stage refuses: a column-binary card to sort, a field too
// small for its number.
struct Refusal {
  std::int64_t card = 0;  // 1-based, in the order read
  int column = 0;
  std::string reason;
  explicit operator bool() const { return card != 0; }
};

// Where the stage's cards go: `count` records at `records`, the first of
// them card `first` of the output. Returns false to stop.
class Sink {
 public:
  virtual bool put(const unsigned char* records, std::int64_t count, std::int64_t first) = 0;

 protected:
  Sink() = default;
  ~Sink() = default;
  Sink(const Sink&) = default;
  Sink& operator=(const Sink&) = default;
};

class CardOrder {
 public:
  static constexpr std::int64_t kPiece = 2048;  // cards handed on at a time

  CardOrder(const Plan& plan, const card_code::CardCode& code);
  CardOrder(const CardOrder&) = delete;
  CardOrder& operator=(const CardOrder&) = delete;
  ~CardOrder();

  // The next `count` cards read, at `records`. Returns false when a card
  // is refused (refusal()) or the sink stopped.
  bool take(const unsigned char* records, std::int64_t count, Sink& sink);
  // After the last card: the cards held, in order. Returns as take().
  bool finish(Sink& sink);

  const Refusal& refusal() const { return refusal_; }

 private:
  // Renumbers the cards at `records` (card `sources[j]` + 1 of those read,
  // or the next ones read when sources is nullptr) and hands them on.
  bool hand_on(unsigned char* records, std::int64_t count, const std::uint32_t* sources,
               Sink& sink);
  unsigned char* held(std::uint32_t i) const;
  std::vector<std::uint32_t> sorted() const;

  Plan plan_;
  const card_code::CardCode& code_;
  std::optional<encoder::Renumberer> renumberer_;
  std::unique_ptr<unsigned char[]> piece_;    // kPiece records
  std::unique_ptr<std::uint32_t[]> sources_;  // the cards read that make the piece
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::int64_t read_ = 0;     // cards taken
  std::int64_t written_ = 0;  // cards handed on
  Refusal refusal_;
};

}  // namespace card_order

#endif  // DECK_CARD_ORDER_HPP

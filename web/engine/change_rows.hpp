// A comparison's changes as the viewer lists and marks them: the open deck
// (deck A) against the one compared with it (deck B), from the changes the
// comparison reports (hunks::Changes), in order.
//
// A change removes `removed` cards of A from card `first` on and adds
// `added` cards of B from card `other_first` on (a count may be 0: the
// first card is then the one after the change). Within a change the cards
// pair off in order: a pair is a card changed, a card of A left over is
// removed, one of B left over is added. The comparison's rows are those, in
// deck order, max(removed, added) a change. Between changes the decks hold
// the same cards, one for one.
//
// Callers may rely on: every question is answered by a binary search over
// the changes (no walk over the cards), and the changes are all that is
// kept: 48 bytes a change.
#ifndef DECKVIEW_CHANGE_ROWS_HPP
#define DECKVIEW_CHANGE_ROWS_HPP

#include <cstdint>
#include <vector>

#include "diff/hunks.hpp"
#include "protocol.hpp"

namespace deckview {

class ChangeRows final : public hunks::Changes {
 public:
  // Forgets every change.
  void clear();

  // hunks::Changes: the next change, after those told before.
  void changed(std::int64_t first_a, std::int64_t removed, std::int64_t first_b,
               std::int64_t added) override;

  // How many rows of each kind, the records of A removed or changed, the
  // cards of B added, all rows.
  ChangeCounts counts() const;

  // The rows from the k-th (0-based) on, `count` at most, into *out
  // (cleared first).
  void rows_from(std::int64_t k, std::int64_t count, std::vector<ChangeRow>* out) const;

  // What the comparison does with record n of A.
  RecordChange record(std::int64_t n) const;

  // The records of A that the changes remove or change, in order, into
  // *out (cleared first).
  void changed_records(std::vector<std::int64_t>* out) const;

  // The rows along the overview strip of `records` cards (A's), in
  // `length` = max(1, min(records, 1000)) stretches: three lanes of that
  // many into *out (changed, then removed, then added): how many changes
  // touch each stretch; an added card is where its row stands, after the
  // record before it. Returns `length`.
  std::int32_t buckets(std::int64_t records, std::vector<std::int32_t>* out) const;

 private:
  struct Change {
    std::int64_t first;
    std::int64_t removed;
    std::int64_t other_first;
    std::int64_t added;
    std::int64_t rows_before;  // the rows of the changes before this one
  };

  // The last change whose first card is at or before record n; -1: none.
  std::int64_t change_at(std::int64_t n) const;
  // The cards of B added right after record `after` of A (0: before record 1).
  std::int64_t added_after(std::int64_t after) const;
  // Row i of change c.
  ChangeRow row(const Change& c, std::int64_t i) const;

  std::vector<Change> changes_;
  std::int64_t rows_ = 0;
};

}  // namespace deckview

#endif  // DECKVIEW_CHANGE_ROWS_HPP

/*
 * Stores a comparison's changes as a flat list and answers questions about rows, records and an
 * overview strip from it. changed() appends a change together with the running row total, so
 * lookups can find a row or a record by binary search. Those searches need the changes to arrive
 * in ascending deck order, which nothing here checks. Positions and sums are kept in 64 bits and
 * cut to 32 on the way out.
 */
#include "change_rows.hpp"

#include <algorithm>
#include <climits>

namespace deckview {

namespace {

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t narrow(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void ChangeRows::clear() {
  changes_.clear();
  rows_ = 0;
}

void ChangeRows::changed_records(std::vector<std::int64_t>* out) const {
  out->clear();
  for (const Change& c : changes_) {
    for (std::int64_t j = 0; j < c.removed; ++j) out->push_back(c.first + j);
  }
}

void ChangeRows::changed(std::int64_t first_a, std::int64_t removed, std::int64_t first_b,
                         std::int64_t added) {
  // rows_ still excludes this change here, so it is stored as rows_before; adding first would
  // shift its rows.
  changes_.push_back({first_a, removed, first_b, added, rows_});
  rows_ += std::max(removed, added);
}

ChangeCounts ChangeRows::counts() const {
  ChangeCounts out{};
  std::int64_t changed = 0;
  std::int64_t removed = 0;
  std::int64_t added = 0;
  std::int64_t different = 0;
  std::int64_t only_other = 0;
  for (const Change& c : changes_) {
    changed += std::min(c.removed, c.added);
    removed += std::max<std::int64_t>(0, c.removed - c.added);
    added += std::max<std::int64_t>(0, c.added - c.removed);
    // These two overlap the sums above, as paired cards count in both: 3 removed and 5 added give
    // changed 3, removed 0, added 2, different 3, only_other 5.
    different += c.removed;
    only_other += c.added;
  }
  out.changed = narrow(changed);
  out.removed = narrow(removed);
  out.added = narrow(added);
  out.different = narrow(different);
  out.only_other = narrow(only_other);
  // The low half may come out negative; read it as unsigned when joining the halves.
  out.rows_low = static_cast<std::int32_t>(rows_ & 0xFFFFFFFF);
  out.rows_high = static_cast<std::int32_t>(rows_ >> 32);
  return out;
}

std::int64_t ChangeRows::change_at(std::int64_t n) const {
  const auto after = std::upper_bound(changes_.begin(), changes_.end(), n,
                                      [](std::int64_t r, const Change& c) { return r < c.first; });
  return (after - changes_.begin()) - 1;
}

ChangeRow ChangeRows::row(const Change& c, std::int64_t i) const {
  if (i < std::min(c.removed, c.added)) {
    return {kChangeChanged, narrow(c.first + i), narrow(c.other_first + i), 0};
  }
  if (i < c.removed) return {kChangeRemoved, narrow(c.first + i), 0, 0};
  // The last value is the record of A the added card stands after: 4 for a pure insertion at first
  // 5, 0 ahead of record 1.
  return {kChangeAdded, 0, narrow(c.other_first + i), narrow(c.first + c.removed - 1)};
}

void ChangeRows::rows_from(std::int64_t k, std::int64_t count, std::vector<ChangeRow>* out) const {
  out->clear();
  if (k < 0 || count <= 0) return;
  // The first change whose rows reach past row k.
  auto at =
      std::upper_bound(changes_.begin(), changes_.end(), k, [](std::int64_t r, const Change& c) {
        return r < c.rows_before + std::max(c.removed, c.added);
      });
  for (; at != changes_.end() && static_cast<std::int64_t>(out->size()) < count; ++at) {
    const std::int64_t length = std::max(at->removed, at->added);
    // Only the first change visited can start partway in; for later ones k - rows_before is
    // negative and becomes 0.
    for (std::int64_t i = std::max<std::int64_t>(0, k - at->rows_before);
         i < length && static_cast<std::int64_t>(out->size()) < count; ++i) {
      out->push_back(row(*at, i));
    }
  }
}

std::int64_t ChangeRows::added_after(std::int64_t after) const {
  // Searches from after + 1 because a pure insertion has its first there: 2 cards inserted at
  // first 5 are found for after 4, since 5 + 0 - 1 is 4.
  const std::int64_t k = change_at(after + 1);
  if (k < 0) return 0;
  const Change& c = changes_[static_cast<std::size_t>(k)];
  return c.first + c.removed - 1 == after ? std::max<std::int64_t>(0, c.added - c.removed) : 0;
}

RecordChange ChangeRows::record(std::int64_t n) const {
  RecordChange out{};
  out.added_after = narrow(added_after(n));
  out.added_before = n == 1 ? narrow(added_after(0)) : 0;
  const std::int64_t k = change_at(n);
  if (k < 0) {
    out.kind = kChangeSame;
    // Ahead of the first change both decks still run in step, so the numbers agree.
    out.partner = narrow(n);
    return out;
  }
  const Change& c = changes_[static_cast<std::size_t>(k)];
  const std::int64_t i = n - c.first;
  if (i < c.removed) {
    out.kind = i < c.added ? kChangeChanged : kChangeRemoved;
    out.index = narrow(c.rows_before + i);
    out.different = 1;
    out.partner = i < c.added ? narrow(c.other_first + i) : 0;
    return out;
  }
  // Past the change: the cards that follow it pair off one for one.
  out.kind = kChangeSame;
  out.index = narrow(c.rows_before + std::max(c.removed, c.added));
  // With first 10, removed 2, other_first 10 and added 5, record 14 has i = 4 and pairs with 10 +
  // 5 + 2 = 17.
  out.partner = narrow(c.other_first + c.added + (i - c.removed));
  return out;
}

std::int32_t ChangeRows::buckets(std::int64_t records, std::vector<std::int32_t>* out) const {
  const std::int64_t length = std::max<std::int64_t>(1, std::min<std::int64_t>(records, 1000));
  out->assign(static_cast<std::size_t>(3 * length), 0);
  std::int32_t* changed = out->data();
  std::int32_t* removed = changed + length;
  std::int32_t* added = removed + length;
  // Maps a 1-based record to its stretch: of 5000 records, record 6 falls in 5 * 1000 / 5000 = 1.
  // Record 0, meaning before the first card, goes to stretch 0.
  const auto at = [length, records](std::int64_t n) {
    return std::min(length - 1, (std::max<std::int64_t>(1, n) - 1) * length /
                                    std::max<std::int64_t>(1, records));
  };
  const auto mark = [&at](std::int32_t* lane, std::int64_t lo, std::int64_t hi) {
    // An empty range must stop here, as both ends can round to the same stretch and would be
    // counted.
    if (hi < lo) return;
    for (std::int64_t k = at(lo); k <= at(hi); ++k) ++lane[k];
  };
  for (const Change& c : changes_) {
    const std::int64_t paired = std::min(c.removed, c.added);
    mark(changed, c.first, c.first + paired - 1);
    mark(removed, c.first + paired, c.first + c.removed - 1);
    if (c.added > c.removed) ++added[at(c.first + c.removed - 1)];
  }
  return static_cast<std::int32_t>(length);
}

}  // namespace deckview

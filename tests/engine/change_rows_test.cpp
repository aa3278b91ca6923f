// deckview's comparison rows against a reference that walks the two decks
// card by card: every row, every record's change, index and partner, and
// the strip's lanes, on hand-made changes at the decks' edges and on random
// ones.
#include "change_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using deckview::ChangeRow;
using deckview::ChangeRows;
using deckview::RecordChange;

// One change between deck A and the other deck: `removed` cards of A from record `first` on stand
// against `added` cards of the other from `other_first` on, all numbered from 1. With `removed` 0
// the added cards go before record `first`: {4, 0, 4, 3} on a deck of 3 adds three cards after the
// last.
struct Block {
  std::int64_t first, removed, other_first, added;
};

// The two decks walked card by card: what each record of A is, and the rows.
struct Walk {
  std::vector<ChangeRow> rows;
  std::vector<RecordChange> records;  // [n], n 1..a_cards
  std::int64_t changed = 0, removed = 0, added = 0, only_other = 0, different = 0;
};

// Keeps a cursor in each deck, a and b, at the next card not yet walked. Cards between blocks
// advance both by one; a block advances them by its own two counts.
Walk walk(const std::vector<Block>& blocks, std::int64_t a_cards) {
  Walk w;
  // Slot 0 stands for the place before the first record, so that cards added there have somewhere
  // to be counted.
  w.records.assign(static_cast<std::size_t>(a_cards + 2), RecordChange{});
  std::vector<std::int64_t> added_after(static_cast<std::size_t>(a_cards + 2), 0);
  std::int64_t a = 1;
  std::int64_t b = 1;
  const auto same_until = [&](std::int64_t end) {
    for (; a < end; ++a, ++b) {
      RecordChange& r = w.records[static_cast<std::size_t>(a)];
      r.kind = deckview::kChangeSame;
      // A card that is alike gets no row of its own; its index is the number of rows before it,
      // which is where the next change's rows start.
      r.index = static_cast<std::int32_t>(w.rows.size());
      r.partner = static_cast<std::int32_t>(b);
    }
  };
  for (const Block& k : blocks) {
    same_until(k.first);
    // Checks the test's own data: the alike cards before a block must bring b exactly to the
    // block's first card.
    EXPECT_EQ(b, k.other_first) << "the blocks do not pair the cards between them";
    // Cards are paired from the top of the block and the surplus of the longer side follows. {2,
    // 4, 2, 1} gives record 2 changed against card 2, then records 3, 4 and 5 removed.
    for (std::int64_t i = 0; i < std::max(k.removed, k.added); ++i) {
      const auto index = static_cast<std::int32_t>(w.rows.size());
      if (i < k.removed && i < k.added) {
        w.rows.push_back({deckview::kChangeChanged, static_cast<std::int32_t>(a + i),
                          static_cast<std::int32_t>(b + i), 0});
        w.records[static_cast<std::size_t>(a + i)] = {
            deckview::kChangeChanged, 0, 0, index, 1, static_cast<std::int32_t>(b + i)};
        ++w.changed;
      } else if (i < k.removed) {
        w.rows.push_back({deckview::kChangeRemoved, static_cast<std::int32_t>(a + i), 0, 0});
        w.records[static_cast<std::size_t>(a + i)] = {deckview::kChangeRemoved, 0, 0, index, 1, 0};
        ++w.removed;
      } else {
        // An added card names the last record of A before it. For {2, 1, 2, 4} the three surplus
        // cards all stand after record 2; for {1, 0, 1, 2} that record is 0.
        w.rows.push_back({deckview::kChangeAdded, 0, static_cast<std::int32_t>(b + i),
                          static_cast<std::int32_t>(a + k.removed - 1)});
        ++w.added;
        ++added_after[static_cast<std::size_t>(a + k.removed - 1)];
      }
    }
    // These totals take the paired cards too, so `different` is changed plus removed and
    // `only_other` is changed plus added.
    w.different += k.removed;
    w.only_other += k.added;
    a += k.removed;
    b += k.added;
  }
  same_until(a_cards + 1);
  for (std::int64_t n = 1; n <= a_cards; ++n) {
    RecordChange& r = w.records[static_cast<std::size_t>(n)];
    r.added_after = static_cast<std::int32_t>(added_after[static_cast<std::size_t>(n)]);
    // Cards added before the whole deck have no record to follow, so record 1 carries their count.
    if (n == 1) r.added_before = static_cast<std::int32_t>(added_after[0]);
  }
  return w;
}

// The strip's lanes: for each stretch, how many changes have a card of the
// kind in it (an added card stands after the record before it).
std::vector<std::int32_t> lanes(const std::vector<Block>& blocks, std::int64_t records) {
  const std::int64_t length = std::max<std::int64_t>(1, std::min<std::int64_t>(records, 1000));
  // The stretch of record n, with 0 taken as record 1 and numbers past the end put in the last
  // stretch. With 1500 records and 1000 stretches, records 1 and 2 share stretch 0 and record 3 is
  // in stretch 1.
  const auto at = [&](std::int64_t n) {
    return std::min(length - 1, (std::max<std::int64_t>(n, 1) - 1) * length / records);
  };
  // The three lanes lie end to end: changed, removed, then added.
  std::vector<std::int32_t> out(static_cast<std::size_t>(3 * length), 0);
  for (const Block& k : blocks) {
    // Sets, so that a change with several cards in one stretch counts there once.
    std::set<std::int64_t> changed;
    std::set<std::int64_t> removed;
    for (std::int64_t i = 0; i < k.removed; ++i) {
      (i < k.added ? changed : removed).insert(at(k.first + i));
    }
    for (const std::int64_t s : changed) ++out[static_cast<std::size_t>(s)];
    for (const std::int64_t s : removed) ++out[static_cast<std::size_t>(length + s)];
    if (k.added > k.removed)
      ++out[static_cast<std::size_t>(2 * length + at(k.first + k.removed - 1))];
  }
  return out;
}

// Rows and records are compared as text, so a mismatch prints every field.
std::string show(const ChangeRow& r) {
  return std::to_string(r.kind) + " " + std::to_string(r.n) + " " + std::to_string(r.other) + " " +
         std::to_string(r.after);
}

std::string show(const RecordChange& r) {
  return std::to_string(r.kind) + " +" + std::to_string(r.added_after) + " +<" +
         std::to_string(r.added_before) + " @" + std::to_string(r.index) + " d" +
         std::to_string(r.different) + " p" + std::to_string(r.partner);
}

void expect_matches(const std::vector<Block>& blocks, std::int64_t a_cards) {
  ChangeRows rows;
  for (const Block& k : blocks) rows.changed(k.first, k.removed, k.other_first, k.added);
  const Walk w = walk(blocks, a_cards);

  const deckview::ChangeCounts counts = rows.counts();
  EXPECT_EQ(counts.changed, w.changed);
  EXPECT_EQ(counts.removed, w.removed);
  EXPECT_EQ(counts.added, w.added);
  EXPECT_EQ(counts.different, w.different);
  EXPECT_EQ(counts.only_other, w.only_other);
  EXPECT_EQ(counts.rows_low, static_cast<std::int32_t>(w.rows.size()));
  EXPECT_EQ(counts.rows_high, 0);

  // Every window of rows, at every start, of a few lengths.
  std::vector<ChangeRow> got;
  const auto total = static_cast<std::int64_t>(w.rows.size());
  // Starts at and just past the end are asked for too and must give no rows. `got` is reused, so
  // each call has to replace what the last one left.
  for (std::int64_t k = 0; k <= total + 1; ++k) {
    for (const std::int64_t count : {std::int64_t{1}, std::int64_t{3}, total + 1}) {
      rows.rows_from(k, count, &got);
      const std::int64_t want = std::max<std::int64_t>(0, std::min(count, total - k));
      ASSERT_EQ(static_cast<std::int64_t>(got.size()), want) << "rows from " << k << ", " << count;
      for (std::int64_t i = 0; i < want; ++i) {
        EXPECT_EQ(show(got[static_cast<std::size_t>(i)]),
                  show(w.rows[static_cast<std::size_t>(k + i)]))
            << "row " << k + i;
      }
    }
  }
  for (std::int64_t n = 1; n <= a_cards; ++n) {
    EXPECT_EQ(show(rows.record(n)), show(w.records[static_cast<std::size_t>(n)])) << "record " << n;
  }
  // 3 can be fewer than the deck has, which folds later changes into the last stretch; 1500 makes
  // records share stretches. The floor of 1 is for random decks without cards, where lanes() would
  // divide by zero.
  for (const std::int64_t records : {a_cards, std::int64_t{3}, std::int64_t{1500}}) {
    std::vector<std::int32_t> strip;
    const std::int32_t length = rows.buckets(std::max<std::int64_t>(records, 1), &strip);
    EXPECT_EQ(static_cast<std::size_t>(3 * length), strip.size());
    EXPECT_EQ(strip, lanes(blocks, std::max<std::int64_t>(records, 1))) << records << " records";
  }
}

TEST(ChangeRows, HandMadeChanges) {
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    std::int64_t a_cards;
  };
  const Case cases[] = {
      {"no change", {}, 5},
      {"one card changed", {{3, 1, 3, 1}}, 5},
      {"the first card removed", {{1, 1, 1, 0}}, 4},
      {"cards added before the first", {{1, 0, 1, 2}}, 3},
      {"cards added after the last", {{4, 0, 4, 3}}, 3},
      {"the last cards removed", {{3, 2, 3, 0}}, 4},
      {"more removed than added", {{2, 4, 2, 1}}, 8},
      {"more added than removed", {{2, 1, 2, 4}}, 8},
      {"every kind, spread",
       {{1, 0, 1, 1}, {3, 2, 4, 2}, {7, 1, 8, 0}, {9, 0, 9, 2}, {12, 2, 14, 5}},
       13},
      {"every card of A replaced", {{1, 3, 1, 6}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_matches(c.blocks, c.a_cards);
  }
}

// Random changes with at least one card alike between them, as a
// comparison without context reports them.
TEST(ChangeRows, RandomChanges) {
  // The seed is fixed, so every run tests the same 300 decks.
  std::mt19937 random(20270104);
  for (int round = 0; round < 300; ++round) {
    std::vector<Block> blocks;
    std::int64_t a = 1;
    std::int64_t b = 1;
    const int changes = static_cast<int>(random() % 8);
    for (int k = 0; k < changes; ++k) {
      // The gap may be 0 only before the first change; later ones are at least 1, so that two
      // blocks never touch.
      const auto gap = static_cast<std::int64_t>(random() % 4) + (k == 0 ? 0 : 1);
      a += gap;
      b += gap;
      auto removed = static_cast<std::int64_t>(random() % 5);
      // A change that removes nothing adds at least one card, so no block is empty.
      const auto added = static_cast<std::int64_t>(random() % 5) + (removed == 0 ? 1 : 0);
      blocks.push_back({a, removed, b, added});
      a += removed;
      b += added;
    }
    // Leaves 0 to 2 alike cards after the last change.
    const std::int64_t a_cards = a - 1 + static_cast<std::int64_t>(random() % 3);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_matches(blocks, a_cards);
  }
}

TEST(ChangeRows, ClearForgetsTheChanges) {
  ChangeRows rows;
  rows.changed(2, 1, 2, 3);
  rows.clear();
  std::vector<ChangeRow> got;
  rows.rows_from(0, 10, &got);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(rows.counts().rows_low, 0);
  // Record 2 was changed before; now it is alike again, paired with card 2 and with no rows before
  // it.
  EXPECT_EQ(show(rows.record(2)), show(RecordChange{deckview::kChangeSame, 0, 0, 0, 0, 2}));
}

}  // namespace

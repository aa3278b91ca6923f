// The ranges of --cards: what each keeps, looked up from any card on, and
// the ranges that are none.
#include "cardfile/card_ranges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using card_ranges::kToTheEnd;
using card_ranges::Ranges;

// The cards of 1..n that the ranges keep, by next_kept() and run_end().
std::vector<std::int64_t> kept(const Ranges& r, std::int64_t n) {
  std::vector<std::int64_t> cards;
  // Each pass jumps to the next kept card and then past its run, so overlapping ranges that gave a
  // card twice would show as a duplicate here. For "2-4,3-6" the result has to be 2 to 6, each
  // once.
  for (std::int64_t at = 1; at <= n;) {
    const std::int64_t first = r.next_kept(at);
    // 0 means that no card from `at` on is kept; a first card past n, as 100 for "100-200" with n
    // = 12, ends the walk too.
    if (first == 0 || first > n) break;
    // An open range's run ends at kToTheEnd, the largest 64-bit value: without the cut to n the
    // loop would push cards nearly forever, and last + 1 would overflow.
    const std::int64_t last = std::min(r.run_end(first), n);
    for (std::int64_t c = first; c <= last; ++c) cards.push_back(c);
    at = last + 1;
  }
  return cards;
}

TEST(CardRanges, EachKeepsItsCardsOnceInOrder) {
  const struct {
    std::string text;
    std::vector<std::int64_t> cards;  // of cards 1 to 12
    std::int64_t last;                // the last card kept, kToTheEnd when it runs on
  } cases[] = {
      {"3-5", {3, 4, 5}, 5},
      {"7", {7}, 7},
      {"10-", {10, 11, 12}, kToTheEnd},
      {"-3", {1, 2, 3}, 3},
      {"1-1", {1}, 1},
      {"11-12,1", {1, 11, 12}, 12},
      {"2-4,3-6", {2, 3, 4, 5, 6}, 6},
      {"5-6,1-2,3-4", {1, 2, 3, 4, 5, 6}, 6},
      {"9-,2,10-11", {2, 9, 10, 11, 12}, kToTheEnd},
      {"100-200", {}, 200},
      {"12-13", {12}, 13},
      {"1-9223372036854775806", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, kToTheEnd - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ranges r;
    std::string error;
    ASSERT_TRUE(Ranges::parse(c.text, &r, &error)) << error;
    EXPECT_FALSE(r.all());
    EXPECT_EQ(kept(r, 12), c.cards);
    // Past the last card kept nothing is kept.
    if (c.last != kToTheEnd) {
      // Looked up from the last card itself, so it holds for ranges beyond the 12 cards too:
      // "100-200" gives 0 from 201 and a run end of 200 from 200.
      EXPECT_EQ(r.next_kept(c.last + 1), 0);
      EXPECT_EQ(r.run_end(r.next_kept(c.last)), c.last);
    } else {
      // Open ranges have no card after the last to ask for, as kToTheEnd + 1 would overflow.
      EXPECT_EQ(r.run_end(r.next_kept(kToTheEnd - 1)), kToTheEnd);
    }
  }
  EXPECT_TRUE(Ranges().all());
  EXPECT_EQ(Ranges().next_kept(5), 5);
}

TEST(CardRanges, RangesThatAreNoneAreRefused) {
  const std::string kExamples = " (such as 10-20, 100-, -5 or 1,7-9)";
  // The message quotes only the piece between commas that failed, so "3," reports an empty one.
  // 9223372036854775807 is refused because it equals kToTheEnd; one less is the highest bound
  // accepted above.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "not a range of cards: ''" + kExamples},
      {"3,", "not a range of cards: ''" + kExamples},
      {"-", "not a range of cards: '-'" + kExamples},
      {"1--2", "not a range of cards: '1--2'" + kExamples},
      {"a", "not a range of cards: 'a'" + kExamples},
      {"+3", "not a range of cards: '+3'" + kExamples},
      {" 3", "not a range of cards: ' 3'" + kExamples},
      {"9223372036854775807", "not a range of cards: '9223372036854775807'" + kExamples},
      {"1-\x1b", "not a range of cards: '1-\\033'" + kExamples},
      {"0", "cards count from 1: '0'"},
      {"0-", "cards count from 1: '0-'"},
      {"5-3", "the range ends before it begins: '5-3'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ranges r;
    std::string error;
    EXPECT_FALSE(Ranges::parse(c.text, &r, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace

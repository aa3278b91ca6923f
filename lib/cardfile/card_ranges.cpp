/*
 * Turns the text of a card list into sorted, separate runs and answers lookups on them. parse
 * splits at commas, checks each item, then sorts and merges the runs. Both lookups rest on that
 * order: they binary-search for the first run whose last card is not before the card asked about.
 * With no runs, every card counts as kept.
 */
#include "cardfile/card_ranges.hpp"

#include <algorithm>

#include "iolayer/arguments.hpp"

namespace card_ranges {

namespace {

constexpr std::string_view kExamples = " (such as 10-20, 100-, -5 or 1,7-9)";

// A card number: decimal digits, at most kToTheEnd - 1; -1 when it is none.
std::int64_t number(std::string_view digits) {
  if (digits.empty()) return -1;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    // Tested before multiplying, so value never overflows. The largest number accepted is
    // kToTheEnd - 1, which leaves kToTheEnd itself to mean only an open end.
    if (value > (kToTheEnd - 1 - (c - '0')) / 10) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string quoted(std::string_view text) {
  return "'" + iolayer::visible(text) + "'";
}

}  // namespace

bool Ranges::parse(std::string_view text, Ranges* ranges, std::string* error) {
  std::vector<Range> runs;
  for (std::size_t at = 0;;) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    Range r;
    if (dash == std::string_view::npos) {
      r.first = r.last = number(item);
    } else if (item.size() == 1) {
      r.first = -1;  // "-" alone names no card
    } else {
      // A side left out keeps Range's default: "-5" becomes 1 to 5, "100-" becomes 100 to
      // kToTheEnd. Only the first dash splits, so "1-2-3" fails on "2-3".
      if (dash > 0) r.first = number(item.substr(0, dash));
      if (dash + 1 < item.size()) r.last = number(item.substr(dash + 1));
    }
    if (r.first < 0 || r.last < 0) {
      *error = "not a range of cards: " + quoted(item) + std::string(kExamples);
      return false;
    }
    if (r.first == 0 || r.last == 0) {
      *error = "cards count from 1: " + quoted(item);
      return false;
    }
    if (r.last < r.first) {
      *error = "the range ends before it begins: " + quoted(item);
      return false;
    }
    runs.push_back(r);
    if (comma == text.size()) break;
    at = comma + 1;
  }
  // In order and merged, so that a card is looked up in one search.
  std::sort(runs.begin(), runs.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  // Reached only when every item passed, so a failed parse leaves *ranges as it was.
  std::vector<Range>& out = ranges->runs_;
  out.clear();
  for (const Range& r : runs) {
    if (!out.empty()) {
      Range& before = out.back();
      // The open end is tested first because kToTheEnd + 1 would overflow. Touching runs join too:
      // 1-5 and 6-9 become 1-9, while 1-5 and 7 stay apart.
      if (before.last == kToTheEnd || r.first <= before.last + 1) {
        before.last = std::max(before.last, r.last);
        continue;
      }
    }
    out.push_back(r);
  }
  return true;
}

std::int64_t Ranges::next_kept(std::int64_t n) const {
  if (runs_.empty()) return n;
  // The first run that ends at n or after it.
  const auto run =
      std::lower_bound(runs_.begin(), runs_.end(), n,
                       [](const Range& r, std::int64_t card) { return r.last < card; });
  if (run == runs_.end()) return 0;
  // With runs 1-3 and 7-9, card 2 gives 2, card 5 gives 7 and card 10 gives 0.
  return std::max(n, run->first);
}

std::int64_t Ranges::run_end(std::int64_t n) const {
  if (runs_.empty()) return kToTheEnd;
  const auto run =
      std::lower_bound(runs_.begin(), runs_.end(), n,
                       [](const Range& r, std::int64_t card) { return r.last < card; });
  return run == runs_.end() ? 0 : run->last;
}

}  // namespace card_ranges

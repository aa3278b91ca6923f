// The cards a conversion keeps: ranges of card numbers, counted from 1, as
// deckconvert --cards=RANGE names them ("10-20", "100-", "-5", "7", several
// separated by commas).
//
// Ranges is a set, as cut(1) takes its list: the cards kept are written in
// their order in the file, each once, however the ranges are ordered or
// overlap. It is parsed once, from the command line; asking it allocates
// nothing. An empty Ranges keeps every card.
#ifndef DECK_CARD_RANGES_HPP
#define DECK_CARD_RANGES_HPP

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace card_ranges {

// The last card of a range that runs to the end ("100-").
inline constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();

struct Range {
  std::int64_t first = 1;
  std::int64_t last = kToTheEnd;  // inclusive
};

class Ranges {
 public:
  // Reads `text` into *ranges. False, with *error the reason as the option's
  // message gives it after "option --cards: ", for an empty range, a
  // number that is not a card's (0, or past 2^63 - 1), or a range whose
  // last card comes before its first.
  static bool parse(std::string_view text, Ranges* ranges, std::string* error);

  // Whether every card is kept (no ranges were given).
  bool all() const { return runs_.empty(); }
  // The first card kept from card n on, or 0 when no card from n on is.
  // requires: n >= 1.
  std::int64_t next_kept(std::int64_t n) const;
  // The last card of the run of kept cards that card n is in (kToTheEnd
  // for a run to the end). requires: n is kept.
  std::int64_t run_end(std::int64_t n) const;

 private:
  std::vector<Range> runs_;  // in order, apart: neither overlaps nor touches the next
};

}  // namespace card_ranges

#endif  // DECK_CARD_RANGES_HPP

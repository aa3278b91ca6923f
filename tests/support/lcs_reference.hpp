// The length of a longest common subsequence of two runs of lines, by the
// plain quadratic dynamic programme: the reference that the aligner's
// minimal edits are held to (removed + added = n + m - 2 * lcs).
//
// Header-only, so that the fuzz targets use it as the tests do. Two rows of
// n + 1 counts: for the small runs it is meant for, time n * m.
#ifndef DECK_TESTS_LCS_REFERENCE_HPP
#define DECK_TESTS_LCS_REFERENCE_HPP

#include <algorithm>
#include <cstdint>
#include <vector>

// same(i, j): whether line i of the first run equals line j of the second.
template <typename Same>
std::int64_t lcs_length(std::int64_t n, std::int64_t m, const Same& same) {
  std::vector<std::int64_t> previous(static_cast<std::size_t>(m + 1), 0);
  std::vector<std::int64_t> current(static_cast<std::size_t>(m + 1), 0);
  for (std::int64_t i = 1; i <= n; ++i) {
    for (std::int64_t j = 1; j <= m; ++j) {
      const auto k = static_cast<std::size_t>(j);
      current[k] = same(i - 1, j - 1) ? previous[k - 1] + 1 : std::max(previous[k], current[k - 1]);
    }
    std::swap(previous, current);
  }
  return previous[static_cast<std::size_t>(m)];
}

#endif  // DECK_TESTS_LCS_REFERENCE_HPP

#include "diff/alignment.hpp"

#include <algorithm>

namespace alignment {

void Aligner::align(const Lines& lines, std::int64_t n, std::int64_t m) {
  lines_ = &lines;
  removed_.assign(static_cast<std::size_t>(n), 0);
  added_.assign(static_cast<std::size_t>(m), 0);
  const auto diagonals = static_cast<std::size_t>(n + m + 4);
  if (forward_.size() < diagonals) {
    forward_.resize(diagonals);
    backward_.resize(diagonals);
  }
  compare(0, n, 0, m);
}

// Aligns lines [x0, x1) with [y0, y1): common ends first, then a split at
// the middle snake of a shortest edit, each half on its own.
void Aligner::compare(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
  for (;;) {
    while (x0 < x1 && y0 < y1 && lines_->same(x0, y0)) ++x0, ++y0;
    while (x0 < x1 && y0 < y1 && lines_->same(x1 - 1, y1 - 1)) --x1, --y1;
    if (x0 == x1 || y0 == y1) {
      for (std::int64_t x = x0; x < x1; ++x) removed_[static_cast<std::size_t>(x)] = 1;
      for (std::int64_t y = y0; y < y1; ++y) added_[static_cast<std::size_t>(y)] = 1;
      return;
    }
    Split split{};
    if (!middle(x0, x1, y0, y1, &split)) {
      // Cannot happen for runs whose ends differ; remove and add them whole.
      for (std::int64_t x = x0; x < x1; ++x) removed_[static_cast<std::size_t>(x)] = 1;
      for (std::int64_t y = y0; y < y1; ++y) added_[static_cast<std::size_t>(y)] = 1;
      return;
    }
    // The smaller half by recursion, the other by the loop: the depth of the
    // recursion stays logarithmic.
    if (split.x - x0 + split.y - y0 < x1 - split.x + y1 - split.y) {
      compare(x0, split.x, y0, split.y);
      x0 = split.x;
      y0 = split.y;
    } else {
      compare(split.x, x1, split.y, y1);
      x1 = split.x;
      y1 = split.y;
    }
  }
}

// One sub-problem of the middle-snake search: lines [x0, x1) against
// [y0, y1), diagonal k holding the points with x - y = k relative to
// (x0, y0). Forward paths run from the start, backward paths from the end,
// counted in reversed coordinates.
struct Aligner::Search {
  const Lines& lines;
  std::int64_t x0, x1, y0, y1;
  std::int64_t n, m, offset, size, delta;
  bool odd;
  std::int64_t* fv;  // furthest x of a forward path on each diagonal
  std::int64_t* bv;  // furthest (reversed) x of a backward path
  // Diagonals that ran off the grid are left out of later rounds.
  std::int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;

  // Round d of the forward paths; true with *split where they meet the
  // backward paths of round d - 1.
  bool forward(std::int64_t d, Split* split) {
    for (std::int64_t k = -d + k1start; k <= d - k1end; k += 2) {
      const std::int64_t i = offset + k;
      std::int64_t x = (k == -d || (k != d && fv[i - 1] < fv[i + 1])) ? fv[i + 1] : fv[i - 1] + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && lines.same(x0 + x, y0 + y)) ++x, ++y;
      fv[i] = x;
      if (x > n) {
        k1end += 2;
      } else if (y > m) {
        k1start += 2;
      } else if (odd) {
        const std::int64_t j = offset + delta - k;
        if (j >= 0 && j < size && bv[j] != -1 && x >= n - bv[j]) {
          *split = {x0 + x, y0 + y};
          return true;
        }
      }
    }
    return false;
  }

  // Round d of the backward paths; true with *split where they meet the
  // forward paths of round d.
  bool backward(std::int64_t d, Split* split) {
    for (std::int64_t k = -d + k2start; k <= d - k2end; k += 2) {
      const std::int64_t i = offset + k;
      std::int64_t x = (k == -d || (k != d && bv[i - 1] < bv[i + 1])) ? bv[i + 1] : bv[i - 1] + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && lines.same(x1 - x - 1, y1 - y - 1)) ++x, ++y;
      bv[i] = x;
      if (x > n) {
        k2end += 2;
      } else if (y > m) {
        k2start += 2;
      } else if (!odd) {
        const std::int64_t j = offset + delta - k;
        if (j >= 0 && j < size && fv[j] != -1 && fv[j] >= n - x) {
          *split = {x0 + fv[j], y0 + offset + fv[j] - j};
          return true;
        }
      }
    }
    return false;
  }
};

// Finds a point of a shortest edit from (x0, y0) to (x1, y1), searching
// forward from the start and backward from the end, d edits at a time, until
// the two searches meet (Myers 1986, section 4b).
bool Aligner::middle(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1,
                     Split* split) {
  const std::int64_t n = x1 - x0;
  const std::int64_t m = y1 - y0;
  const std::int64_t most = (n + m + 1) / 2;
  Search search{*lines_,
                x0,
                x1,
                y0,
                y1,
                n,
                m,
                most,
                2 * most + 2,
                n - m,
                ((n - m) & 1) != 0,
                forward_.data(),
                backward_.data()};
  std::fill(search.fv, search.fv + search.size, -1);
  std::fill(search.bv, search.bv + search.size, -1);
  search.fv[most + 1] = 0;
  search.bv[most + 1] = 0;
  for (std::int64_t d = 0; d < most; ++d) {
    if (search.forward(d, split) || search.backward(d, split)) return true;
  }
  return false;
}

}  // namespace alignment

// The alignment of two runs of lines: which lines of each to remove and add
// so that the rest, the lines both keep, is a longest common subsequence.
//
// Myers' O(ND) algorithm in its linear-space form (the middle snake,
// divided and conquered): time grows with the lengths times the number of
// lines removed and added, memory only with the lengths. Lines are known by
// an index; the caller says whether line i of the first run and line j of
// the second are the same. Callers may rely on: the marks are minimal (no
// alignment removes and adds fewer lines in all); nothing is thrown; the
// Aligner keeps its scratch memory between calls, so aligning window after
// window allocates only when a window is longer than any before it.
#ifndef DECK_ALIGNMENT_HPP
#define DECK_ALIGNMENT_HPP

#include <cstdint>
#include <vector>

namespace alignment {

// Whether line i of the first run equals line j of the second.
class Lines {
 public:
  virtual bool same(std::int64_t i, std::int64_t j) const = 0;

 protected:
  Lines() = default;
  ~Lines() = default;
  Lines(const Lines&) = default;
  Lines& operator=(const Lines&) = default;
};

class Aligner {
 public:
  // Aligns the first run (n lines) with the second (m lines). Afterwards
  // removed()[i] is 1 for each line of the first run that goes, added()[j]
  // for each line of the second that comes; the other lines pair up in order.
  void align(const Lines& lines, std::int64_t n, std::int64_t m);

  const std::vector<unsigned char>& removed() const { return removed_; }
  const std::vector<unsigned char>& added() const { return added_; }

 private:
  struct Split {
    std::int64_t x;
    std::int64_t y;
  };
  struct Search;
  void compare(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1);
  bool middle(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1, Split* split);

  const Lines* lines_ = nullptr;
  std::vector<unsigned char> removed_;
  std::vector<unsigned char> added_;
  // The furthest-reaching x on each diagonal, forward and backward; reused.
  std::vector<std::int64_t> forward_;
  std::vector<std::int64_t> backward_;
};

}  // namespace alignment

#endif  // DECK_ALIGNMENT_HPP

// The aligner against a plain longest-common-subsequence reference.
#include "diff/alignment.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lcs_reference.hpp"

namespace {

// Lines as small numbers: few values, so that many lines repeat.
class Numbers final : public alignment::Lines {
 public:
  Numbers(const std::vector<int>& a, const std::vector<int>& b) : a_(a), b_(b) {}
  bool same(std::int64_t i, std::int64_t j) const override {
    return a_[static_cast<std::size_t>(i)] == b_[static_cast<std::size_t>(j)];
  }

 private:
  const std::vector<int>& a_;
  const std::vector<int>& b_;
};

// The marks are a valid alignment (the kept lines pair up equal, in order)
// and remove and add no more lines than the reference says is the least.
TEST(Aligner, MarksAMinimalEditOfRandomRuns) {
  std::mt19937 random(25);
  alignment::Aligner aligner;
  for (int round = 0; round < 3000; ++round) {
    const int values = 1 + static_cast<int>(random() % 6);
    std::vector<int> a(random() % 40);
    std::vector<int> b(random() % 40);
    for (int& x : a) x = static_cast<int>(random() % static_cast<unsigned>(values));
    for (int& x : b) x = static_cast<int>(random() % static_cast<unsigned>(values));
    const Numbers lines(a, b);
    const auto n = static_cast<std::int64_t>(a.size());
    const auto m = static_cast<std::int64_t>(b.size());
    aligner.align(lines, n, m);
    std::vector<int> kept_a;
    std::vector<int> kept_b;
    std::int64_t edits = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (aligner.removed()[i] != 0)
        ++edits;
      else
        kept_a.push_back(a[i]);
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (aligner.added()[j] != 0)
        ++edits;
      else
        kept_b.push_back(b[j]);
    }
    ASSERT_EQ(kept_a, kept_b) << "round " << round;
    ASSERT_EQ(edits, n + m - 2 * lcs_length(n, m, [&](auto i, auto j) { return lines.same(i, j); }))
        << "round " << round;
  }
}

}  // namespace

// Which card codes a card is made of: for each record, whether its 80
// columns are all characters of 029, of 026f and of 026c.
//
// Two ways, chosen when a CodeFit is made: one table load a column (with
// four blank columns taken at once, and a card left as soon as no code is
// left for it), on any machine; or, on x86 machines with AVX2, byte
// shuffles that find each column's zone punches and digit class (its cell,
// as cardcode_simd.hpp reads cards) thirty-two columns a step, and the
// codes of each cell by one more shuffle a code. Every character of the
// three codes lies in the cells, so a column outside them fits no code.
//
// Callers may rely on: count() adds the same to the same counts by every
// path the machine has (available()); a CodeFit holds its tables itself
// and allocates nothing.
#ifndef DECK_CODEFIT_HPP
#define DECK_CODEFIT_HPP

#include <array>
#include <cstdint>

#include "cardcode/cardcode.hpp"
#include "cardcode/cardcode_simd.hpp"

namespace codefit {

enum class Path { kPortable, kAvx2 };

// Whether this machine can take a path.
bool available(Path path);

// Per code, as cardcode::kNames orders them.
using Counts = std::array<std::int64_t, cardcode::kNames.size()>;

class CodeFit {
 public:
  CodeFit();

  // Adds to counts[c] how many of the n records at `records` (160 bytes
  // each) have every column a character of code c. requires:
  // available(path).
  void count(const unsigned char* records, std::int64_t n, Counts* counts, Path path) const;
  void count(const unsigned char* records, std::int64_t n, Counts* counts) const {
    count(records, n, counts, best_);
  }

 private:
  // Bit c of characters_[v]: column value v is a character of code c.
  std::array<std::uint8_t, cardcode::kValues> characters_{};
  // The shuffles' rows: the cells' tables (cardcode::simd::tables_of), then
  // per code the zones of each digit class that are its characters, and the
  // bit of each zone.
  alignas(32) cardcode::simd::Tables cells_{};
  alignas(32) std::array<std::uint8_t, cardcode::simd::kFitRows * cardcode::simd::kRowBytes> fit_{};
  Path best_ = Path::kPortable;
};

}  // namespace codefit

#endif  // DECK_CODEFIT_HPP

// Which card codes a card is made of: for each record, whether its 80
// columns are all characters of 029, of 026f and of 026c.
//
// Two ways, chosen when a CodeFit is made: one table load a column (with
// four blank columns taken at once, and a card left as soon as no code is
// left for it), on any machine; or, on x86 machines with AVX2, byte
// shuffles that find each column's zone punches and digit class (its cell,
// as card_code_simd.hpp reads cards) thirty-two columns a step, and the
// codes of each cell by one more shuffle a code. Every character of the
// three codes lies in the cells, so a column outside them fits no code.
//
// Callers may rely on: count() adds the same to the same counts by every
// path the machine has (available()); a CodeFit holds its tables itself
// and allocates nothing.
#ifndef DECK_FITTING_CODES_HPP
#define DECK_FITTING_CODES_HPP

#include <array>
#include <cstdint>

#include "cardcode/card_code.hpp"
#include "cardcode/card_code_simd.hpp"

namespace fitting_codes {

enum class Path { kPortable, kAvx2 };

// Whether this machine can take a path.
bool available(Path path);

// Per code, as card_code::kNames orders them.
using Counts = std::array<std::int64_t, card_code::kNames.size()>;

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
  std::array<std::uint8_t, card_code::kValues> characters_{};
  // The shuffles' rows: the cells' tables (card_code::simd::tables_of), then
  // per code the zones of each digit class that are its characters, and the
  // bit of each zone.
  alignas(32) card_code::simd::Tables cells_{};
  alignas(
      32) std::array<std::uint8_t, card_code::simd::kFitRows * card_code::simd::kRowBytes> fit_{};
  Path best_ = Path::kPortable;
};

}  // namespace fitting_codes

#endif  // DECK_FITTING_CODES_HPP

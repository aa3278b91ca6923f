// A set of byte values, and how many bytes of a buffer are in it: a table
// load a byte on any machine, or byte shuffles on x86 machines with AVX2
// (thirty-two bytes a step), chosen when the set is made.
//
// The shuffles split a byte into its high and low 4 bits: a 16-byte row,
// indexed by the low half, holds in bit h the membership of byte h << 4 |
// low for the high halves 0 to 7, a second row for 8 to 15; a third shuffle
// turns the high half into its bit. Callers may rely on: count() gives the
// same for every path the machine has (available()), and a ByteSet holds
// its tables itself (no state outside it, no allocation).
#ifndef DECK_BYTE_SET_HPP
#define DECK_BYTE_SET_HPP

#include <array>
#include <cstddef>
#include <cstdint>

namespace byte_set {

enum class Path { kPortable, kAvx2 };

// Whether this machine can take a path.
bool available(Path path);

class ByteSet {
 public:
  // The set of the bytes b with member[b] true, counted by the best path
  // the machine has.
  explicit ByteSet(const std::array<bool, 256>& member);

  // How many of the n bytes at p are in the set. requires: available(path).
  std::uint64_t count(const unsigned char* p, std::size_t n, Path path) const;
  std::uint64_t count(const unsigned char* p, std::size_t n) const { return count(p, n, best_); }

 private:
  std::array<std::uint8_t, 256> member_{};
  // The shuffles' rows, each twice for the two lanes of an AVX2 register:
  // high halves 0 to 7, 8 to 15, and 1 << (high half & 7).
  alignas(32) std::array<std::uint8_t, 96> rows_{};
  Path best_ = Path::kPortable;
};

}  // namespace byte_set

#endif  // DECK_BYTE_SET_HPP

// Sets of positions of a line, as bit words: how the text scan hands over a
// line's blanks (and keeps its ends and its characters outside blank to
// underscore), and how the image coder finds the runs it cuts into groups,
// a few word operations for a whole run instead of a step per character.
//
// Callers may rely on: a set holds positions 0..127, bit p of `lo` for
// p < 64, bit p - 64 of `hi` above; the operations here are inline, and
// none branches on the positions it is given.
#ifndef DECK_POSITION_SET_HPP
#define DECK_POSITION_SET_HPP

#include <bit>
#include <cstddef>
#include <cstdint>

namespace encoder {

// A set of positions 0..127 of a line, bit p for position p.
struct Positions {
  std::uint64_t lo = 0;  // positions 0..63
  std::uint64_t hi = 0;  // positions 64..127
};

inline constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Positions 0..n-1 (n <= 128).
[[gnu::always_inline]] inline Positions below(std::size_t n) {
  const unsigned s = static_cast<unsigned>(n & 63);
  return {n >= 64 ? kAll : ~(kAll << s), n > 64 ? kAll >> ((64 - s) & 63) : 0};
}

inline Positions operator&(Positions a, Positions b) {
  return {a.lo & b.lo, a.hi & b.hi};
}
inline Positions operator|(Positions a, Positions b) {
  return {a.lo | b.lo, a.hi | b.hi};
}
inline Positions operator~(Positions a) {
  return {~a.lo, ~a.hi};
}
// Position p moves to p + 1, and to p - k (0 < k < 64).
inline Positions up1(Positions a) {
  return {a.lo << 1, a.hi << 1 | a.lo >> 63};
}
inline Positions down(Positions a, unsigned k) {
  return {a.lo >> k | a.hi << (64 - k), a.hi >> k};
}

// The 64 positions of s from `at` on (at < 128).
[[gnu::always_inline]] inline std::uint64_t window(Positions s, std::size_t at) {
  const unsigned shift = static_cast<unsigned>(at & 63);
  if (at >= 64) return s.hi >> shift;
  return s.lo >> shift | (s.hi << 1) << (63 - shift);
}

// The first position of s at or after `at`, or 128 when there is none.
// Without branches, which the varied runs of a text would mispredict:
// countr_zero of an empty word is 64. Requires: at < 128.
inline std::size_t next(Positions s, std::size_t at) {
  const unsigned shift = static_cast<unsigned>(at & 63);
  const std::uint64_t lo = at < 64 ? s.lo & (kAll << shift) : 0;
  const std::uint64_t hi = at < 64 ? s.hi : s.hi & (kAll << shift);
  const auto low = static_cast<std::size_t>(std::countr_zero(lo));
  const auto high = static_cast<std::size_t>(std::countr_zero(hi));
  return lo != 0 ? low : 64 + high;
}

// The 128 positions from `at` on of a set kept 64 to a word, which has two
// readable words past the one of `at`.
[[gnu::always_inline]] inline Positions set_at(const std::uint64_t* set, std::size_t at) {
  const std::size_t k = at >> 6;
  const unsigned shift = static_cast<unsigned>(at & 63);
  // Two shifts, so that a shift of 0 takes nothing from the next word.
  return {set[k] >> shift | (set[k + 1] << 1) << (63 - shift),
          set[k + 1] >> shift | (set[k + 2] << 1) << (63 - shift)};
}

}  // namespace encoder

#endif  // DECK_POSITION_SET_HPP

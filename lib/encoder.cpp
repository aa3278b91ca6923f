#include "encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace encoder {

std::string outside_reason(std::size_t position, char c) {
  return "character " + std::to_string(position) + " is outside blank to underscore (code " +
         std::to_string(static_cast<unsigned char>(c)) + ")";
}

std::string too_long_reason(std::uint64_t columns, bool tabs) {
  return "longer than 80 characters " + std::string(tabs ? "once its tabs are expanded " : "") +
         "(" + std::to_string(columns) + ")";
}

namespace {

// ---------------------------------------------------------------- position sets

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Positions 0..n-1 (n <= 128), without branches.
[[gnu::always_inline]] inline Positions below(std::size_t n) {
  const unsigned s = static_cast<unsigned>(n & 63);
  return {n >= 64 ? kAll : ~(kAll << s), n > 64 ? kAll >> ((64 - s) & 63) : 0};
}

Positions operator&(Positions a, Positions b) {
  return {a.lo & b.lo, a.hi & b.hi};
}
Positions operator|(Positions a, Positions b) {
  return {a.lo | b.lo, a.hi | b.hi};
}
Positions operator~(Positions a) {
  return {~a.lo, ~a.hi};
}
// Position p moves to p + 1, and to p - k.
Positions up1(Positions a) {
  return {a.lo << 1, a.hi << 1 | a.lo >> 63};
}
Positions down(Positions a, unsigned k) {
  return {a.lo >> k | a.hi << (64 - k), a.hi >> k};
}

// The number of positions in a word. std::popcount would be a library call
// on an x86-64 build without the POPCNT instruction (which the baseline
// lacks); this is a dozen instructions inline.
[[maybe_unused]] constexpr unsigned bit_count(std::uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555u;
  w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((w * 0x0101010101010101u) >> 56);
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

// ---------------------------------------------------------------- scans

// The line's end in the bytes scanned, its blanks and its characters
// outside blank to underscore, as sets; the rest of LineScan follows from
// them. Positions past min(avail, 82) are not looked at.
[[gnu::always_inline]] inline LineScan finish_scan(const char* p, std::size_t look, Positions ends,
                                                   Positions blanks, Positions outside) {
  LineScan scan;
  const std::size_t e = next(ends & below(look), 0);
  if (e == 128) return scan;
  scan.ended = true;
  scan.next = e + 1;
  scan.length = e > 0 && p[e - 1] == '\r' ? e - 1 : e;
  const Positions line = below(scan.length);
  const Positions bad = outside & line;
  scan.storable = scan.length <= kLineChars && (bad.lo | bad.hi) == 0;
  scan.blanks = blanks & line;
  return scan;
}

constexpr std::size_t kLongestScan = kLineChars + 2;  // 80 characters, '\r', '\n'

LineScan scan_line_plain(const char* p, std::size_t avail) {
  const std::size_t look = std::min(avail, kLongestScan);
  Positions ends;
  Positions blanks;
  Positions outside;
  for (std::size_t i = 0; i < look; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (i & 63);
    std::uint64_t& e = i < 64 ? ends.lo : ends.hi;
    std::uint64_t& b = i < 64 ? blanks.lo : blanks.hi;
    std::uint64_t& o = i < 64 ? outside.lo : outside.hi;
    if (p[i] == ' ') b |= bit;
    if (!storable(p[i])) o |= bit;
    if (p[i] == '\n') {
      e |= bit;
      break;
    }
  }
  return finish_scan(p, look, ends, blanks, outside);
}

std::size_t clean_lines_plain(const char* p, std::size_t n, std::uint64_t* lines) {
  std::size_t start = 0;  // of the line being read
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '\n') {
      const std::size_t length = i > start && p[i - 1] == '\r' ? i - start - 1 : i - start;
      if (length > kLineChars) return start;
      start = i + 1;
      ++*lines;
    } else if (!storable(c) && !(c == '\r' && i + 1 < n && p[i + 1] == '\n')) {
      return start;
    }
  }
  return start;
}

#if defined(__SSE2__)

// Bit k of the result: byte k of v is a line end, a blank, outside blank to
// underscore. Adding 0x60 moves blank..underscore to -128..-65 and every
// other byte above: one signed compare tells them apart.
struct Classes {
  unsigned ends, blanks, outside;
};
Classes classify(__m128i v) {
  const __m128i inside = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x60)), _mm_set1_epi8(-64));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))),
          static_cast<unsigned>(_mm_movemask_epi8(inside)) ^ 0xFFFFu};
}

__m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] inline LineScan scan_line_sse2(const char* p, std::size_t avail) {
  const std::size_t look = std::min(avail, kLongestScan);
  Positions ends;
  Positions blanks;
  Positions outside;
  // Sixteen bytes a step, until a line end: a short line costs one or two.
  for (unsigned k = 0; k < kScanBytes / 16; ++k) {
    const Classes c = classify(load16(p + 16 * k));
    const unsigned shift = 16 * (k & 3);
    std::uint64_t& e = k < 4 ? ends.lo : ends.hi;
    std::uint64_t& b = k < 4 ? blanks.lo : blanks.hi;
    std::uint64_t& o = k < 4 ? outside.lo : outside.hi;
    e |= std::uint64_t{c.ends} << shift;
    b |= std::uint64_t{c.blanks} << shift;
    o |= std::uint64_t{c.outside} << shift;
    if (c.ends != 0 || 16 * (k + 1) >= look) break;
  }
  return finish_scan(p, look, ends, blanks, outside);
}

std::size_t clean_lines_sse2(const char* p, std::size_t n, std::uint64_t* lines) {
  std::size_t start = 0;
  for (std::size_t base = 0; base < n; base += 64) {
    const std::size_t left = n - base;
    // The last piece of the range through a copy: nothing past n is read.
    char tail[64];
    const char* q = p + base;
    if (left < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, q, left);
      q = tail;
    }
    std::uint64_t ends = 0;
    std::uint64_t outside = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = load16(q + 16 * k);
      const __m128i inside =
          _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x60)), _mm_set1_epi8(-64));
      ends |= std::uint64_t{static_cast<unsigned>(
                  _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))}
              << (16 * k);
      outside |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(inside)) ^ 0xFFFFu}
                 << (16 * k);
    }
    // Any other character outside blank to underscore ends the run, but a
    // carriage return right before a line end (rare: looked at one by one).
    std::uint64_t wrong = outside & ~ends;
    for (std::uint64_t r = wrong; r != 0; r &= r - 1) {
      const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(r));
      const std::uint64_t bit = r & (0 - r);
      if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') wrong &= ~bit;
    }
    const std::size_t stop = wrong != 0 ? static_cast<std::size_t>(std::countr_zero(wrong)) : 64;
    const std::uint64_t m = stop == 64 ? ends : ends & ((std::uint64_t{1} << stop) - 1);
    if (m != 0) {
      // Only the first line ended here can be too long: the others begin
      // and end within these 64 bytes.
      const std::size_t e = base + static_cast<std::size_t>(std::countr_zero(m));
      const std::size_t length = e - start;
      if (length > kLineChars && !(length == kLineChars + 1 && p[e - 1] == '\r')) return start;
      start = base + 64 - static_cast<std::size_t>(std::countl_zero(m));
      *lines += bit_count(m);
    }
    if (wrong != 0) return start;
  }
  return start;
}

#endif

// The scan of the kernel asked for, inlined into the loops that use it.
template <Kernel K>
inline LineScan scan(const char* p, std::size_t avail) {
#if defined(__SSE2__)
  if constexpr (K == Kernel::kSse2) return scan_line_sse2(p, avail);
#endif
  return scan_line_plain(p, avail);
}

}  // namespace

LineScan scan_line(const char* p, std::size_t avail, Kernel kernel) {
  return kernel == Kernel::kSse2 ? scan<Kernel::kSse2>(p, avail) : scan<Kernel::kPlain>(p, avail);
}

std::size_t clean_lines(const char* p, std::size_t n, std::uint64_t* lines, Kernel kernel) {
#if defined(__SSE2__)
  if (kernel == Kernel::kSse2) return clean_lines_sse2(p, n, lines);
#endif
  static_cast<void>(kernel);
  return clean_lines_plain(p, n, lines);
}

// ---------------------------------------------------------------- groups

namespace {

// The count table: count of each code (character minus blank).
constexpr std::array<int, 64> kTab = {
    5,  45, 62, 3,  39, 42, 38, 58, 41, 32, 40, 34, 46, 33, 61, 60,  //
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 43, 59, 35, 36, 37, 44,  //
    0,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,  //
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 1,  47, 2,  4,  63};

// The inverse of kTab: the count character of each count.
constexpr std::array<char, 64> kCountChars = [] {
  std::array<char, 64> chars{};
  for (std::size_t code = 0; code < 64; ++code) {
    chars[static_cast<std::size_t>(kTab[code])] = static_cast<char>(code + 32);
  }
  return chars;
}();

constexpr std::size_t kMaxCount = 63;

// The groups of a line of n characters (1 <= n <= 80) with these blanks,
// each as put(fill, first, length): a run of fill positions, then the
// significant characters [first, first + length). Greedy, as a decoder
// reads them back: each group takes the blanks in front of it as fill (up
// to 63), then characters up to the next run of blanks that becomes fill
// (up to 63). A run becomes fill when it is long enough for `mode` or ends
// the line. Runs are found as sets, not a character at a time.
// With `searched`, tells whether the search for cut counts ran; when it did
// not, every group's text starts and ends with a character other than blank
// and holds no run of blanks that becomes fill.
template <class Put>
[[gnu::always_inline]] inline unsigned for_each_group(std::size_t n, Positions line_blanks,
                                                      Blanks mode, Put&& put,
                                                      bool* searched = nullptr) {
  // Past the end every position counts as a blank: the blanks that end a
  // line make one long run, and every search stops there.
  const std::size_t min_fill = mode == Blanks::kEveryRunAsFill ? 1 : 3;
  if (n < 64) {
    // A line of one word: no run reaches 63, so no count is ever cut, and
    // each search is one masked count of trailing zeros (64 when nothing is
    // found, which min() turns into the line's end).
    const std::uint64_t inside = (std::uint64_t{1} << n) - 1;
    const std::uint64_t others = ~line_blanks.lo & inside;
    const std::uint64_t blank = ~others;
    const std::uint64_t starts = blank & ~(blank << 1);
    const std::uint64_t long_starts =
        min_fill == 1 ? starts : starts & (blank >> 1 | kAll << 63) & (blank >> 2 | kAll << 62);
    unsigned groups = 0;
    for (std::size_t i = 0; i < n; ++groups) {
      const auto j = std::min(n, static_cast<std::size_t>(std::countr_zero(others & kAll << i)));
      const auto end =
          std::min(n, static_cast<std::size_t>(std::countr_zero(long_starts & kAll << j)));
      put(j - i, j, end - j);
      i = end;
    }
    return groups;
  }
  const Positions inside = below(n);
  line_blanks = line_blanks & inside;
  const Positions blank = line_blanks | ~inside;
  const Positions other_or_end = ~line_blanks;  // the line's other characters, and past its end
  const Positions starts = blank & ~up1(blank);
  // Runs of three or more start where three blanks follow each other.
  const Positions long_starts = min_fill == 1 ? starts : starts & down(blank, 1) & down(blank, 2);
  // While no count is cut at 63, a group starts at the line's start or at a
  // run that becomes fill, and runs to the next: its fill is the blanks in
  // front, the rest its text. Where either would be more than 63, the
  // search below takes over.
  std::uint64_t lo = long_starts.lo & ~std::uint64_t{1};  // the starts after 0
  std::uint64_t hi = long_starts.hi & inside.hi;
  std::size_t i = 0;
  unsigned groups = 0;
  for (;; ++groups) {
    std::size_t end = n;
    if (lo != 0) {
      end = static_cast<std::size_t>(std::countr_zero(lo));
      lo &= lo - 1;
    } else if (hi != 0) {
      end = 64 + static_cast<std::size_t>(std::countr_zero(hi));
      hi &= hi - 1;
    }
    const std::size_t j =
        std::min(end, i + static_cast<std::size_t>(std::countr_zero(window(other_or_end, i))));
    if (j - i > kMaxCount || end - j > kMaxCount) break;
    put(j - i, j, end - j);
    if (end == n) return groups + 1;
    i = end;
  }
  if (searched != nullptr) *searched = true;
  for (; i < n; ++groups) {
    const std::size_t other = next(other_or_end, i);
    const std::size_t fill = std::min(kMaxCount, other - i);
    const std::size_t j = i + fill;
    const std::size_t limit = std::min(n, j + kMaxCount);
    std::size_t end = limit;
    if (j < other) {
      // Fill cut at 63 inside a run of blanks: the rest of the run is fill
      // for the next group when it is long enough on its own (or ends the
      // line); else it is text like any short gap.
      if (other - j >= min_fill || other >= n) {
        end = j;
      } else {
        end = std::min(limit, next(long_starts, other));
      }
    } else {
      end = std::min(limit, next(long_starts, j));
    }
    put(fill, j, end - j);
    i = end;
  }
  return groups;
}

// 64 bytes from `from` to `to`: a group's text is at most 63, and one
// fixed copy costs less than a loop sized to it.
void copy64(void* to, const char* from) {
  std::memcpy(to, from, 64);
}

[[gnu::always_inline]] inline std::size_t image_of(const char* line, std::size_t n,
                                                   Positions blanks, Blanks mode,
                                                   unsigned char* out) {
  if (n == 0) {
    // One blank: one group of one fill position and no significant code.
    out[0] = out[1] = 1 + 32;
    out[2] = 32;
    return 3;
  }
  std::size_t o = 1;  // out[0]: the group count
  const unsigned groups = for_each_group(
      n, blanks, mode,
      [&](std::size_t fill, std::size_t at, std::size_t length) __attribute__((always_inline)) {
        out[o] = static_cast<unsigned char>(fill + 32);
        out[o + 1] = static_cast<unsigned char>(length + 32);
        // The characters as they stand are their codes plus 32.
        copy64(out + o + 2, line + at);
        o += 2 + length;
      });
  out[0] = static_cast<unsigned char>(groups + 32);
  return o;
}

// The packed line, written at out with kWrite; its length either way.
// `searched` as for for_each_group.
template <bool kWrite>
[[gnu::always_inline]] inline std::size_t packed_of(const char* line, std::size_t n,
                                                    Positions blanks, Blanks mode, char* out,
                                                    bool* searched = nullptr) {
  // Trailing blanks are dropped: the expansion blanks the rest of a line.
  const Positions others = ~blanks & below(n);
  n = others.hi != 0   ? 128 - static_cast<std::size_t>(std::countl_zero(others.hi))
      : others.lo != 0 ? 64 - static_cast<std::size_t>(std::countl_zero(others.lo))
                       : 0;
  if (n == 0) return 0;
  std::size_t o = 0;
  for_each_group(
      n, blanks, mode,
      [&](std::size_t fill, std::size_t at, std::size_t length) {
        if constexpr (kWrite) {
          out[o] = kCountChars[fill];
          out[o + 1] = kCountChars[length];
          copy64(out + o + 2, line + at);
        }
        o += 2 + length;
      },
      searched);
  return o;
}

// The image of a packed line of 1 to 63 characters made from runs of three
// blanks or more when no count was cut: its only blanks are count
// characters (count 5) and the gaps of one or two blanks inside a text, so
// no run in it reaches three and it is one group, whose fill is the one or
// two count characters that may lead it. Saves finding the packed line's
// blanks, which would read it back right after it was written.
[[gnu::always_inline]] inline std::size_t one_group_image(const char* packed, std::size_t n,
                                                          unsigned char* out) {
  const std::size_t lead = packed[0] != ' ' ? 0 : packed[1] != ' ' ? 1 : 2;
  out[0] = 1 + 32;
  out[1] = static_cast<unsigned char>(lead + 32);
  out[2] = static_cast<unsigned char>(n - lead + 32);
  copy64(out + 3, packed + lead);
  return 3 + n - lead;
}

// The line ends, blanks and characters outside blank to underscore of a
// stretch of text, as sets of bit positions 64 to a word: made in one pass
// over the stretch, then read line by line. A line starts in the first
// kSegment bytes; the 128 after them hold the end of its last line.
constexpr std::size_t kSegment = 2048;
constexpr std::size_t kSegmentWords = (kSegment + 128) / 64;

// The 128 positions from `at` on of a set kept 64 to a word, which has two
// readable words past the one of `at`.
[[gnu::always_inline]] inline Positions set_at(const std::uint64_t* set, std::size_t at) {
  const std::size_t k = at >> 6;
  const unsigned shift = static_cast<unsigned>(at & 63);
  // Two shifts, so that a shift of 0 takes nothing from the next word.
  return {set[k] >> shift | (set[k + 1] << 1) << (63 - shift),
          set[k + 1] >> shift | (set[k + 2] << 1) << (63 - shift)};
}

// The sets of a classified stretch as the line loop reads them.
struct SetView {
  const std::uint64_t* ends;
  const std::uint64_t* blanks;
  const std::uint64_t* outside;
  // No character of the stretch is outside blank to underscore but its line
  // ends (and so none is a carriage return): its lines need no check of
  // their own.
  bool plain;
};

struct Segment {
  // Two words more than the stretch holds, zero, for reads across its end.
  std::array<std::uint64_t, kSegmentWords + 2> ends{}, blanks{}, outside{};
  bool plain = false;

  SetView view() const { return {ends.data(), blanks.data(), outside.data(), plain}; }
};

// The sets of the `bytes` bytes at p, `words` words each (two more than
// the bytes fill, which are zero); returns whether the stretch is plain (see
// SetView). Reads whole words of 64 bytes.
template <Kernel K>
bool classify_words(const char* p, std::size_t bytes, std::uint64_t* ends_set,
                    std::uint64_t* blanks_set, std::uint64_t* outside_set, std::size_t size) {
  const std::size_t words = (bytes + 63) / 64;
  const std::uint64_t valid =
      bytes % 64 == 0 ? kAll : kAll >> (64 - bytes % 64);  // of the last word
  std::uint64_t wrong = 0;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t ends = 0;
    std::uint64_t blanks = 0;
    std::uint64_t outside = 0;
#if defined(__SSE2__)
    if constexpr (K == Kernel::kSse2) {
      for (unsigned k = 0; k < 4; ++k) {
        const Classes c = classify(load16(p + 64 * w + 16 * k));
        ends |= std::uint64_t{c.ends} << (16 * k);
        blanks |= std::uint64_t{c.blanks} << (16 * k);
        outside |= std::uint64_t{c.outside} << (16 * k);
      }
    } else
#endif
    {
      for (unsigned k = 0; k < 64; ++k) {
        const char c = p[64 * w + k];
        const std::uint64_t bit = std::uint64_t{1} << k;
        if (c == '\n') ends |= bit;
        if (c == ' ') blanks |= bit;
        if (!storable(c)) outside |= bit;
      }
    }
    ends_set[w] = ends;
    blanks_set[w] = blanks;
    outside_set[w] = outside;
    wrong |= outside & ~ends & (w + 1 < words ? kAll : valid);
  }
  // No line ends past the text: a line cut there is not taken.
  if (words > 0) ends_set[words - 1] &= valid;
  for (std::size_t w = words; w < size; ++w) ends_set[w] = blanks_set[w] = outside_set[w] = 0;
  return wrong == 0;
}

template <Kernel K>
void classify_segment(const char* p, std::size_t bytes, Segment& seg) {
  seg.plain = classify_words<K>(p, bytes, seg.ends.data(), seg.blanks.data(), seg.outside.data(),
                                seg.ends.size());
}

// The line that starts at `at` of a classified stretch, when it ends in the
// stretch and can be stored as it stands: its length, where its line end is,
// and its blanks.
struct SegmentLine {
  std::size_t length;
  std::size_t end;
  Positions blanks;
};

[[gnu::always_inline]] inline bool line_in(const SetView& seg, const char* base, std::size_t at,
                                           SegmentLine* line) {
  // The line's end: within its first 82 bytes if it can be stored (128 when
  // none is in reach).
  const Positions ends = set_at(seg.ends, at);
  const std::size_t end = ends.lo != 0 ? static_cast<std::size_t>(std::countr_zero(ends.lo))
                                       : 64 + static_cast<std::size_t>(std::countr_zero(ends.hi));
  if (end > kLineChars + 1) return false;
  std::size_t length = end;
  if (!seg.plain) {
    if (end > 0 && base[at + end - 1] == '\r') --length;
    const Positions bad = set_at(seg.outside, at) & below(length);
    if ((bad.lo | bad.hi) != 0) return false;
  }
  if (length > kLineChars) return false;
  *line = {length, at + end, set_at(seg.blanks, at) & below(length)};
  return true;
}

// The blanks of a written line of n <= 80 characters (count 5 is the blank,
// so a packed line's count characters may be blanks too). Reads 80 bytes.
template <Kernel K>
[[gnu::always_inline]] inline Positions blanks_of(const char* p, std::size_t n) {
  Positions blanks;
#if defined(__SSE2__)
  if constexpr (K == Kernel::kSse2) {
    const __m128i blank = _mm_set1_epi8(' ');
    for (unsigned k = 0; k < 5; ++k) {
      const auto bits =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(p + 16 * k), blank)));
      (k < 4 ? blanks.lo : blanks.hi) |= std::uint64_t{bits} << (16 * (k & 3));
    }
    return blanks & below(n);
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == ' ') (i < 64 ? blanks.lo : blanks.hi) |= std::uint64_t{1} << (i & 63);
  }
  return blanks;
}

// The lines of a classified stretch from `at` on, as long as each can be
// taken (see encode_lines) and the stretch's first `starts` bytes hold its
// start: adds them to *done and returns where the first line not taken
// starts. kFit: the lines are checked and taken, and no image is made.
// A packed line, with room for the copies that write it; an image kept
// nowhere.
struct Scratch {
  std::array<char, kPackRoom + kScanBytes> pack{};
  unsigned char image[kImageRoom];
};

template <Kernel K, bool kFit>
[[gnu::always_inline]] inline std::size_t take_lines(const SetView& seg, const char* base,
                                                     std::size_t at, std::size_t starts,
                                                     Blanks mode, bool packed, unsigned char* out,
                                                     std::size_t room, Encoded& done,
                                                     Scratch& scratch) {
  std::array<char, kPackRoom + kScanBytes>& pack = scratch.pack;
  for (SegmentLine line{}; at < starts; ++done.lines) {
    if ((out != nullptr && room - done.codes < kImageRoom) || !line_in(seg, base, at, &line)) {
      break;
    }
    unsigned char* to = out == nullptr ? scratch.image : out + done.codes;
    if (packed) {
      // The check needs only the packed length; the image is made from
      // the packed line as written.
      bool searched = false;
      const std::size_t size =
          packed_of<!kFit>(base + at, line.length, line.blanks, mode, pack.data(), &searched);
      if (size > kLineChars) break;
      if constexpr (!kFit) {
        if (mode == Blanks::kLongRunsAsFill && !searched && size > 0 && size <= kMaxCount) {
          done.codes += one_group_image(pack.data(), size, to);
        } else {
          done.codes += image_of(pack.data(), size, blanks_of<K>(pack.data(), size), mode, to);
        }
      }
    } else if (!kFit) {
      done.codes += image_of(base + at, line.length, line.blanks, mode, to);
    }
    at = line.end + 1;
  }
  return at;
}

template <Kernel K, bool kFit>
Encoded encode_lines_with(const char* p, std::size_t n, Blanks mode, bool packed,
                          unsigned char* out, std::size_t room) {
  Encoded done;
  Segment seg;
  Scratch scratch;
  for (;;) {
    const char* base = p + done.bytes;
    const std::size_t bytes = std::min(n - done.bytes, kSegment + 128);
    if (bytes == 0) return done;
    classify_segment<K>(base, bytes, seg);
    const std::size_t starts = std::min(bytes, kSegment);  // where lines may start
    const std::size_t at =
        take_lines<K, kFit>(seg.view(), base, 0, starts, mode, packed, out, room, done, scratch);
    done.bytes += at;
    if (at < starts) return done;
  }
}

template <Kernel K>
Encoded encode_classified_with(const char* text, const TextClasses& classes, std::size_t at,
                               Blanks mode, bool packed, unsigned char* out, std::size_t room) {
  Encoded done;
  const SetView view{classes.ends, classes.blanks, classes.outside, classes.plain};
  Scratch scratch;
  done.bytes =
      take_lines<K, false>(view, text, at, classes.bytes, mode, packed, out, room, done, scratch) -
      at;
  return done;
}

}  // namespace

Encoded encode_lines(const char* p, std::size_t n, Blanks mode, bool packed, unsigned char* out,
                     std::size_t room, Kernel kernel) {
  return kernel == Kernel::kSse2
             ? encode_lines_with<Kernel::kSse2, false>(p, n, mode, packed, out, room)
             : encode_lines_with<Kernel::kPlain, false>(p, n, mode, packed, out, room);
}

TextClasses::TextClasses(std::size_t capacity)
    : words_(std::make_unique<std::uint64_t[]>(3 * words_for(capacity))),
      capacity_(capacity) {
  const std::size_t w = words_for(capacity);
  ends = words_.get();
  blanks = ends + w;
  outside = blanks + w;
}

void TextClasses::classify(const char* text, std::size_t n, Kernel kernel) {
  bytes = std::min(n, capacity_);
  const std::size_t w = words_for(capacity_);
  plain = kernel == Kernel::kSse2
              ? classify_words<Kernel::kSse2>(text, bytes, ends, blanks, outside, w)
              : classify_words<Kernel::kPlain>(text, bytes, ends, blanks, outside, w);
}

Encoded encode_lines(const char* text, const TextClasses& classes, std::size_t at, Blanks mode,
                     bool packed, unsigned char* out, std::size_t room, Kernel kernel) {
  return kernel == Kernel::kSse2
             ? encode_classified_with<Kernel::kSse2>(text, classes, at, mode, packed, out, room)
             : encode_classified_with<Kernel::kPlain>(text, classes, at, mode, packed, out, room);
}

Encoded fitting_lines(const char* p, std::size_t n, Blanks mode, bool packed, Kernel kernel) {
  return kernel == Kernel::kSse2
             ? encode_lines_with<Kernel::kSse2, true>(p, n, mode, packed, nullptr, 0)
             : encode_lines_with<Kernel::kPlain, true>(p, n, mode, packed, nullptr, 0);
}

char count_char(int count) {
  if (count < 0 || count > 63) return '@';
  return kCountChars[static_cast<std::size_t>(count)];
}

std::size_t encode_image(const char* line, std::size_t n, Positions blanks, Blanks mode,
                         unsigned char* out) {
  return image_of(line, n, blanks, mode, out);
}

std::size_t pack_line(const char* line, std::size_t n, Positions blanks, Blanks mode, char* out) {
  return packed_of<true>(line, n, blanks, mode, out);
}

// ---------------------------------------------------------------- records

namespace {

constexpr unsigned kCbMask = 03000;
constexpr unsigned kCkMask = 0400;

using Words = std::array<std::uint16_t, 80>;

// Columns 1 and 2, the noise and the bytes of a record whose data columns
// (shifted left by 4) are in words 2..79 and XOR to `x`.
// Column 1 as its word: the sequence number and the bits the options ask for.
unsigned control_word(int seq, const RecordOptions& options) {
  unsigned control = static_cast<unsigned>(seq) & 0377;
  if (options.marker) control |= kCbMask;
  if (options.checksum) control |= kCkMask;
  return control << 4;
}

void seal(Words& words, unsigned x, int seq, const RecordOptions& options, std::uint32_t noise,
          char* out) {
  words[0] = static_cast<std::uint16_t>(control_word(seq, options));
  words[1] = static_cast<std::uint16_t>(options.checksum ? x : 0);
  if (noise != 0) {  // xorshift: cheap, repeatable noise
    std::uint32_t state = noise;
    for (std::size_t k = 0; k < 80; ++k) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      words[k] = static_cast<std::uint16_t>(words[k] | (state & 15));
    }
  }
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, words.data(), kRecordBytes);
  } else {
    for (std::size_t k = 0; k < 80; ++k) {
      out[2 * k] = static_cast<char>(words[k] & 0xFF);
      out[2 * k + 1] = static_cast<char>(words[k] >> 8);
    }
  }
}

void make_record_plain(const unsigned char* codes, int seq, const RecordOptions& options,
                       std::uint32_t noise, char* out, unsigned offset) {
  Words words{};
  unsigned x = 0;
  for (std::size_t k = 2; k < 80; ++k) {
    const unsigned col =
        ((codes[2 * k - 4] - offset) & 63u) << 6 | ((codes[2 * k - 3] - offset) & 63u);
    words[k] = static_cast<std::uint16_t>(col << 4);
    x ^= words[k];
  }
  seal(words, x, seq, options, noise, out);
}

#if defined(__SSE2__)

// Eight columns a step, straight into the record: the step for words
// 8m..8m+7 loads the 16 codes of columns 8m+1..8m+8 (codes 16m-4..16m+11),
// which come out in its lanes as they lie in the record. In each 16-bit lane
// the high code is the low byte, so the word is (low byte & 63) << 10 |
// (high byte & 63) << 4. Words 0 and 1 come from the first 12 codes shifted
// up by two lanes, with the control column and checksum put in last.
void make_record_sse2(const unsigned char* codes, int seq, const RecordOptions& options,
                      std::uint32_t noise, char* out, unsigned offset) {
  const __m128i off = _mm_set1_epi8(static_cast<char>(offset));
  const __m128i six = _mm_set1_epi16(63);
  auto words = [&](const unsigned char* at) {
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), off);
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, six), 10),
                        _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 8), six), 4));
  };
  __m128i steps[10];
  steps[0] = _mm_slli_si128(words(codes), 4);
  __m128i x = steps[0];
  for (unsigned m = 1; m < 10; ++m) {
    steps[m] = words(codes + 16 * m - 4);
    x = _mm_xor_si128(x, steps[m]);
  }
  x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
  const unsigned checksum = static_cast<unsigned>(_mm_cvtsi128_si32(x)) & 0xFFFF;
  if (noise != 0 || std::endian::native != std::endian::little) {
    alignas(16) Words w;
    for (unsigned m = 0; m < 10; ++m)
      _mm_store_si128(reinterpret_cast<__m128i*>(w.data() + 8 * m), steps[m]);
    seal(w, checksum, seq, options, noise, out);
    return;
  }
  steps[0] = _mm_insert_epi16(steps[0], static_cast<int>(control_word(seq, options)), 0);
  steps[0] = _mm_insert_epi16(steps[0], options.checksum ? static_cast<int>(checksum) : 0, 1);
  for (unsigned m = 0; m < 10; ++m) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * m), steps[m]);
  }
}

#endif

}  // namespace

void make_record(const unsigned char* codes, int seq, const RecordOptions& options,
                 std::uint32_t noise, char* out, unsigned offset, Kernel kernel) {
#if defined(__SSE2__)
  if (kernel == Kernel::kSse2) return make_record_sse2(codes, seq, options, noise, out, offset);
#endif
  static_cast<void>(kernel);
  make_record_plain(codes, seq, options, noise, out, offset);
}

RecordMaker::RecordMaker(int first_seq, const RecordOptions& options, Kernel kernel)
    : first_seq_(first_seq), options_(options), noise_(options.noise), kernel_(kernel) {}

void RecordMaker::make(const unsigned char* codes, char* out, unsigned offset) {
  make_record(codes, static_cast<int>((first_seq_ + records_) & 0377), options_, noise_, out,
              offset, kernel_);
  // Each record gets noise of its own, so no two records share a pattern.
  if (noise_ != 0) noise_ = noise_ * 2654435761u + 1;
  ++records_;
}

// ---------------------------------------------------------------- Hollerith cards

HollerithCoder::HollerithCoder(const cardcode::CardCode& code, const HollerithOptions& options)
    : code_(code) {
  for (std::size_t b = 0; b < byte_.size(); ++b) {
    auto c = static_cast<char32_t>(b);
    if (options.upper && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (b >= 0x80) {
      byte_[b] = kLonger;
    } else if (c == '\t' && options.expand_tabs) {
      byte_[b] = kTab;
    } else {
      const std::int32_t v = code.encode(c);
      byte_[b] = v < 0 ? kNone : static_cast<std::int16_t>(v);
    }
  }
}

HollerithLine HollerithCoder::columns(std::string_view line, std::uint16_t* values) const {
  // Most lines: at most 80 one-byte characters of the code, one lookup each.
  if (line.size() <= kLineChars) {
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
      const std::int16_t v = byte_[static_cast<unsigned char>(line[i])];
      if (v < 0) break;
      values[i] = static_cast<std::uint16_t>(v);
    }
    if (i == line.size()) {
      std::fill(values + i, values + kLineChars, std::uint16_t{0});
      HollerithLine done;
      done.columns = i;
      return done;
    }
  }
  HollerithLine done;
  std::uint64_t col = 0;  // columns so far
  bool fault = false;     // a character the code lacks was found
  auto lacks = [&](std::size_t at, std::size_t size) {
    if (fault) return;
    fault = true;
    done.column = col + 1;
    done.at = at;
    done.size = size;
  };
  for (std::size_t i = 0; i < line.size();) {
    const std::int16_t v = byte_[static_cast<unsigned char>(line[i])];
    if (v >= 0) {
      if (col < kLineChars) values[col] = static_cast<std::uint16_t>(v);
      ++col;
      ++i;
      continue;
    }
    if (v == kTab) {
      done.tabs = true;
      const std::uint64_t next = col + 8 - col % 8;
      for (; col < next; ++col) {
        if (col < kLineChars) values[col] = 0;
      }
      ++i;
      continue;
    }
    const std::size_t at = i;
    std::int32_t value = -1;
    if (v == kLonger) {
      value = code_.encode(line, &i);
    } else {
      ++i;
    }
    if (value < 0) lacks(at, i - at);
    if (col < kLineChars) values[col] = static_cast<std::uint16_t>(value < 0 ? kLacking : value);
    ++col;
  }
  done.columns = col;
  for (; col < kLineChars; ++col) values[col] = 0;
  if (done.columns > kLineChars) {
    done.fault = HollerithLine::Fault::kTooLong;
  } else if (fault) {
    done.fault = HollerithLine::Fault::kNoCharacter;
  }
  return done;
}

HollerithLine HollerithCoder::record(std::string_view line, char* out) const {
  std::array<std::uint16_t, kLineChars> values;
  const HollerithLine done = columns(line, values.data());
  if (done.fault == HollerithLine::Fault::kNone) make_hollerith_record(values.data(), out);
  return done;
}

void make_hollerith_record(const std::uint16_t* values, char* out) {
  for (std::size_t k = 0; k < kLineChars; ++k) {
    const auto word = static_cast<unsigned>(values[k] & 0xFFF) << 4;
    out[2 * k] = static_cast<char>(word & 0xFF);
    out[2 * k + 1] = static_cast<char>(word >> 8);
  }
}

}  // namespace encoder

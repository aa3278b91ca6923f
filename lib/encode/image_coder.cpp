#include "encode/image_coder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "format/deck_format.hpp"

namespace encoder {

namespace {

// The count character of each count: the inverse of the count table, whose
// entry for a code (character minus blank) is its count.
// Codes are handed over as characters: code c as kChar + c.
constexpr std::size_t kChar = deck_format::kFirstChar;

constexpr std::array<char, deck_format::TAB.size()> kCountChars = [] {
  std::array<char, deck_format::TAB.size()> chars{};
  for (std::size_t code = 0; code < chars.size(); ++code) {
    chars[static_cast<std::size_t>(deck_format::TAB[code])] = static_cast<char>(code + kChar);
  }
  return chars;
}();

// The most a count holds: it is a code.
constexpr std::size_t kMaxCount = deck_format::kCodeMask;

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
    out[0] = out[1] = static_cast<unsigned char>(1 + kChar);
    out[2] = static_cast<unsigned char>(kChar);
    return 3;
  }
  std::size_t o = 1;  // out[0]: the group count
  const unsigned groups = for_each_group(
      n, blanks, mode,
      [&](std::size_t fill, std::size_t at, std::size_t length) __attribute__((always_inline)) {
        out[o] = static_cast<unsigned char>(fill + kChar);
        out[o + 1] = static_cast<unsigned char>(length + kChar);
        // The characters as they stand are their codes plus 32.
        copy64(out + o + 2, line + at);
        o += 2 + length;
      });
  out[0] = static_cast<unsigned char>(groups + kChar);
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
  out[0] = static_cast<unsigned char>(1 + kChar);
  out[1] = static_cast<unsigned char>(lead + kChar);
  out[2] = static_cast<unsigned char>(n - lead + kChar);
  copy64(out + 3, packed + lead);
  return 3 + n - lead;
}

// The classes of a stretch of text for encode_lines() over text not
// classified ahead, made in one pass over it and then read line by line. A
// line starts in the first kSegment bytes; the 128 after them hold the end
// of its last line.
constexpr std::size_t kSegment = 2048;
constexpr std::size_t kSegmentWords = (kSegment + 128) / 64;

struct Segment {
  // Two words more than the stretch holds, zero, for reads across its end.
  std::array<std::uint64_t, kSegmentWords + 2> ends{}, blanks{}, outside{};
  bool plain = false;

  void classify(const char* p, std::size_t bytes, Kernel kernel) {
    plain =
        classify_words(p, bytes, ends.data(), blanks.data(), outside.data(), ends.size(), kernel);
  }
  ClassView view() const { return {ends.data(), blanks.data(), outside.data(), plain}; }
};

// The blanks of a written line of n <= 80 characters (count 5 is the blank,
// so a packed line's count characters may be blanks too). Reads 80 bytes.
template <Kernel K>
[[gnu::always_inline]] inline Positions blanks_of(const char* p, std::size_t n) {
  Positions blanks;
  for (unsigned k = 0; k < 5; ++k) {
    (k < 4 ? blanks.lo : blanks.hi) |= classify16<K>(p + 16 * k).blanks << (16 * (k & 3));
  }
  return blanks & below(n);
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
[[gnu::always_inline]] inline std::size_t take_lines(const ClassView& view, const char* base,
                                                     std::size_t at, std::size_t starts,
                                                     Blanks mode, bool packed, unsigned char* out,
                                                     std::size_t room, Encoded& done,
                                                     Scratch& scratch) {
  std::array<char, kPackRoom + kScanBytes>& pack = scratch.pack;
  for (ClassifiedLine line{}; at < starts; ++done.lines) {
    if ((out != nullptr && room - done.codes < kImageRoom) || !line_at(view, base, at, &line)) {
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
    seg.classify(base, bytes, K);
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
  Scratch scratch;
  done.bytes = take_lines<K, false>(classes.view(), text, at, classes.bytes, mode, packed, out,
                                    room, done, scratch) -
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
  if (count < 0 || static_cast<std::size_t>(count) > kMaxCount) return '@';
  return kCountChars[static_cast<std::size_t>(count)];
}

std::size_t encode_image(const char* line, std::size_t n, Positions blanks, Blanks mode,
                         unsigned char* out) {
  return image_of(line, n, blanks, mode, out);
}

std::size_t pack_line(const char* line, std::size_t n, Positions blanks, Blanks mode, char* out) {
  return packed_of<true>(line, n, blanks, mode, out);
}

}  // namespace encoder

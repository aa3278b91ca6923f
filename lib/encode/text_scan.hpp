// Text scan: where the lines of a text end and whether each can be stored
// as it stands, for the image coder and deckpunch's checking pass.
//
// What a deck can store is a line of at most 80 characters from blank to
// underscore. The scan finds a line's end, its blanks and its characters
// outside that range in one pass, as sets of positions (position_set.hpp):
//   - scan_line() one line;
//   - clean_lines() a run of lines, only checked, for a first pass;
//   - TextClasses a whole stretch classified ahead (by a thread that reads
//     the text ahead of the encoder, say), and line_at() the lines of such
//     a stretch one after the other.
// The byte classifier under all of them, classify16(), is the one place
// that says which bytes are line ends, blanks and outside blank to
// underscore, in both kernels.
//
// Callers may rely on: no allocation (but TextClasses' constructor) and no
// system call; each function reads at most the bytes it is said to read; a
// carriage return right before a line end belongs to the line end.
#ifndef DECK_TEXT_SCAN_HPP
#define DECK_TEXT_SCAN_HPP

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/position_set.hpp"
#include "encode/scan_kernel.hpp"
#include "format/deck_format.hpp"

namespace encoder {

// The characters of a card image and of a packed line: a card's columns.
inline constexpr std::size_t kLineChars = deck_format::kColumns;

// What a deck can store: the characters blank to underscore.
inline bool storable(char c) {
  return c >= ' ' && c <= '_';
}

// Why a line cannot be stored, for messages: "character N 'X' is outside
// blank to underscore", N 1-based and X the character that begins `from`
// (the line from it on): one byte of ASCII, or the bytes of one UTF-8
// character (É); for a control character or a byte that begins no UTF-8
// character, "character N is outside blank to underscore (code C)".
// "longer than 80 characters (N)", with "once its tabs are expanded "
// before the count when tabs made it so.
std::string outside_reason(std::size_t position, std::string_view from);
std::string too_long_reason(std::uint64_t columns, bool tabs = false);

// The bytes scan_line() may read past the line it is given: callers keep
// this much readable memory after any line they scan (its content does not
// matter). The longest storable line, a carriage return and its line end
// fit in it.
inline constexpr std::size_t kScanBytes = 96;

// One line of a text as scan_line() finds it.
struct LineScan {
  bool ended = false;      // a line end ('\n') was found within the bytes given
  bool storable = false;   // ended, at most 80 characters, all storable
  std::size_t length = 0;  // the line's characters, without a carriage return before its end
  std::size_t next = 0;    // bytes up to and including the line end
  Positions blanks;        // the blanks among the line's first `length` characters
};

// Scans the line that starts at p: its end within the first min(avail, 82)
// bytes, its blanks, and whether it can be stored as it stands.
// Requires: kScanBytes readable bytes at p (avail of them are the text's).
LineScan scan_line(const char* p, std::size_t avail, Kernel kernel = kFastest);

// The lines that start at p and end within n bytes, as far as each can be
// stored as it stands: at most 80 characters (a carriage return before the
// line end not counted), all storable, ended by '\n'. Returns the bytes of
// those lines (up to the start of the first other one) and adds their number
// to *lines. Reads only [p, p + n).
std::size_t clean_lines(const char* p, std::size_t n, std::uint64_t* lines,
                        Kernel kernel = kFastest);

// The first of the n bytes at p from `first` to `last` (as unsigned bytes),
// or n when none is: for a check of lines that clean_lines() passed, by a
// card code that lacks such a run of the characters blank to underscore.
// Reads only [p, p + n).
std::size_t find_run(const char* p, std::size_t n, unsigned char first, unsigned char last,
                     Kernel kernel = kFastest);

// ---------------------------------------------------------------- the byte classifier

// Bit k of each word: byte k is a line end, a blank, outside blank to
// underscore (line ends and carriage returns included).
struct ByteClasses {
  std::uint64_t ends = 0;
  std::uint64_t blanks = 0;
  std::uint64_t outside = 0;
};

// The classes of the 16 bytes at p (bits 0..15).
template <Kernel K>
[[gnu::always_inline]] inline ByteClasses classify16(const char* p) {
#if defined(__SSE2__)
  if constexpr (K == Kernel::kSse2) {
    // Adding 0x60 moves blank..underscore to -128..-65 and every other byte
    // above: one signed compare tells them apart.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i inside = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x60)), _mm_set1_epi8(-64));
    const auto mask = [](__m128i m) {
      return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(m))};
    };
    return {mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
            mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))), mask(inside) ^ 0xFFFFu};
  }
#endif
  ByteClasses c;
  for (unsigned k = 0; k < 16; ++k) {
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (p[k] == '\n') c.ends |= bit;
    if (p[k] == ' ') c.blanks |= bit;
    if (!storable(p[k])) c.outside |= bit;
  }
  return c;
}

// The classes of the 64 bytes at p.
template <Kernel K>
[[gnu::always_inline]] inline ByteClasses classify64(const char* p) {
  ByteClasses c;
  for (unsigned k = 0; k < 4; ++k) {
    const ByteClasses part = classify16<K>(p + 16 * k);
    c.ends |= part.ends << (16 * k);
    c.blanks |= part.blanks << (16 * k);
    c.outside |= part.outside << (16 * k);
  }
  return c;
}

// ---------------------------------------------------------------- classified stretches

// The classes of a stretch of text as sets of positions, 64 to a word,
// each with two readable words past the one of its last byte.
struct ClassView {
  const std::uint64_t* ends;
  const std::uint64_t* blanks;
  const std::uint64_t* outside;
  // No byte of the stretch is outside blank to underscore but its line
  // ends (and so none is a carriage return): its lines need no check of
  // their own.
  bool plain;
};

// Classifies the `bytes` bytes at p into `words` words of each set (at
// least two more than the bytes fill; those past the bytes are zero, and no
// line end is set past them); returns whether the stretch is plain (see
// ClassView). Reads whole pieces of 64 bytes: up to 63 past the stretch.
bool classify_words(const char* p, std::size_t bytes, std::uint64_t* ends, std::uint64_t* blanks,
                    std::uint64_t* outside, std::size_t words, Kernel kernel = kFastest);

// The line ends, blanks and characters outside blank to underscore of a
// stretch of text, classified in one pass over it, for encode_lines()
// (image_coder.hpp) over a stretch classified ahead. Holds the classes of up
// to `capacity` bytes.
class TextClasses {
 public:
  explicit TextClasses(std::size_t capacity);
  // Classifies the first min(n, capacity) bytes at `text`.
  // Requires: 64 readable bytes past them (kScanBytes covers them).
  void classify(const char* text, std::size_t n, Kernel kernel = kFastest);

  ClassView view() const { return {ends, blanks, outside, plain}; }

  std::size_t bytes = 0;  // the bytes classified
  bool plain = false;     // none outside blank to underscore but line ends
  std::uint64_t* ends = nullptr;
  std::uint64_t* blanks = nullptr;
  std::uint64_t* outside = nullptr;

 private:
  static std::size_t words_for(std::size_t capacity) { return (capacity + 63) / 64 + 2; }
  std::unique_ptr<std::uint64_t[]> words_;
  std::size_t capacity_;
};

// The line that starts at `at` of a classified stretch (its bytes at base),
// as line_at() finds it.
struct ClassifiedLine {
  std::size_t length;  // its characters, without a carriage return before its end
  std::size_t end;     // where its line end is
  Positions blanks;
};

// The line that starts at `at`, when it ends in the stretch and can be
// stored as it stands: false for any other. Reads base[at, at + 82) only
// where the stretch is not plain.
[[gnu::always_inline]] inline bool line_at(const ClassView& view, const char* base, std::size_t at,
                                           ClassifiedLine* line) {
  // The line's end: within its first 82 bytes if it can be stored (128 when
  // none is in reach).
  const Positions ends = set_at(view.ends, at);
  const std::size_t end = ends.lo != 0 ? static_cast<std::size_t>(std::countr_zero(ends.lo))
                                       : 64 + static_cast<std::size_t>(std::countr_zero(ends.hi));
  if (end > kLineChars + 1) return false;
  std::size_t length = end;
  if (!view.plain) {
    if (end > 0 && base[at + end - 1] == '\r') --length;
    const Positions bad = set_at(view.outside, at) & below(length);
    if ((bad.lo | bad.hi) != 0) return false;
  }
  if (length > kLineChars) return false;
  *line = {length, at + end, set_at(view.blanks, at) & below(length)};
  return true;
}

}  // namespace encoder

#endif  // DECK_TEXT_SCAN_HPP

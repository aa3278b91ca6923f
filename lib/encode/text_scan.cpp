#include "encode/text_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace encoder {

namespace {

// The bytes of the one UTF-8 character that `from` begins with, a printable
// one (no control character, C0 or C1); 0 for none.
std::size_t printable_character(std::string_view from) {
  const auto byte = [&from](std::size_t k) { return static_cast<unsigned char>(from[k]); };
  if (from.empty()) return 0;
  const unsigned char b = byte(0);
  if (b > 0x20 && b < 0x7F) return 1;
  const std::size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
  if (n == 0 || from.size() < n) return 0;
  std::uint32_t code = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  // Overlong forms, surrogates, past U+10FFFF and the C1 controls are none.
  const std::uint32_t least = n == 2 ? 0xA0 : n == 3 ? 0x800 : 0x10000;
  if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return n;
}

}  // namespace

std::string outside_reason(std::size_t position, std::string_view from) {
  if (const std::size_t n = printable_character(from); n != 0) {
    return "character " + std::to_string(position) + " '" + std::string(from.substr(0, n)) +
           "' is outside blank to underscore";
  }
  return "character " + std::to_string(position) + " is outside blank to underscore (code " +
         std::to_string(static_cast<unsigned char>(from.empty() ? 0 : from[0])) + ")";
}

std::string too_long_reason(std::uint64_t columns, bool tabs) {
  return "longer than 80 characters " + std::string(tabs ? "once its tabs are expanded " : "") +
         "(" + std::to_string(columns) + ")";
}

namespace {

// The number of positions in a word. std::popcount would be a library call
// on an x86-64 build without the POPCNT instruction (which the baseline
// lacks); this is a dozen instructions inline.
constexpr unsigned bit_count(std::uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555u;
  w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((w * 0x0101010101010101u) >> 56);
}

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

template <Kernel K>
[[gnu::always_inline]] inline LineScan scan_with(const char* p, std::size_t avail) {
  const std::size_t look = std::min(avail, kLongestScan);
  Positions ends;
  Positions blanks;
  Positions outside;
  // Sixteen bytes a step, until a line end: a short line costs one or two.
  for (unsigned k = 0; k < kScanBytes / 16; ++k) {
    const ByteClasses c = classify16<K>(p + 16 * k);
    const unsigned shift = 16 * (k & 3);
    std::uint64_t& e = k < 4 ? ends.lo : ends.hi;
    std::uint64_t& b = k < 4 ? blanks.lo : blanks.hi;
    std::uint64_t& o = k < 4 ? outside.lo : outside.hi;
    e |= c.ends << shift;
    b |= c.blanks << shift;
    o |= c.outside << shift;
    if (c.ends != 0 || 16 * (k + 1) >= look) break;
  }
  return finish_scan(p, look, ends, blanks, outside);
}

template <Kernel K>
std::size_t clean_lines_with(const char* p, std::size_t n, std::uint64_t* lines) {
  std::size_t start = 0;  // of the line being read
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
    const ByteClasses c = classify64<K>(q);
    // Any other character outside blank to underscore ends the run, but a
    // carriage return right before a line end (rare: looked at one by one).
    std::uint64_t wrong = c.outside & ~c.ends;
    for (std::uint64_t r = wrong; r != 0; r &= r - 1) {
      const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(r));
      const std::uint64_t bit = r & (0 - r);
      if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') wrong &= ~bit;
    }
    const std::size_t stop = wrong != 0 ? static_cast<std::size_t>(std::countr_zero(wrong)) : 64;
    const std::uint64_t m = stop == 64 ? c.ends : c.ends & ((std::uint64_t{1} << stop) - 1);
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

template <Kernel K>
bool classify_words_with(const char* p, std::size_t bytes, std::uint64_t* ends_set,
                         std::uint64_t* blanks_set, std::uint64_t* outside_set, std::size_t size) {
  const std::size_t words = (bytes + 63) / 64;
  const std::uint64_t valid =
      bytes % 64 == 0 ? kAll : kAll >> (64 - bytes % 64);  // of the last word
  std::uint64_t wrong = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const ByteClasses c = classify64<K>(p + 64 * w);
    ends_set[w] = c.ends;
    blanks_set[w] = c.blanks;
    outside_set[w] = c.outside;
    wrong |= c.outside & ~c.ends & (w + 1 < words ? kAll : valid);
  }
  // No line ends past the text: a line cut there is not taken.
  if (words > 0) ends_set[words - 1] &= valid;
  for (std::size_t w = words; w < size; ++w) ends_set[w] = blanks_set[w] = outside_set[w] = 0;
  return wrong == 0;
}

// The plain kernel out of line: its classifier unrolls to many times the
// SSE2 one's code, and scan_line() keeps the size of the path that runs.
[[gnu::noinline]] LineScan scan_plain(const char* p, std::size_t avail) {
  return scan_with<Kernel::kPlain>(p, avail);
}

}  // namespace

LineScan scan_line(const char* p, std::size_t avail, Kernel kernel) {
  return kernel == Kernel::kSse2 ? scan_with<Kernel::kSse2>(p, avail) : scan_plain(p, avail);
}

std::size_t clean_lines(const char* p, std::size_t n, std::uint64_t* lines, Kernel kernel) {
  return kernel == Kernel::kSse2 ? clean_lines_with<Kernel::kSse2>(p, n, lines)
                                 : clean_lines_with<Kernel::kPlain>(p, n, lines);
}

std::size_t find_run(const char* p, std::size_t n, unsigned char first, unsigned char last,
                     Kernel kernel) {
  const auto span = static_cast<unsigned char>(last - first);
  std::size_t i = 0;
#if defined(__SSE2__)
  if (kernel == Kernel::kSse2) {
    // A byte is in the run when, less `first`, it is at most `span`
    // (unsigned): its minimum with `span` is itself.
    const __m128i from = _mm_set1_epi8(static_cast<char>(first));
    const __m128i most = _mm_set1_epi8(static_cast<char>(span));
    for (; i + 16 <= n; i += 16) {
      const __m128i d =
          _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), from);
      const int in = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, most), d));
      if (in != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(in)));
    }
  }
#endif
  static_cast<void>(kernel);
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(static_cast<unsigned char>(p[i]) - first) <= span) return i;
  }
  return n;
}

bool classify_words(const char* p, std::size_t bytes, std::uint64_t* ends, std::uint64_t* blanks,
                    std::uint64_t* outside, std::size_t words, Kernel kernel) {
  return kernel == Kernel::kSse2
             ? classify_words_with<Kernel::kSse2>(p, bytes, ends, blanks, outside, words)
             : classify_words_with<Kernel::kPlain>(p, bytes, ends, blanks, outside, words);
}

TextClasses::TextClasses(std::size_t capacity)
    : words_(std::make_unique<std::uint64_t[]>(3 * words_for(capacity))), capacity_(capacity) {
  const std::size_t w = words_for(capacity);
  ends = words_.get();
  blanks = ends + w;
  outside = blanks + w;
}

void TextClasses::classify(const char* text, std::size_t n, Kernel kernel) {
  bytes = std::min(n, capacity_);
  plain = classify_words(text, bytes, ends, blanks, outside, words_for(capacity_), kernel);
}

}  // namespace encoder

#include "read/Unpack_m.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "iolayer/arguments.hpp"
#include "iolayer/numbers.hpp"

namespace unpack_m {

namespace {

constexpr std::size_t kPerLine = 16;  // characters per line of the diagnostic

// The diagnostic for a count character without a count: where it stands,
// then the packed line as characters and as codes, 16 to a line.
void diagnose(iolayer::Writer& out, std::string_view INBUF, std::int32_t code, std::size_t I,
              std::size_t J) {
  char* p = out.reserve(128);
  constexpr std::string_view kHead = "<<< No count mapping for ";
  p = std::copy(kHead.begin(), kHead.end(), p);
  p = iolayer::put_octal(p, code, 3, 2);
  constexpr std::string_view kInput = " in column ";
  p = std::copy(kInput.begin(), kInput.end(), p);
  p = iolayer::put_decimal(p, static_cast<std::int64_t>(I));
  constexpr std::string_view kOutput = " of input and column ";
  p = std::copy(kOutput.begin(), kOutput.end(), p);
  p = iolayer::put_decimal(p, static_cast<std::int64_t>(J + 1));
  constexpr std::string_view kEnd = " of output.\n";
  p = std::copy(kEnd.begin(), kEnd.end(), p);
  out.commit(p);

  const std::string_view line = iolayer::trim_trailing(INBUF);
  for (std::size_t at = 0; at < line.size(); at += kPerLine) {
    std::size_t n = std::min(kPerLine, line.size() - at);
    char* q = out.reserve(3 * kPerLine + 1);
    for (std::size_t k = 0; k < n; ++k) {
      *q++ = ' ';
      *q++ = ' ';
      *q++ = line[at + k];
    }
    *q++ = '\n';
    out.commit(q);
  }
  for (std::size_t at = 0; at < line.size(); at += kPerLine) {
    std::size_t n = std::min(kPerLine, line.size() - at);
    char* q = out.reserve(3 * kPerLine + 1);
    for (std::size_t k = 0; k < n; ++k) {
      q = iolayer::put_octal(q, static_cast<unsigned char>(line[at + k]) - deck_format::kFirstChar,
                             3, 2);
    }
    *q++ = '\n';
    out.commit(q);
  }
}

// The count of every byte: TAB at its code for blank..underscore, kNoCount
// for the rest. One lookup replaces the subtraction and the range test.
constexpr std::uint8_t kNoCount = 0xFF;
constexpr std::array<std::uint8_t, 256> kCounts = [] {
  std::array<std::uint8_t, 256> counts{};
  counts.fill(kNoCount);
  for (std::size_t code = 0; code < TAB.size(); ++code) {
    counts[code + 32] = static_cast<std::uint8_t>(TAB[code]);
  }
  return counts;
}();

constexpr std::size_t kRun = 64;  // every count is below 64

// The walk of a packed line, the one expansion behind both entries. It writes
// the fill and text runs of in (in_length characters) into out (out_length
// positions) and returns J, the positions written; trailing positions are
// the caller's. A count character without a count goes to no_count(I, J),
// which reports it and returns true (it then counts as zero) or returns
// false to give up the walk, which then returns SIZE_MAX.
// With kSlack both in and out have kRun + 2 spare bytes past their ends, and
// runs are written as kRun bytes at once; without it, exactly.
template <bool kSlack, typename NoCount>
std::size_t walk(const char* in, std::size_t in_length, char* out, std::size_t out_length,
                 char MYINSERT, NoCount&& no_count) {
  std::size_t I = 0;
  std::size_t J = 0;
  if constexpr (kSlack) {
    // Most units lie wholly in the packed line and in the output, with
    // counts that map: then there is no cut to look for, and each run goes
    // as one whole piece. The first unit that is not such ends this loop
    // (its characters may be slack past the line: the tests then fail).
    const char* p = in;
    const char* const p_end = in + in_length;
    char* o = out;
    char* const o_end = out + out_length;
    for (;;) {
      const std::size_t RC = kCounts[static_cast<unsigned char>(p[0])];
      const std::size_t SC = kCounts[static_cast<unsigned char>(p[1])];
      const char* const next_p = p + 2 + SC;
      char* const next_o = o + RC + SC;
      if ((RC | SC) >= 64 || next_p > p_end || next_o > o_end) break;
      std::memset(o, MYINSERT, kRun);
      std::memcpy(o + RC, p + 2, kRun);
      p = next_p;
      o = next_o;
    }
    I = static_cast<std::size_t>(p - in);
    J = static_cast<std::size_t>(o - out);
  }
  auto count = [&](std::size_t at) -> std::size_t {
    const std::uint8_t c = kCounts[static_cast<unsigned char>(in[at])];
    if (c != kNoCount) return c;
    return no_count(at + 1, J) ? 0 : SIZE_MAX;
  };
  // Each pass is one unit; a run that does not fit is cut and ends the walk.
  while (I < in_length && J < out_length) {
    const std::size_t RC = count(I++);
    if (RC == SIZE_MAX) return SIZE_MAX;
    const std::size_t room = out_length - J;
    iolayer::fill_short(out + J, MYINSERT, std::min(RC, room));
    if (RC >= room) {
      J = out_length;
      break;
    }
    J += RC;
    if (I >= in_length) break;
    const std::size_t SC = count(I++);
    if (SC == SIZE_MAX) return SIZE_MAX;
    const std::size_t n = std::min({SC, in_length - I, out_length - J});
    iolayer::copy_short(out + J, in + I, n);
    I += n;
    J += n;
    if (n < SC) break;
  }
  return J;
}

}  // namespace

void unpack(iolayer::Writer& out, std::string_view INBUF, std::span<char> OUTBUF,
            std::optional<char> INSERT, std::size_t* WRITTEN) {
  const std::size_t J =
      walk<false>(INBUF.data(), INBUF.size(), OUTBUF.data(), OUTBUF.size(), INSERT.value_or(' '),
                  [&out, INBUF](std::size_t I, std::size_t at) {
                    const std::int32_t code =
                        static_cast<unsigned char>(INBUF[I - 1]) - deck_format::kFirstChar;
                    diagnose(out, INBUF, code, I, at);
                    return true;
                  });
  iolayer::fill_short(OUTBUF.data() + J, ' ', OUTBUF.size() - J);
  if (WRITTEN != nullptr) *WRITTEN = J;
}

std::int32_t unpack_line(const char* line, std::size_t length, char* out) {
  const std::size_t J = walk<true>(line, length, out, kLineLength, ' ',
                                   [](std::size_t, std::size_t) { return false; });
  if (J == SIZE_MAX) return -1;
  // Past J there is nothing but blank; a packed line rarely ends in fill, so
  // the trim mostly looks at one word.
  return static_cast<std::int32_t>(iolayer::trim_trailing(std::string_view(out, J)).size());
}

std::int64_t unpack_lines(const char** lines, const std::uint8_t* lengths, std::int64_t count,
                          char** out) {
  const char* in = *lines;
  char* o = *out;
  std::int64_t k = 0;
  for (; k < count; ++k) {
    const std::size_t length = lengths[k];
    const std::int32_t n = unpack_line(in, length, o);
    if (n < 0) break;
    o[n] = '\n';
    o += n + 1;
    in += length + 1;
  }
  *lines = in;
  *out = o;
  return k;
}

}  // namespace unpack_m

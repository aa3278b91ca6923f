#include "Unpack_m.hpp"

#include <algorithm>

#include "iolayer.hpp"

namespace unpack_m {

namespace {

constexpr std::size_t kPerLine = 16;  // characters per line of the diagnostic

// The diagnostic for a count character without a count: where it stands,
// then the packed line as characters and as codes, 16 to a line.
void diagnose(std::string_view INBUF, std::int32_t code, std::size_t I, std::size_t J) {
  iolayer::Writer& out = iolayer::out();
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
      q = iolayer::put_octal(q, static_cast<unsigned char>(line[at + k]) - 32, 3, 2);
    }
    *q++ = '\n';
    out.commit(q);
  }
}

// The count of the count character at position I (1-based) of INBUF, or -1
// after the diagnostic.
std::int32_t map(std::string_view INBUF, std::size_t I, std::size_t J) {
  const std::int32_t code = static_cast<unsigned char>(INBUF[I - 1]) - 32;
  if (code >= 0 && code < 64) return TAB[static_cast<std::size_t>(code)];
  diagnose(INBUF, code, I, J);
  return -1;
}

}  // namespace

void unpack(std::string_view INBUF, std::span<char> OUTBUF, std::optional<char> INSERT,
            std::size_t* WRITTEN) {
  const char MYINSERT = INSERT.value_or(' ');
  const std::size_t in_length = INBUF.size();
  const std::size_t out_length = OUTBUF.size();
  std::size_t I = 0;
  std::size_t J = 0;
  // Each pass is one unit; a run that does not fit is cut and ends the walk.
  while (true) {
    if (++I > in_length || J >= out_length) break;
    const std::int32_t RC = map(INBUF, I, J);
    if (RC > 0) {
      const std::size_t n = std::min(static_cast<std::size_t>(RC), out_length - J);
      iolayer::fill_short(OUTBUF.data() + J, MYINSERT, n);
      J += n;
      if (n < static_cast<std::size_t>(RC)) break;
    }
    if (++I > in_length || J >= out_length) break;
    const std::int32_t SC = map(INBUF, I, J);
    if (SC > 0) {
      const std::size_t n =
          std::min({static_cast<std::size_t>(SC), in_length - I, out_length - J});
      iolayer::copy_short(OUTBUF.data() + J, INBUF.data() + I, n);
      I += n;
      J += n;
      if (n < static_cast<std::size_t>(SC)) break;
    }
  }
  iolayer::fill_short(OUTBUF.data() + J, ' ', out_length - J);
  if (WRITTEN != nullptr) *WRITTEN = J;
}

}  // namespace unpack_m

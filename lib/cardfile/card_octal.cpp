#include "cardfile/card_octal.hpp"

#include <cstring>

#include "iolayer/numbers.hpp"

namespace card_octal {

namespace df = deck_format;

char* put_line(char* p, const unsigned char* record) {
  // The dump's fields are " dddd": each value's four digits copied from the
  // table that the octal dump uses, the blank written after them.
  for (int k = 1; k <= df::kColumns; ++k, p += 5) {
    const auto& field = iolayer::kOctalFields[static_cast<std::size_t>(df::column(record, k))];
    std::memcpy(p, field.data() + 1, 4);
    p[4] = ' ';
  }
  return p - 1;
}

namespace {

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

}  // namespace

LineFault read_line(std::string_view line, unsigned char* record) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t size = line.size();
  for (int k = 1; k <= df::kColumns; ++k) {
    // The value of column k begins at 5 (k - 1); the blank before it has
    // been checked with the value before.
    const std::size_t at = 5 * static_cast<std::size_t>(k - 1);
    if (at >= size) return {LineFault::Kind::kTooShort, k};
    if (line[at] == ' ') return {LineFault::Kind::kBlank, k};
    std::int32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      if (i >= size || !is_octal(line[i])) return {LineFault::Kind::kNotOctal, k};
      value = value * 8 + (line[i] - '0');
    }
    if (at + 4 < size && line[at + 4] != ' ') return {LineFault::Kind::kNotOctal, k};
    df::put_column(record, k, value);
  }
  if (size > static_cast<std::size_t>(kLineLength)) {
    return {LineFault::Kind::kTooLong, df::kColumns + 1};
  }
  return {};
}

}  // namespace card_octal

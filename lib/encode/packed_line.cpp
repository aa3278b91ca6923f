/*
 * Checks a line of text before the core encodes it: packed_line() drops trailing blanks, has
 * storable_text() refuse what cannot be stored, and only then builds a PaddedLine, whose scan
 * gives pack_line() its blanks.
 */
#include "encode/packed_line.hpp"

#include <algorithm>

namespace encoder {

namespace {

bool fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

}  // namespace

bool storable_text(std::string_view line, std::string* why) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!storable(line[i])) return fail(why, outside_reason(i + 1, line.substr(i)));
  }
  if (line.size() > kLineChars) return fail(why, too_long_reason(line.size()));
  return true;
}

PaddedLine::PaddedLine(std::string_view line, Kernel kernel) {
  // std::copy, not memcpy: an empty line may have no data pointer at all.
  std::copy(line.begin(), line.end(), chars.begin());
  // The scan takes size() + 1 bytes so that it meets this line end. The length is not checked
  // here, so the caller must have held it to 80.
  chars[line.size()] = '\n';
  scan = scan_line(chars.data(), line.size() + 1, kernel);
}

bool packed_line(std::string_view text, std::string* packed, std::string* why, Blanks blanks,
                 Kernel kernel) {
  packed->clear();
  // Trailing blanks count neither for the length nor as characters.
  const std::size_t end = text.find_last_not_of(' ');
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  if (!storable_text(text, why)) return false;
  const PaddedLine padded(text, kernel);
  char out[kPackRoom];
  packed->assign(out, pack_line(padded.chars.data(), text.size(), padded.scan.blanks, blanks, out));
  // A storable line can still fail: 80 characters without a blank need at least two count
  // characters more, so 82. *packed then keeps the long form, while a line refused earlier leaves
  // it empty.
  if (packed->size() > kLineChars) {
    return fail(why, "its packed form needs " + std::to_string(packed->size()) +
                         " characters, more than 80");
  }
  return true;
}

}  // namespace encoder

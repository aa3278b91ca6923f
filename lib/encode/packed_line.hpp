// A text line and its packed form, as strings: what deckpunch says of a
// line whose packed form cannot be stored, and what the deck builder makes
// its packed lines with, over the image coder (image_coder.hpp).
//
// Unlike the core, which takes a scanned, storable line as given, these
// check the line first and say what is wrong with one that cannot be
// stored. Callers may rely on: no system call; the same results with
// either kernel.
#ifndef DECK_PACKED_LINE_HPP
#define DECK_PACKED_LINE_HPP

#include <array>
#include <string>
#include <string_view>

#include "encode/image_coder.hpp"
#include "encode/scan_kernel.hpp"
#include "encode/text_scan.hpp"

namespace encoder {

// Whether a line of text can be stored: every character blank to
// underscore, then at most 80 of them. *why (when not null) says why not:
// the first character outside, else the length.
bool storable_text(std::string_view line, std::string* why);

// A storable line of at most 80 characters, copied where the core may read
// past it, and its blanks as the core's scan finds them.
struct PaddedLine {
  std::array<char, kLineChars + kScanBytes> chars{};
  LineScan scan;

  PaddedLine(std::string_view line, Kernel kernel);
};

// The packed form of a text line: units of a fill count character, a text
// count character and the text, counts through the inverse of the count
// table. Trailing blanks are dropped. Returns false when a character is
// outside blank to underscore, the line is longer than 80 or its packed form
// would not fit in 80 characters; *why (when not null) then says which.
bool packed_line(std::string_view text, std::string* packed, std::string* why = nullptr,
                 Blanks blanks = Blanks::kLongRunsAsFill, Kernel kernel = kFastest);

}  // namespace encoder

#endif  // DECK_PACKED_LINE_HPP

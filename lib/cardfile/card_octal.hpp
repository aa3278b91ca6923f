// The octal card layout: one card a line, its 80 column values as four
// octal digits each, one blank between them: "3401 1646 0300 ... 0000".
//
// These are the lines deckdiff compares and writes its hunks in, so that
// `patch` applied to a deck's octal lines with deckdiff's output gives the
// other deck's; this is the one place that says what such a line is.
// Reading is strict: a line is exactly 80 values of four digits 0 to 7
// with one blank between them (a carriage return before the line end is
// dropped, as the text layout drops it), and anything else is refused at
// the column where it goes wrong. Nothing here allocates.
#ifndef DECK_CARD_OCTAL_HPP
#define DECK_CARD_OCTAL_HPP

#include <string_view>

#include "format/deck_format.hpp"

namespace card_octal {

// The length of a line, without its line end: 80 fields of four digits and
// the 79 blanks between them.
inline constexpr int kLineLength = 5 * deck_format::kColumns - 1;
// The room put_line needs: a blank more than the line.
inline constexpr int kLineRoom = kLineLength + 1;

// Writes the card of a record (160 bytes, deck_format.hpp) as its line,
// without a line end, at p and returns the end (p + kLineLength).
// requires: kLineRoom bytes at p (a blank is stored after the line).
char* put_line(char* p, const unsigned char* record);

// Why a line is no card of the layout, and at which column (1..80, or 81
// for a line that goes on after its 80th value).
struct LineFault {
  enum class Kind {
    kNone,
    kNotOctal,  // the column's value is not four octal digits
    kBlank,     // a blank out of place: before the first value, or two between values
    kTooShort,  // the line ends before its 80th value
    kTooLong,   // something after the 80th value
  };
  Kind kind = Kind::kNone;
  int column = 0;
  explicit operator bool() const { return kind != Kind::kNone; }
};

// Reads one line, without its line end, as the 160-byte record of its
// card. On a fault the record is partly written.
LineFault read_line(std::string_view line, unsigned char* record);

}  // namespace card_octal

#endif  // DECK_CARD_OCTAL_HPP

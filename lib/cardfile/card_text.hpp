// The text card layout: one card a line, its characters in a card code.
//
// A card whose columns are all characters of the code is its characters,
// trailing blanks dropped. Any other card is "~raw" followed by its 80
// column values, each as a blank and four octal digits, and such a line is
// read back as those values. The control cards of the emulators' card
// decks have lines of their own: a card punched 7-8-9 in column 1 and
// nothing else is "~eor" (end of record), 6-7-9 "~eof" (end of file),
// 6-7-8-9 "~eoi" (end of information). A line "~" alone is no card: it ends
// the deck, and what follows it is not read. No code has the tilde, so the
// kinds of line cannot be mistaken for each other. Callers may rely on:
// read_line of what put_line wrote gives back the card's 80 column values,
// whatever they are; nothing here allocates.
#ifndef DECK_CARD_TEXT_HPP
#define DECK_CARD_TEXT_HPP

#include <cstdint>
#include <string_view>

#include "cardcode/card_code.hpp"
#include "format/deck_format.hpp"

namespace card_text {

inline constexpr std::string_view kRaw = "~raw";
inline constexpr std::string_view kEnd = "~";

// A control card: its line and the value of its column 1 (rows 6 to 9 are
// bits 3 to 0); its other columns are blank.
struct ControlCard {
  std::string_view line;
  std::int32_t column1;
};
inline constexpr ControlCard kControlCards[] = {
    {"~eor", 007},  // 7-8-9
    {"~eof", 015},  // 6-7-9
    {"~eoi", 017},  // 6-7-8-9
};

// Whether a line (without its line end; a carriage return before it is
// dropped) is "~", the end of the deck.
bool is_end(std::string_view line);
// The longest line put_line writes: a ~raw line.
inline constexpr int kMaxLine = static_cast<int>(kRaw.size()) + 5 * deck_format::kColumns;
// The room put_line needs: the longest line and the spare bytes of its
// whole-piece copies.
inline constexpr int kLineRoom = kMaxLine + 8;

// Writes the card of a record (160 bytes, deck_format.hpp) as its line,
// without a line end, at p and returns the end. requires: kLineRoom bytes
// at p.
char* put_line(char* p, const unsigned char* record, const card_code::CardCode& code);

// Why a line is no card, and at which column (1..80, or 81 for a line with
// too many characters).
struct LineFault {
  enum class Kind {
    kNone,
    kTooLong,      // more than 80 characters
    kNoCharacter,  // a character the code lacks (or bytes that are no UTF-8)
    kBadRaw,       // a ~raw line without 80 octal values below 010000
    kRawTooMany,   // a ~raw line of 80 values and more: `column` - 80 too many
  };
  Kind kind = Kind::kNone;
  int column = 0;
  explicit operator bool() const { return kind != Kind::kNone; }
};

// Reads one line, without its line end, as the 160-byte record of its card
// (columns after the line's last character blank). A line ending in a
// carriage return is read without it. On a fault the record is partly
// written.
LineFault read_line(std::string_view line, const card_code::CardCode& code, unsigned char* record);

}  // namespace card_text

#endif  // DECK_CARD_TEXT_HPP

// Hollerith coding: a line of text to the 80 column values of one card
// punched in a card code (cardcode.hpp), one character a column, and the
// card as a record of a deck. deckpunch --hollerith and the makers of test
// and benchmark decks punch their cards here.
//
// Which punches make which character is the card code's alone: the coder
// reads the code's own byte table (CardCode::byte_values) and its encoding
// of longer characters, and adds only what a line of text brings to it, tabs
// and characters of more than one byte.
//
// Callers may rely on: no allocation and no system call; a line's fault is
// the first one in it; a card has no control column, checksum or sequence
// number, only its 80 columns.
#ifndef DECK_HOLLERITH_CODER_HPP
#define DECK_HOLLERITH_CODER_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cardcode/card_code.hpp"

namespace encoder {

// How a line of text is read for a Hollerith card.
struct HollerithOptions {
  bool upper = false;        // a to z become A to Z
  bool expand_tabs = false;  // a tab becomes blanks up to column 9, 17, 25, ...
};

// What HollerithCoder made of a line.
struct HollerithLine {
  enum class Fault { kNone, kTooLong, kNoCharacter };
  Fault fault = Fault::kNone;
  std::uint64_t columns = 0;  // the line's columns (characters, tabs expanded)
  bool tabs = false;          // a tab was expanded
  // kNoCharacter: the first character the code lacks, its column (1-based)
  // and its bytes in the line.
  std::uint64_t column = 0;
  std::size_t at = 0;
  std::size_t size = 0;
};

// A line of text to the 80 column values of one card in a card code. A
// line is counted in characters (UTF-8), a tab expanded or not as the
// options say; a line of more than 80 columns is kTooLong whatever it holds
// (its columns counted to its end), otherwise the first character the code
// lacks is kNoCharacter. Columns past the line's end are blank (value 0).
class HollerithCoder {
 public:
  // The value columns() gives a column whose character the code lacks:
  // every row punched, once make_hollerith_record() has kept its 12 bits
  // (for makers of test decks that want such columns).
  static constexpr std::uint16_t kLacking = 0xFFFF;

  explicit HollerithCoder(const card_code::CardCode& code, const HollerithOptions& options = {});

  // The line's 80 column values at `values`: its first 80 columns, then
  // blanks; a character the code lacks is kLacking.
  HollerithLine columns(std::string_view line, std::uint16_t* values) const;

  // The line's card as a record (160 bytes at out), written only when the
  // fault is kNone.
  HollerithLine record(std::string_view line, char* out) const;
  // The same for a line known to be at most 80 one-byte characters of the
  // code from blank to underscore (a line that a first pass took by
  // lacking_run): no test a character. With `readable` (80 bytes readable
  // from the line's start), sixteen characters a step by byte shuffles on
  // machines with SSSE3. requires: such a line.
  void record_of_characters(std::string_view line, char* out, bool readable = false) const;

  const card_code::CardCode& code() const { return code_; }

  // The characters from blank to underscore that the code lacks, when they
  // are one run: its first and last byte (first > last when it lacks
  // none). 029 lacks [ \ ] ^. A line of at most 80 characters from blank to
  // underscore, none of them in that run, is then a card as it stands: a
  // first pass can check many such lines at a time (text_scan's clean_lines
  // and find_run). False when they are no one run (026f, 026c).
  bool lacking_run(unsigned char* first, unsigned char* last) const;

 private:
  const card_code::CardCode& code_;
  // The code's column value of each byte, a to z folded as the options say.
  const std::array<std::int16_t, 256>& bytes_;
  bool expand_tabs_;
  bool ssse3_;
  // The record's two bytes of each character from blank to underscore, for
  // the shuffles: row h (0 to 3) holds the low bytes of the characters
  // 0x20 + 16h to 0x2F + 16h, row 4 + h their high bytes (0 for a
  // character the code lacks).
  alignas(16) std::array<std::uint8_t, 8 * 16> shuffles_{};
};

// The record of a Hollerith card: 80 column values, each shifted left by 4
// in a little-endian word, at out (160 bytes).
void make_hollerith_record(const std::uint16_t* values, char* out);

}  // namespace encoder

#endif  // DECK_HOLLERITH_CODER_HPP

// Card codes: the characters a keypunch punches into a card column.
//
// A Hollerith card carries one character per column, punched as holes in
// the column's twelve rows. In a deck file the column value holds the rows
// as bits: bit 11 is row 12, bit 10 row 11, bit 9 row 0, bit 8 row 1, down
// to bit 0, row 9. A card code says which punches make which character.
// Three codes are known: "029" (the EBCDIC card code of the IBM 029
// keypunch, the default), "026f" (026 FORTRAN) and "026c" (026 commercial).
//
// Each code is defined once, in cardcode.cpp, and everything else is derived
// from that definition: the decode table (column value to character), the
// encoding (character to column value, and the byte table that encoders
// read a byte at a time), the tables put_card reads by byte shuffles, and
// nothing more. Callers may rely on:
//   - every column value 0..4095 decodes to a character; a value that is no
//     character of the code decodes to U+FFFD and is flagged as such;
//   - characters are UTF-8: ASCII ones one byte, the cent sign, the not sign
//     and the currency sign two bytes, U+FFFD three;
//   - the blank is column value 0 in every code, and the only value that
//     decodes to a blank;
//   - encode(decode(v)) == v for every value v that is a character.
// The tables are constants, computed when the program is compiled: nothing
// is built at run time, and they are safe to read from any thread.
#ifndef DECK_CARD_CODE_HPP
#define DECK_CARD_CODE_HPP

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "format/deck_format.hpp"

namespace card_code {

inline constexpr int kColumns = deck_format::kColumns;
inline constexpr int kValues = deck_format::kColumnMask + 1;  // 12 rows, one bit each

// The most bytes one column's character takes in UTF-8 (U+FFFD).
inline constexpr int kMaxCharBytes = 3;
// The most bytes of one card as text, without its line end.
inline constexpr int kMaxCardBytes = kColumns * kMaxCharBytes;

// One column value's character: its UTF-8 bytes, zero-padded to 3, and a
// fourth byte holding its length (low bits) and kNoCharacter when the value
// is no character of the code (the bytes are then U+FFFD). Four bytes, so
// that one 4-byte copy writes any character.
struct Glyph {
  static constexpr std::uint8_t kNoCharacter = 0x80;
  std::array<char, kMaxCharBytes> utf8;
  std::uint8_t info;

  std::size_t size() const { return info & 0x07; }
  bool is_character() const { return (info & kNoCharacter) == 0; }
  std::string_view text() const { return {utf8.data(), size()}; }
};
static_assert(sizeof(Glyph) == 4);

// A code's name, its characters held in the object itself rather than
// pointed to, so that the names and the codes' tables are constants in
// read-only memory. Made from a literal, and read as a string_view.
class Name {
 public:
  template <std::size_t N>
  consteval Name(const char (&text)[N]) : size_(N - 1) {
    static_assert(N - 1 <= kMaxBytes, "a card code's name has at most 4 characters");
    for (std::size_t i = 0; i < N - 1; ++i) chars_[i] = text[i];
  }
  constexpr operator std::string_view() const { return {chars_.data(), size_}; }

 private:
  static constexpr std::size_t kMaxBytes = 4;
  std::array<char, kMaxBytes> chars_{};
  std::size_t size_;
};

class CardCode {
 public:
  // The code's name as the command line gives it: "029", "026f", "026c".
  std::string_view name() const { return name_; }

  // The character of a column value; only the low 12 bits of `value` count.
  const Glyph& decode(std::int32_t value) const {
    return decode_[static_cast<std::size_t>(value) & (kValues - 1)];
  }

  // The column value of one character (a Unicode code point), or -1 when
  // the code has no such character.
  std::int32_t encode(char32_t c) const;

  // The column value of the UTF-8 character at text[*at], or -1 when the
  // code has no such character or the bytes are no UTF-8 character. *at is
  // moved past the character (past one byte when it is no UTF-8 character).
  // requires: *at < text.size()
  std::int32_t encode(std::string_view text, std::size_t* at) const;

  // The column value of each byte taken as a character of one byte, -1 for
  // none: the ASCII characters the code lacks and every byte past ASCII
  // (which begins a longer character, or none; encode() takes those). With
  // `fold_lower` the letters a to z have the values of A to Z. For encoders
  // that take a text a byte at a time: one load a byte.
  const std::array<std::int16_t, 256>& byte_values(bool fold_lower = false) const {
    return bytes_[fold_lower ? 1 : 0];
  }

  // Writes the 80 columns of a record (160 bytes: 80 little-endian words,
  // column value = word >> 4) as their characters at p, trailing blanks
  // dropped, and returns the end. *no_character is increased by the number
  // of columns that are no character of the code.
  // requires: room for kMaxCardBytes + 1 bytes at p (one spare byte: each
  // character is written as a 4-byte copy).
  char* put_card(char* p, const unsigned char* record, std::int64_t* no_character) const;

  // The same, written the way put_card works where there are no vector
  // instructions (eight columns at a time in 64-bit words); on such machines
  // put_card is this. Public so that tests hold both to the same results.
  char* put_card_portable(char* p, const unsigned char* record, std::int64_t* no_character) const;

  // The ways put_card can work. It takes the fastest one the machine has;
  // each writes the same line and counts the same columns.
  enum class Path {
    kPortable,  // put_card_portable
    kSse2,      // sixteen columns a step, one table load a column
    kSsse3,     // sixteen columns a step by byte shuffles, for most cards
    kAvx2,      // the same, thirty-two columns a step
  };
  static constexpr std::array<Path, 4> kPaths = {Path::kPortable, Path::kSse2, Path::kSsse3,
                                                 Path::kAvx2};
  // Whether this build, on this machine, has that way.
  static bool has(Path path);
  // put_card done that way. Public so that tests hold every way to the same
  // results. requires: has(path)
  char* put_card(Path path, char* p, const unsigned char* record, std::int64_t* no_character) const;

  // The first column (1..80) of a record that is no character of the code,
  // or 0 when there is none.
  int first_no_character(const unsigned char* record) const;

  // How many of the `count` records at `records` (160 bytes each), from the
  // first on, have every column a character of the code: the index of the
  // first with a column that is none, or `count`. Each card is decoded as
  // put_card decodes it (its vector path tells a card of characters without
  // a look at each column), into a line that is not kept.
  std::int64_t character_cards(const unsigned char* records, std::int64_t count) const;

 private:
  friend struct Builder;  // makes the tables from the code's definition

  // Any card, one column at a time through decode_ (put_card's contract).
  char* put_glyphs(char* p, const unsigned char* record, std::int64_t* no_character) const;
  // Path::kSse2: the cards of one-byte characters from narrow_, many columns
  // at a time, any other card by put_glyphs.
  char* put_card_sse2(char* p, const unsigned char* record, std::int64_t* no_character) const;

  Name name_ = "";
  // Indexed by the column value itself: every 12-bit value, punched or not,
  // has its entry, so decoding is one load with no test.
  std::array<Glyph, kValues> decode_{};
  // The same for the characters of one byte, as 16-bit entries so that
  // vector instructions can insert them straight from the table: the
  // character, or kNotNarrow for a value whose character is longer or none.
  // Most cards hold only such characters and are decoded from this table
  // alone, many columns at a time; any other card is decoded again from
  // decode_ (put_glyphs).
  static constexpr std::uint16_t kNotNarrow = 0x80;  // the high bit of a byte
  std::array<std::uint16_t, kValues> narrow_{};
  // byte_values(): as the bytes stand, and with lower case folded.
  std::array<std::array<std::int16_t, 256>, 2> bytes_{};
  // The one-byte characters of the columns with at most two zone punches and
  // one digit punch or 8-2..8-7, with the tables that find them, arranged for
  // byte shuffles (simd::tables_of, from narrow_): most cards are decoded
  // from these alone where the machine has SSSE3, with no table load a
  // column. 22 rows of 32 bytes.
  alignas(32) std::array<std::uint8_t, 22 * 32> shuffles_{};
};

// The code of that name, or nullptr when there is none.
const CardCode* find(std::string_view name);

// The default code, 029.
const CardCode& default_code();

// The names of the codes, the default first.
inline constexpr std::array<Name, 3> kNames = {"029", "026f", "026c"};

// The punches of a column value as card code tables name them, joined by
// '-': the zone rows 12, 11 and 0, then 9, then 8, then the digit rows 1 to
// 7 ("12-11-3", "0-8-2", "12-0-9-8-1", "5").
// Writes at p and returns the end; a value with no punch writes nothing.
// requires: room for 26 bytes at p (all twelve rows punched).
char* put_punches(char* p, std::int32_t value);
inline constexpr int kMaxPunchesBytes = 26;

// The column value of a record's column k (1..80).
using deck_format::column;

}  // namespace card_code

#endif  // DECK_CARD_CODE_HPP

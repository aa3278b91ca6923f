// Card layouts: the ways a file can hold punched cards, and the conversion
// of each to and from the deck format's 160-byte records (deck_format.hpp),
// whose column values every layout shares.
//
//   bin     160 bytes a card: the deck format itself (column value = little-
//           endian word >> 4).
//   cbn     160 bytes a card: two bytes a column with parity (cbn.hpp).
//   ebcdic  80 bytes a card: one byte a column, the EBCDIC card code
//           (ebcdic.hpp).
//   text    a line a card: characters of a card code, or ~raw (card_text.hpp).
//   octal   a line a card: its 80 column values in octal (card_octal.hpp).
//
// A Decoder takes a file's bytes in pieces of any size, front to back, and
// makes records; an Encoder makes a layout's bytes from records. Both work
// on many cards a call, with no allocation after construction; the caller
// owns them and what they write into. A card that cannot be read or written
// is a Fault, a value: nothing here writes a message or throws.
#ifndef DECK_CARD_LAYOUT_HPP
#define DECK_CARD_LAYOUT_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cardcode/card_code.hpp"
#include "cardfile/card_text.hpp"
#include "format/deck_format.hpp"

namespace card_layout {

enum class Layout { kBin, kCbn, kEbcdic, kText, kOctal };
inline constexpr std::array<Layout, 5> kLayouts = {Layout::kBin, Layout::kCbn, Layout::kEbcdic,
                                                   Layout::kText, Layout::kOctal};
inline constexpr std::array<std::string_view, 5> kNames = {"bin", "cbn", "ebcdic", "text", "octal"};

// The names of the layouts as a message lists them: "bin, cbn, ebcdic,
// text or octal", with `last` ("auto") after them when it is given.
std::string names_text(std::string_view last = {});

std::string_view name(Layout layout);
// The layout of that name, or none.
std::optional<Layout> layout_named(std::string_view text);

// Whether the layout holds a card a line (text, octal).
inline bool is_lines(Layout layout) {
  return layout == Layout::kText || layout == Layout::kOctal;
}

// The bytes of one card in a layout of fixed size; 0 for text and octal.
int card_bytes(Layout layout);
// The most bytes one card can take in the layout, a text line's end included.
int max_card_bytes(Layout layout);

// A card that cannot be read or written: where, and why.
struct Fault {
  enum class Kind {
    kNone,
    kParity,       // cbn: a byte of the column has even parity
    kCardMark,     // cbn: bit 7 not on the card's first byte alone
    kCutShort,     // the file ends inside the card
    kNoEbcdic,     // the column's punches are no EBCDIC code
    kTooLong,      // text: more than 80 characters
    kNoCharacter,  // text: a character the code lacks
    kBadRaw,       // text: a ~raw line without 80 octal values
    kRawTooMany,   // text: a ~raw line of more than 80 values (`extra` too many)
    kNotOctal,     // octal: the column's value is not four octal digits
    kBlank,        // octal: a blank out of place before the column's value
    kTooShort,     // octal: the line ends before its 80th value
  };
  Kind kind = Kind::kNone;
  std::int64_t card = 0;  // 1-based
  int column = 0;         // 1-based
  int extra = 0;          // kRawTooMany: the values past the 80th
  explicit operator bool() const { return kind != Kind::kNone; }
};

// The reason as a message gives it: "parity", "card cut short", "no EBCDIC
// code", "line too long", "no character of 029", ... (`code`: the text's).
std::string reason(const Fault& fault, const card_code::CardCode& code);

// cbn's damaged columns of one card, as two masks of 80 bits (column k is
// bit k - 1): parity and a card mark out of place. A damaged column is read
// as its bytes stand.
struct Damage {
  std::array<std::uint64_t, 2> parity{};
  std::array<std::uint64_t, 2> mark{};
  bool any() const { return (parity[0] | parity[1] | mark[0] | mark[1]) != 0; }
  // The first damaged column (1..80) and its kind, or 0.
  int first(Fault::Kind* kind) const;
  int count() const;
};

// Bytes of one layout in, records out.
class Decoder {
 public:
  Decoder(Layout layout, const card_code::CardCode& code);

  // Decodes the next `n` bytes of the file at `in` into records at `out`,
  // at most `most` of them, and tells how many (*cards). Returns how many of
  // the bytes were taken: all of them, unless `most` records were made
  // first or a fault stopped it. Bytes of a card not yet whole are kept and
  // count as taken. With `damage` given (room for `most`), damage[i] tells
  // what was wrong with record i (only cbn has any). After the end of the
  // cards (ended()) every byte is taken and nothing more is made. With `out`
  // nullptr a fixed-size layout's cards are read, counted and checked (the
  // damage, the faults) as they would be, but no record is written: a
  // cheap pass for a layout whose records are not wanted.
  std::size_t decode(const unsigned char* in, std::size_t n, unsigned char* out, std::int64_t most,
                     std::int64_t* cards, Damage* damage = nullptr);

  // The end of the file: 1 when a last card was kept whole (a last line
  // without its line end), written at `out`; 0 when none; a fault when the
  // file ends inside a card. requires: room for one record at out.
  std::int64_t finish(unsigned char* out);

  // The cards of the file before the bytes this decoder is given, for a
  // part of a file decoded on its own: cards() and the faults count from
  // there. requires: nothing decoded yet.
  void begin_after(std::int64_t cards) { cards_ = cards; }

  // The fault that stopped decoding, if any.
  const Fault& fault() const { return fault_; }
  // Whether decoding will stop at a fault whatever bytes follow, and at the
  // same fault: one was met, or a text line is already too long (its fault
  // is told from the bytes kept of it, when it ends or the file does).
  bool doomed() const { return fault_ || overlong_; }
  // The cards made so far.
  std::int64_t cards() const { return cards_; }
  // Of those, the cbn cards with damage.
  std::int64_t damaged() const { return damaged_; }
  // The end of the cards was met, and the bytes after it are not read as
  // cards: cbn's end-of-file mark, a text line "~" (card_text::kEnd).
  bool ended() const { return ended_; }
  // The bytes of a card kept, not yet whole.
  std::size_t pending() const { return kept_; }

 private:
  std::size_t decode_fixed(const unsigned char* in, std::size_t n, unsigned char* out,
                           std::int64_t most, std::int64_t* cards, Damage* damage);
  std::size_t decode_text(const unsigned char* in, std::size_t n, unsigned char* out,
                          std::int64_t most, std::int64_t* cards);
  void card(const unsigned char* in, unsigned char* out, Damage* damage);
  // Decodes `count` whole cards at `in` (kept_ 0), up to the first cbn card
  // that is not sound, and returns how many.
  std::int64_t cards_in_place(const unsigned char* in, std::int64_t count, unsigned char* out,
                              Damage* damage);
  bool line(std::string_view text, unsigned char* out);
  // Whether a line ends the cards: text's "~" line.
  bool ends_cards(std::string_view text) const {
    return layout_ == Layout::kText && card_text::is_end(text);
  }

  // A text line may be longer than any card's line, and still be read as
  // far as the column that makes it too long.
  static constexpr std::size_t kKeep = 2 * card_text::kMaxLine;

  Layout layout_;
  const card_code::CardCode* code_;
  bool avx2_;  // cbn cards by cbn_avx2
  bool gfni_;  // and their checks by GFNI
  Fault fault_;
  std::int64_t cards_ = 0;
  std::int64_t damaged_ = 0;
  bool ended_ = false;
  bool overlong_ = false;  // text: the line kept is past kKeep bytes
  std::size_t kept_ = 0;
  std::array<unsigned char, kKeep> keep_{};
};

// Records in, bytes of one layout out.
class Encoder {
 public:
  Encoder(Layout layout, const card_code::CardCode& code);

  // Writes `count` records at `records`, the first of them card number
  // `first`, in the layout at `out`, and returns the end; or nullptr with
  // *fault set when a card cannot be written (ebcdic: a column with no
  // code), with nothing of that card written. requires: count *
  // max_card_bytes(layout) + 8 bytes of room at out.
  unsigned char* encode(const unsigned char* records, std::int64_t count, std::int64_t first,
                        unsigned char* out, Fault* fault) const;

 private:
  Layout layout_;
  const card_code::CardCode* code_;
  bool avx2_;  // cbn cards by cbn_avx2
};

}  // namespace card_layout

#endif  // DECK_CARD_LAYOUT_HPP

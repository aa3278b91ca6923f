// Identifying a card file's layout from its bytes.
//
// The layouts are tried in the order bin, cbn, ebcdic, text, octal, and the
// first that fits is taken, but for octal, taken before the others when it
// fits a file of at least one card (a line of 80 octal values is no
// accident, and a few lines of zeros would fit bin too):
//   bin     the length is a multiple of 160 and the low 4 bits of every
//           little-endian word are 0;
//   cbn     every 160-byte card has bit 7 on its first byte and on no other,
//           and every byte's parity is odd (the end-of-file mark ends it);
//   ebcdic  the length is a multiple of 80 and more than half of the bytes
//           are EBCDIC letters, digits, blanks or punctuation (the
//           characters of the 029 code), of the whole file and of each
//           whole block of kEbcdicBlock bytes from its start (8192 cards);
//   text    every line is a card of the text layout in the given code (a
//           line "~" ends the cards);
//   octal   every line is a card of the octal layout.
// Every layout that fits is told, so that a caller can say when two fit.
//
// A file that no layout fits whole is a damaged card file when bin, cbn or
// ebcdic fits it but for a few cards (the first such layout is taken):
//   - the file ends inside a card, after at least one whole card (bin: the
//     bytes of the card cut short have their low bits 0 as well);
//   - cbn: cards with columns of even parity or a card mark out of place,
//     at most kMostDamagedColumns of them on a card;
//   - and the sound cards are at least as many as the damaged ones (the
//     card cut short among them).
// Anything more, and the layout does not fit: damage through much of a
// file is no sign of its layout.
//
// Every rule is on the bytes from the file's start, so that a layout that
// fails, fails at a byte whatever follows it (bin at a word with low bits,
// cbn at a card with too many damaged columns, ebcdic at a block of too few
// characters, text and octal at a line that is no card); only the rules on
// the end (the length, the share of the whole file, the sound cards against
// the damaged) wait for it. no_layout_can_fit() tells when every layout has
// failed so: a caller stops reading there, and finish() says what the
// whole file would, a stream that never ends included.
//
// An Identifier takes the file's bytes in pieces, front to back, all
// layouts at once in one pass; it is an object its caller owns, and
// allocates nothing after construction. Callers may rely on: finish()
// tells what the cards of the layout taken are (column binary, characters
// of each code), counted on the cards the layout makes, or for a damaged
// file what its damage is.
//
// Counting the cards costs more than telling whether a layout fits, so a
// caller that can read the file again lets the Identifier count only for
// the first layout that still fits (Counting::kFirstFit): when that one
// fails late, the layout taken in the end has not counted the cards before,
// and finish() says how many (Identity::uncounted); the caller then feeds
// the file again from its start to recount() until none is left. The
// counts, and so what describe() says, are the same either way.
#ifndef DECK_IDENTIFY_HPP
#define DECK_IDENTIFY_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cardcode/card_code.hpp"
#include "cardcode/fitting_codes.hpp"
#include "cardfile/byte_set.hpp"
#include "cardfile/card_layout.hpp"

namespace identify {

using card_layout::Layout;

// What the cards of a layout are.
struct Cards {
  std::int64_t cards = 0;
  std::int64_t column_binary = 0;  // both marker bits of column 1 set
  // Cards whose 80 columns are all characters of a code, by card_code::kNames.
  std::array<std::int64_t, card_code::kNames.size()> characters{};
  // The code with the most such cards (the first of them on a tie).
  std::size_t best_code() const;
};

// The damage of a card file that a layout fits only with damage.
struct Flaws {
  // Damaged columns of one kind (cbn): how many, and the first.
  struct Columns {
    std::int64_t count = 0;
    std::int64_t card = 0;
    int column = 0;
  };
  Columns parity;          // a byte of even parity
  Columns mark;            // a card mark out of place
  std::int64_t cards = 0;  // the cards with such columns
  // The bytes of the card after the last whole one, cut short by the
  // file's end (0: none).
  std::int64_t cut = 0;
  bool any() const { return cards != 0 || cut != 0; }
};

// The most damaged columns a card of a damaged cbn file may have: one bit
// wrong damages one column, and bytes of another kind damage most of them
// (random bytes 75 of 80, ASCII text 60).
inline constexpr int kMostDamagedColumns = 8;

// The bytes of a block that ebcdic's share of characters is judged on
// beside the whole file's: 8192 cards, a part of a file identified in
// parts (so that a part judges its own blocks).
inline constexpr std::uint64_t kEbcdicBlock = 4096 * 160;

struct Identity {
  // A layout fits, whole or with damage (flaws.any()).
  bool card_file = false;
  // The first cards of the layout taken still to count from the file read
  // again (recount()); 0 once cards is complete.
  std::int64_t uncounted = 0;
  Layout layout = Layout::kBin;                           // the layout taken
  std::array<bool, card_layout::kLayouts.size()> fits{};  // whole, by card_layout::kLayouts
  Cards cards;  // of the layout taken; only cards.cards when damaged
  Flaws flaws;  // of the layout taken, which no layout fits whole
  // Why each layout does not fit, for a file that none fits.
  std::array<std::string, card_layout::kLayouts.size()> why;
  // How many layouts fit whole.
  int fitting() const;
  // A card file with damage.
  bool damaged() const { return card_file && flaws.any(); }
};

// The line --identify writes after "FILE: ": "bin, 3 cards: 1 column
// binary; characters of 029 2, 026f 1, 026c 1; 029 fits best" (no best
// code when no card is of characters), with
// "; also fits cbn, text: bin taken" when more fit; for a damaged file
// its damage, "cbn, 48 cards: card 4 column 7 fails its parity check" or
// "bin, 25 cards and 100 bytes: cut inside card 26"; or "not a card file:
// bin: REASON; cbn: REASON; ebcdic: REASON; text: REASON".
std::string describe(const Identity& identity);

// Which layouts count their cards as the file comes: every one that still
// fits (the file is read once), or the first (it may have to be read
// again); or none, for a caller that wants to know only what fits (text
// still makes its records, to read its lines).
enum class Counting { kEveryFit, kFirstFit, kNone };

// A large file may be identified in parts at once: the first part by an
// Identifier as above, each later one by an Identifier made for a part
// (its bytes from an offset that is a multiple of kPartAlignment on, so
// that every fixed layout's cards begin where the part does), and the parts
// appended in file order. A part tries only the layouts that still fit the
// first part, and not text or octal (a line may have begun before it): the
// parts are for a file whose first part already ruled both out. It counts the
// cards of one layout only, the first to fit the first part: when another
// is taken in the end, finish() says that all its cards are uncounted.
inline constexpr std::uint64_t kPartAlignment = 4096 * 160;  // whole cards, whole pages
static_assert(kPartAlignment % kEbcdicBlock == 0, "a part begins where a block does");

class Identifier {
 public:
  // `code`: the code a text file is read in.
  explicit Identifier(const card_code::CardCode& code, Counting counting = Counting::kEveryFit);
  // A later part of the file whose first part `first` has been fed: its
  // bytes from `offset` on. requires: !first.lines_fit(), offset %
  // kPartAlignment == 0.
  Identifier(const Identifier& first, std::uint64_t offset);
  ~Identifier();
  Identifier(const Identifier&) = delete;
  Identifier& operator=(const Identifier&) = delete;

  // The next n bytes of the file.
  void feed(const unsigned char* bytes, std::size_t n);
  // Whether text or octal still fits the bytes fed so far (then the file
  // cannot be identified in parts).
  bool lines_fit() const;
  // The first layout that fits the bytes fed so far whole, if any.
  std::optional<Layout> first_fit() const;
  // Whether no layout can fit the bytes fed so far and whatever follows
  // them, whole or with damage: finish() may be called at once, and tells
  // what it would at any later end.
  bool no_layout_can_fit() const;
  // Whether nothing that follows can change what finish() says: every
  // layout has failed so, or has ended (cbn after its end-of-file mark,
  // text after its "~" line, which leave the rest of the file unread as
  // cards) while the others have failed. A stream is read no further then.
  bool settled() const;
  // The bytes of `next`, a part that begins where the bytes fed so far end,
  // as if they had been fed here; `next` is left spent. requires:
  // !lines_fit(), and no byte of a card held over (a multiple of
  // kPartAlignment fed so far).
  void append(Identifier& next);

  // The end of the file: what it is.
  Identity finish();
  // After finish(), with identity->uncounted above 0: the next n bytes of
  // the file read again from its start, counted into identity->cards until
  // uncounted is 0 (bytes after that are ignored).
  void recount(const unsigned char* bytes, std::size_t n, Identity* identity);

 private:
  struct Candidate;
  void count(Cards& cards, const unsigned char* records, std::int64_t n) const;
  void decode(Candidate& c, int l, const unsigned char* bytes, std::size_t n);
  void check_low_bits(const unsigned char* bytes, std::size_t n);
  void count_ebcdic(const unsigned char* bytes, std::size_t n);
  void take_damage(Candidate& c, std::int64_t made);
  bool judge(int l, std::string* why);

  static constexpr std::int64_t kBatch = 256;  // records decoded at a time: 40 KiB

  const card_code::CardCode* code_;
  Counting counting_;
  std::unique_ptr<Candidate[]> candidates_;
  card_layout::Decoder again_;  // recount()'s, in the layout taken
  std::unique_ptr<unsigned char[]> records_;
  std::unique_ptr<card_layout::Damage[]> damage_;
  fitting_codes::CodeFit fit_;
  byte_set::ByteSet ebcdic_characters_of_;
  std::uint64_t bytes_ = 0;
  std::uint64_t ebcdic_characters_ = 0;
  std::uint64_t block_characters_ = 0;  // of the block the bytes fed end in
  // The first block with too few characters: its number (1-based, 0 none)
  // and its characters.
  std::uint64_t failed_block_ = 0;
  std::uint64_t failed_block_characters_ = 0;
  std::int64_t low_bits_at_ = -1;  // the first byte whose word has low bits set
};

}  // namespace identify

#endif  // DECK_IDENTIFY_HPP

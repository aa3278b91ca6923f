// The sequence field of Hollerith cards: the columns (73 to 80 unless told
// otherwise) where a deck's cards carry their order, as a label and a
// number ("PAY00730"). This unit reads such a field as card sorters did, in
// the collating sequence of the card code's characters, checks that each
// card's field follows the one before (deckaudit --sequence), and writes it
// anew (deckconvert --renumber); a column-binary card is renumbered by its
// own sequence number and checksum instead (record_layout's reseal).
//
// The collating sequence is the order of the punches' bytes in the EBCDIC
// card code (ebcdic.hpp), which is the System/360 collating sequence and,
// for the characters of the 026 codes, the BCD one before it: the blank,
// then the special characters (those with a 12 zone, then an 11 zone, then
// a 0 zone, then none), then lower case a to z (029), then A to Z, then the
// digits 0 to 9. A column that is no character of the code sorts after
// every character, and all such columns alike.
//
// Callers may rely on: no allocation and no system call after
// construction; the objects hold their own state, one per deck.
#ifndef DECK_SEQUENCE_FIELD_HPP
#define DECK_SEQUENCE_FIELD_HPP

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cardcode/card_code.hpp"
#include "iolayer/writer.hpp"

namespace encoder {

// Columns from..to of a card, both counted in.
// requires: 1 <= from <= to <= 80
struct Field {
  int from = 73;
  int to = 80;
  int width() const { return to - from + 1; }
};

// The field of "FROM-TO" (decimal, 1 <= FROM <= TO <= 80). False, with
// *error the reason after "option --NAME: ", for any other text.
bool parse_field(std::string_view text, Field* field, std::string* error);

// What --renumber writes: the field, the number of the first card and the
// step from card to card.
struct Renumbering {
  static constexpr std::int64_t kMostNumber = 999999999;  // START and STEP at most
  Field field;
  std::int64_t start = 10;
  std::int64_t step = 10;
};

// "FROM-TO[,START[,STEP]]" (START and STEP 0 to kMostNumber, STEP at least
// 1). False, with *error as parse_field's, for any other text.
bool parse_renumbering(std::string_view text, Renumbering* renumbering, std::string* error);

// The collating sequence of one card code: every column value's rank, the
// code's characters from 0 in collating order and every other value one
// rank after the last character.
class Collation {
 public:
  explicit Collation(const card_code::CardCode& code);
  std::uint8_t rank(std::int32_t value) const {
    return ranks_[static_cast<std::size_t>(value) & (card_code::kValues - 1)];
  }
  // The rank of every value that is no character.
  std::uint8_t no_character() const { return no_character_; }
  const card_code::CardCode& code() const { return code_; }

 private:
  const card_code::CardCode& code_;
  std::array<std::uint8_t, card_code::kValues> ranks_{};
  std::uint8_t no_character_ = 0;
};

// Whether a record is a column-binary card rather than a Hollerith card:
// its column 1 carries both marker bits and is no character of the code
// (a deck's control column, such as 3401, never is one).
bool column_binary(const unsigned char* record, const card_code::CardCode& code);

// deckaudit --sequence: each card's field against the last field before it
// that is not blank. A card follows when its field is greater in the
// collating sequence; an equal field is out of sequence too (a card
// repeated). A blank field is reported and compared with nothing. After a
// card out of sequence its field is the one the next card must follow, so
// a card out of place yields one report, not one for every card after it.
class SequenceCheck {
 public:
  enum class Order { kFollows, kOutOfSequence, kNoNumber };

  SequenceCheck(const Field& field, const card_code::CardCode& code);

  // The order of the next card of the deck.
  Order next(const unsigned char* record);

  // The message of card n, the one next() was last given, about `order`
  // (not kFollows): "Card N out of sequence: 'PAY00730' after
  // 'PAY00790'" or "Card N has no sequence number"; the fields by the
  // code's characters.
  void write_message(iolayer::Writer& out, std::int32_t n, const unsigned char* record,
                     Order order) const;

 private:
  // A field's ranks, eight to a word, the first column in the high byte of
  // the first word and the last word padded with zeros: the words compare
  // as the fields do, a column at a time without a loop.
  static constexpr int kKeyWords = card_code::kColumns / 8;
  using Key = std::array<std::uint64_t, kKeyWords>;

  Field field_;
  Collation collation_;
  int words_;  // of a key
  bool have_last_ = false;
  Key last_{};  // the last field's
  // The bytes of the last field, and of the field the card of the last
  // report came after, as the record holds them.
  std::array<unsigned char, 2 * card_code::kColumns> last_bytes_{};
  std::array<unsigned char, 2 * card_code::kColumns> before_bytes_{};
};

// deckconvert --renumber: card k's field written anew as the label and
// the number START + (k - 1) * STEP, right-justified with zeros. The label
// is the letters that begin the first card's field. A deck whose first
// card is column binary is a column-binary deck: every card then gets its
// control column and checksum anew (record_layout's reseal), sequence
// number k modulo 256, and its field is not touched; a card of it that lost
// its marker bits gets them back, and no card's codes are changed.
class Renumberer {
 public:
  Renumberer(const Renumbering& renumbering, const card_code::CardCode& code);

  // Numbers card k (1 for the first card) in place. False when its field
  // cannot hold the label and the number: the record is left as it was
  // and *why is the reason ("columns 73-80 cannot hold PAY100000").
  bool number(unsigned char* record, std::int64_t k, std::string* why);

 private:
  enum class Kind { kUnknown, kHollerith, kColumnBinary };

  Renumbering plan_;
  const card_code::CardCode& code_;
  Kind kind_ = Kind::kUnknown;  // the deck's, told by its first card
  bool labelled_ = false;
  int label_ = 0;  // columns of the label
  std::array<std::uint16_t, card_code::kColumns> label_values_{};
  std::array<std::uint16_t, 10> digits_{};  // the punches of 0 to 9
};

}  // namespace encoder

#endif  // DECK_SEQUENCE_FIELD_HPP

/*
 * Parses the options that name a field and its numbering, checks the fields of a deck's cards and
 * writes them anew. For a check, Collation ranks the column values once, then
 * SequenceCheck::next() packs a card's ranks into words and compares them with the words kept from
 * an earlier card. It also keeps the bytes of the fields, from which write_message() takes the
 * earlier one, so a message must be written before next() finds another card out of sequence.
 * Renumberer settles the kind of deck and the label on the first card it is given and holds to
 * them, so the first card must come first.
 */
#include "encode/sequence_field.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "cardcode/ebcdic.hpp"
#include "encode/record_layout.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/numbers.hpp"

namespace encoder {

namespace df = deck_format;

namespace {

// A decimal number of digits alone, at most `most`; false for anything else.
bool parse_number(std::string_view text, std::int64_t most, std::int64_t* value) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow 64 bits. Leading zeros count
  // toward the 18.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > most) return false;
  *value = v;
  return true;
}

bool is_letter(std::string_view text) {
  return text.size() == 1 &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The characters of `width` columns whose words are at `words`, at p;
// returns the end.
char* put_field(char* p, const unsigned char* words, int width, const card_code::CardCode& code) {
  // A character's text may be longer than one byte, so the room at p must be reckoned in bytes,
  // not columns.
  for (int i = 0; i < width; ++i) {
    const std::string_view text = code.decode(df::column(words, i + 1)).text();
    p = std::copy(text.begin(), text.end(), p);
  }
  return p;
}

}  // namespace

// The first dash splits the text: in "73-80-1" the second part is "80-1", which is no number, so
// the whole is refused. *field is written only on success.
bool parse_field(std::string_view text, Field* field, std::string* error) {
  const std::size_t dash = text.find('-');
  std::int64_t from = 0;
  std::int64_t to = 0;
  if (dash == std::string_view::npos || !parse_number(text.substr(0, dash), df::kColumns, &from) ||
      !parse_number(text.substr(dash + 1), df::kColumns, &to) || from < 1 || from > to) {
    *error = "not a field FROM-TO of columns 1 to 80: '" + iolayer::visible(text) + "'";
    return false;
  }
  field->from = static_cast<int>(from);
  field->to = static_cast<int>(to);
  return true;
}

// The parts go into a local copy, so a failure leaves *renumbering alone. What is left out keeps
// its default: "73-80,100" starts at 100 with step 10.
bool parse_renumbering(std::string_view text, Renumbering* renumbering, std::string* error) {
  const std::size_t comma = text.find(',');
  Renumbering r;
  if (!parse_field(text.substr(0, comma), &r.field, error)) return false;
  if (comma != std::string_view::npos) {
    const std::string_view numbers = text.substr(comma + 1);
    const std::size_t second = numbers.find(',');
    const auto shown = "'" + iolayer::visible(text) + "'";
    // With no bound here, a number of 10 to 18 digits gets the "at most" message below; a longer
    // one still fails as malformed.
    constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();
    std::int64_t start = 0;
    std::int64_t step = r.step;
    if (!parse_number(numbers.substr(0, second), kUnbounded, &start) ||
        (second != std::string_view::npos &&
         !parse_number(numbers.substr(second + 1), kUnbounded, &step))) {
      *error = "not FROM-TO[,START[,STEP]]: " + shown;
      return false;
    }
    if (start > Renumbering::kMostNumber || step > Renumbering::kMostNumber) {
      *error = "START and STEP must be at most 999999999: " + shown;
      return false;
    }
    if (step < 1) {
      *error = "STEP must be at least 1: " + shown;
      return false;
    }
    r.start = start;
    r.step = step;
  }
  *renumbering = r;
  return true;
}

Collation::Collation(const card_code::CardCode& code) : code_(code) {
  // Marks values not yet ranked, so it must stay above every rank given out.
  constexpr std::uint8_t kUnset = 0xFF;
  ranks_.fill(kUnset);
  std::uint8_t next = 0;
  // Bytes are taken in ascending order, so counting up the characters met gives each its place in
  // the collating sequence.
  for (int b = 0; b < ebcdic::kBytes; ++b) {
    const std::int32_t v = ebcdic::value(static_cast<unsigned char>(b));
    if (code.decode(v).is_character()) ranks_[static_cast<std::size_t>(v)] = next++;
  }
  // Every character of the three codes has an EBCDIC byte; one that had
  // none would follow them, in the order of the values.
  for (std::size_t v = 0; v < ranks_.size(); ++v) {
    if (ranks_[v] == kUnset && code.decode(static_cast<std::int32_t>(v)).is_character()) {
      ranks_[v] = next++;
    }
  }
  no_character_ = next;
  std::replace(ranks_.begin(), ranks_.end(), kUnset, next);
}

bool column_binary(const unsigned char* record, const card_code::CardCode& code) {
  // Both marker bits must be set; one alone does not pass.
  const std::int32_t control = df::control(record);
  return (control & df::CBMASK) == df::CBMASK && !code.decode(control).is_character();
}

SequenceCheck::SequenceCheck(const Field& field, const card_code::CardCode& code)
    : field_(field), collation_(code), words_((field.width() + 7) / 8) {}

SequenceCheck::Order SequenceCheck::next(const unsigned char* record) {
  const int width = field_.width();
  // Two bytes a column: column 73 begins at byte 144.
  const unsigned char* at = record + 2 * (field_.from - 1);
  Key key{};
  std::int32_t punched = 0;
  for (int i = 0; i < width; ++i) {
    // The low byte comes first in the record; the shift drops the unused low bits, leaving the
    // column's value as the rank table is indexed.
    const auto v = static_cast<std::int32_t>((at[2 * i] | at[2 * i + 1] << 8) >> df::kLowBits);
    punched |= v;
    std::uint64_t& word = key[static_cast<std::size_t>(i / 8)];
    word = word << 8 | collation_.rank(v);
  }
  // A blank field leaves before any state changes, so the next card is still compared with the
  // last field that was not blank.
  if (punched == 0) return Order::kNoNumber;
  // A field of 10 columns leaves two ranks in its second word, moved up 48 bits. With no tail the
  // shift would be by 64 bits, which is undefined, hence the test.
  if (const int tail = width % 8; tail != 0)
    key[static_cast<std::size_t>(words_ - 1)] <<= 8 * (8 - tail);
  const std::size_t bytes = 2 * static_cast<std::size_t>(width);
  Order order = Order::kFollows;
  // "Not less" takes in equal keys, so a repeated field is reported. The first field that is not
  // blank has nothing to follow and passes.
  if (have_last_ && !std::lexicographical_compare(last_.begin(), last_.begin() + words_,
                                                  key.begin(), key.begin() + words_)) {
    order = Order::kOutOfSequence;
    // Must come before last_bytes_ is overwritten below, or the message would show the card's own
    // field twice.
    std::copy_n(last_bytes_.begin(), bytes, before_bytes_.begin());
  }
  last_ = key;
  std::copy_n(at, bytes, last_bytes_.begin());
  have_last_ = true;
  return order;
}

void SequenceCheck::write_message(iolayer::Writer& out, std::int32_t n, const unsigned char* record,
                                  Order order) const {
  constexpr std::string_view kCard = "Card ";
  constexpr std::string_view kNoNumber = " has no sequence number\n";
  constexpr std::string_view kOut = " out of sequence: '";
  constexpr std::string_view kAfter = "' after '";
  const card_code::CardCode& code = collation_.code();
  const int width = field_.width();
  // The fixed texts take 35 bytes and a 32-bit number at most 11, within the 64; the rest is for
  // the two fields.
  char* p = out.reserve(64 + 2 * card_code::kMaxCardBytes);
  p = std::copy(kCard.begin(), kCard.end(), p);
  p = iolayer::put_decimal(p, n);
  if (order == Order::kNoNumber) {
    p = std::copy(kNoNumber.begin(), kNoNumber.end(), p);
  } else {
    p = std::copy(kOut.begin(), kOut.end(), p);
    p = put_field(p, record + 2 * (field_.from - 1), width, code);
    p = std::copy(kAfter.begin(), kAfter.end(), p);
    p = put_field(p, before_bytes_.data(), width, code);
    *p++ = '\'';
    *p++ = '\n';
  }
  out.commit(p);
}

Renumberer::Renumberer(const Renumbering& renumbering, const card_code::CardCode& code)
    : plan_(renumbering), code_(code) {
  for (char32_t d = 0; d < 10; ++d) {
    digits_[d] = static_cast<std::uint16_t>(code.encode(U'0' + d));
  }
}

bool Renumberer::number(unsigned char* record, std::int64_t k, std::string* why) {
  if (kind_ == Kind::kUnknown) {
    kind_ = column_binary(record, code_) ? Kind::kColumnBinary : Kind::kHollerith;
  }
  if (kind_ == Kind::kColumnBinary) {
    reseal(record, static_cast<int>(k & df::kSequenceMask));
    return true;
  }
  const Field& f = plan_.field;
  const int width = f.width();
  // Later cards get this label whatever their own fields hold. A field of letters alone leaves no
  // room for a number and fails below.
  if (!labelled_) {
    while (label_ < width) {
      const std::int32_t v = df::column(record, f.from + label_);
      if (!is_letter(code_.decode(v).text())) break;
      label_values_[static_cast<std::size_t>(label_++)] = static_cast<std::uint16_t>(v);
    }
    labelled_ = true;
  }
  // START and STEP are at most 9 digits: the number overflows only past
  // billions of cards, and then no field holds it.
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  // Dividing keeps the test itself from overflowing, as computing the product first could.
  const bool overflows = k - 1 > (kMost - plan_.start) / plan_.step;
  const std::int64_t number = overflows ? 0 : plan_.start + (k - 1) * plan_.step;
  char digits[24];
  const int count =
      static_cast<int>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
  const int room = width - label_;
  // With label PAY in columns 73-80 the room is 5; START 10 and STEP 10 reach 100000, six digits,
  // at card 10000, which fails.
  if (overflows || count > room) {
    char text[2 * card_code::kMaxCardBytes];
    char* p = text;
    for (int i = 0; i < label_; ++i) {
      const std::string_view c = code_.decode(label_values_[static_cast<std::size_t>(i)]).text();
      p = std::copy(c.begin(), c.end(), p);
    }
    *why = "columns " + std::to_string(f.from) + "-" + std::to_string(f.to) + " cannot hold " +
           std::string(text, p) +
           (overflows ? std::string("a number of 19 digits")
                      : std::string(digits, static_cast<std::size_t>(count)));
    return false;
  }
  // The record is first written here, after every check, so a refused card stays whole.
  for (int i = 0; i < label_; ++i) {
    df::put_column(record, f.from + i, label_values_[static_cast<std::size_t>(i)]);
  }
  // For PAY and 730, room 5 less 3 digits gives two zeros: PAY00730.
  const int zeros = room - count;
  for (int i = 0; i < room; ++i) {
    const int d = i < zeros ? 0 : digits[i - zeros] - '0';
    df::put_column(record, f.from + label_ + i, digits_[static_cast<std::size_t>(d)]);
  }
  return true;
}

}  // namespace encoder

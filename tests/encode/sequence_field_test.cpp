// The sequence field: the collating sequence of each card code as a table,
// the fields and renumberings the options read, the check of a deck's
// order with its messages, and the numbers written, label and all.
#include "encode/sequence_field.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "encode/record_layout.hpp"
#include "format/deck_format.hpp"
#include "record/recordformat.hpp"
#include "reference_cards.hpp"

namespace {

namespace ec = encoder;
namespace df = deck_format;

using Order = ec::SequenceCheck::Order;

// Punches one line as a deck of a single card, so that the deck's bytes are that card's record.
// They are returned as a vector because the tests pass them on as unsigned char and change them in
// place.
std::vector<unsigned char> card(const std::string& code, const std::string& line) {
  const std::string deck = reference::hollerith_deck(code, {line});
  return {deck.begin(), deck.end()};
}

// Columns from..to of a record as the code's characters.
std::string field_text(const std::vector<unsigned char>& record, const std::string& code, int from,
                       int to) {
  // Blanks are appended before the cut so that a line shorter than `from` still yields a full
  // field; substr would throw if it started past the end. Columns count from 1 and both ends
  // belong to the field: 73 to 80 becomes offset 72, length 8.
  return reference::read_card(code, std::string(record.begin(), record.end()))
      .line.append(80, ' ')
      .substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
}

// Walks each code's characters in their expected order and asks the collation for the rank of each
// one's punches. Ranks count from 0 without gaps, and whatever punches are no character of the
// code share the one rank after the last character.
TEST(SequenceField, CollatingSequenceOfEachCode) {
  const struct {
    const char* code;
    const char* order;  // every character of the code, lowest first
  } cases[] = {
      {"029",
       " \xC2\xA2.<(+|&!$*);\xC2\xAC-/,%_>?:#@'=\"abcdefghijklmnopqrstuvwxyz"
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
      {"026f", " .)+$*-/,(='ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
      {"026c", " .\xC2\xA4&$*-/,%#@ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const card_code::CardCode& code = *card_code::find(c.code);
    const ec::Collation collation(code);
    const std::string order = c.order;
    int rank = 0;
    // The rank goes up once per character, but `at` is moved by encode(), since a character may
    // take several bytes: the cent sign, \xC2\xA2, moves `at` by two and the rank by one.
    for (std::size_t at = 0; at < order.size(); ++rank) {
      const std::size_t before = at;
      const std::int32_t value = code.encode(order, &at);
      ASSERT_GE(value, 0) << order.substr(before, at - before);
      EXPECT_EQ(collation.rank(value), rank) << order.substr(before, at - before);
    }
    // The table holds every character of the code, and nothing follows.
    EXPECT_EQ(static_cast<std::size_t>(rank), reference::card_characters(c.code).size());
    // After the loop `rank` is the number of characters, one above the highest rank given out, so
    // a column without a character sorts after every one that has one.
    EXPECT_EQ(collation.no_character(), rank);
    EXPECT_EQ(collation.rank(06000), rank);  // 12-11: no character of any code
    EXPECT_EQ(collation.rank(07777), rank);
  }
}

// Both ends must be there, plain digits, in order and within 1 to 80. Signs, blanks and anything
// after the second number are refused, while leading zeros are read as decimal: 073-080 is 73 to
// 80. The zeros in the refused rows are placeholders that are not compared.
TEST(SequenceField, FieldsAsTheOptionsGiveThem) {
  const struct {
    const char* text;
    bool ok;
    int from;
    int to;
  } cases[] = {
      {"73-80", true, 73, 80}, {"1-1", true, 1, 1},       {"1-80", true, 1, 80},
      {"80-80", true, 80, 80}, {"5-12", true, 5, 12},     {"", false, 0, 0},
      {"73", false, 0, 0},     {"0-5", false, 0, 0},      {"6-5", false, 0, 0},
      {"1-81", false, 0, 0},   {"a-b", false, 0, 0},      {"73-80x", false, 0, 0},
      {"-5", false, 0, 0},     {"73--80", false, 0, 0},   {"+1-5", false, 0, 0},
      {"1 -5", false, 0, 0},   {"073-080", true, 73, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ec::Field field;
    std::string error;
    EXPECT_EQ(ec::parse_field(c.text, &field, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(field.from, c.from);
      EXPECT_EQ(field.to, c.to);
    } else {
      EXPECT_EQ(error, "not a field FROM-TO of columns 1 to 80: '" + std::string(c.text) + "'");
    }
  }
}

// START and STEP may be left out from the right and are then 10 each. START may be 0 but STEP may
// not, and both end at 999999999. Each kind of error has its own wording; a bad field is quoted
// alone, '9-8', without the ',1' that followed it.
TEST(SequenceField, RenumberingsAsTheOptionGivesThem) {
  const struct {
    const char* text;
    const char* error;  // "" when it reads
    std::int64_t start;
    std::int64_t step;
  } cases[] = {
      {"73-80", "", 10, 10},
      {"1-8,100", "", 100, 10},
      {"1-8,0,1", "", 0, 1},
      {"1-8,999999999,999999999", "", 999999999, 999999999},
      {"1-8,", "not FROM-TO[,START[,STEP]]: '1-8,'", 0, 0},
      {"1-8,5,", "not FROM-TO[,START[,STEP]]: '1-8,5,'", 0, 0},
      {"1-8,x", "not FROM-TO[,START[,STEP]]: '1-8,x'", 0, 0},
      {"1-8,1,2,3", "not FROM-TO[,START[,STEP]]: '1-8,1,2,3'", 0, 0},
      {"1-8,-1", "not FROM-TO[,START[,STEP]]: '1-8,-1'", 0, 0},
      {"1-8,1,0", "STEP must be at least 1: '1-8,1,0'", 0, 0},
      {"1-8,1000000000", "START and STEP must be at most 999999999: '1-8,1000000000'", 0, 0},
      {"1-8,1,1000000000", "START and STEP must be at most 999999999: '1-8,1,1000000000'", 0, 0},
      {"9-8,1", "not a field FROM-TO of columns 1 to 80: '9-8'", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ec::Renumbering r;
    std::string error;
    const bool ok = ec::parse_renumbering(c.text, &r, &error);
    // An empty expected error also says that the text must read, so a parse that succeeds has to
    // leave `error` empty.
    EXPECT_EQ(ok, *c.error == '\0');
    EXPECT_EQ(error, c.error);
    if (ok) {
      EXPECT_EQ(r.start, c.start);
      EXPECT_EQ(r.step, c.step);
    }
  }
}

// Cards of one deck in turn, each with the order it gets and, when it is
// reported, its message.
TEST(SequenceField, EachCardAgainstTheLastFieldThatIsNotBlank) {
  const struct {
    const char* field;  // columns 73 to 80
    Order order;
    const char* message;
  } deck[] = {
      {"", Order::kNoNumber, "Card 1 has no sequence number\n"},
      {"PAY00010", Order::kFollows, ""},
      {"PAY00020", Order::kFollows, ""},
      {"PAY00020", Order::kOutOfSequence,
       "Card 4 out of sequence: 'PAY00020' after 'PAY00020'\n"},
      {"", Order::kNoNumber, "Card 5 has no sequence number\n"},
      // Compared with the last field that is not blank.
      {"PAY00015", Order::kOutOfSequence,
       "Card 6 out of sequence: 'PAY00015' after 'PAY00020'\n"},
      // After a card out of sequence, the next follows that card.
      {"PAY00016", Order::kFollows, ""},
      // Letters before digits, the blank before both.
      {"PAY0001A", Order::kOutOfSequence,
       "Card 8 out of sequence: 'PAY0001A' after 'PAY00016'\n"},
      {"PAY 0020", Order::kOutOfSequence,
       "Card 9 out of sequence: 'PAY 0020' after 'PAY0001A'\n"},
      {"PAY 0021", Order::kFollows, ""},
      {"PAY.0021", Order::kFollows, ""},  // a special character after the blank
      {"PAYA0021", Order::kFollows, ""},
      {"PAY00021", Order::kFollows, ""},
  };
  // One check serves the whole deck because it carries the last field that is not blank from card
  // to card. The rows therefore depend on their order: card 6 is compared with card 4, since card
  // 5 is blank.
  ec::SequenceCheck check(ec::Field{}, card_code::default_code());
  std::string messages;
  std::string expected;
  iolayer::Writer out(&messages);
  for (std::int32_t n = 1; const auto& c : deck) {
    SCOPED_TRACE(c.field);
    const std::vector<unsigned char> record = card("029", std::string(72, 'X') + c.field);
    const Order order = check.next(record.data());
    EXPECT_EQ(order, c.order);
    // The message is asked for right after next(), with the same record. By then this card is
    // already the one the next must follow, yet the message still has to name the field before it,
    // as in 'PAY00015' after 'PAY00020'.
    if (order != Order::kFollows) check.write_message(out, n, record.data(), order);
    expected += c.message;
    ++n;
  }
  out.flush();
  EXPECT_EQ(messages, expected);
}

TEST(SequenceField, AFieldOfItsOwnColumnsInTheCodesCharacters) {
  // Columns 1 to 3 in 026 FORTRAN, where ')' comes before '+' and every
  // letter; 12-11 is no character and follows them all.
  ec::SequenceCheck check(ec::Field{1, 3}, *card_code::find("026f"));
  const std::vector<unsigned char> a = card("026f", "A)1 REST OF THE CARD");
  std::vector<unsigned char> b = card("026f", "A+1");
  EXPECT_EQ(check.next(a.data()), Order::kFollows);
  EXPECT_EQ(check.next(b.data()), Order::kFollows);
  // Column 2 held '+', and the field was A+1. With punches of no character there it ranks higher,
  // so the same card now follows its former self. AZ9 then fails, as the Z in column 2 ranks below
  // them.
  df::put_column(b.data(), 2, 06000);
  EXPECT_EQ(check.next(b.data()), Order::kFollows);
  const std::vector<unsigned char> c = card("026f", "AZ9");
  EXPECT_EQ(check.next(c.data()), Order::kOutOfSequence);
  std::string text;
  iolayer::Writer out(&text);
  check.write_message(out, 4, c.data(), Order::kOutOfSequence);
  out.flush();
  // The column without a character is shown as U+FFFD, the three bytes EF BF BD. The literal is
  // split after them because a hex escape takes in every hex digit that follows, and the 1 would
  // become part of it.
  EXPECT_EQ(text,
            "Card 4 out of sequence: 'AZ9' after 'A\xEF\xBF\xBD"
            "1'\n");
}

// The label is the run of letters at the start of the first card's field, and the number fills the
// remaining columns with leading zeros. PAY00730 leaves five columns, so 10 is written as 00010;
// in AB-C0001 the label ends before the hyphen and leaves six. The step is added for each card: 5
// and 995 give 5, then 1000.
TEST(SequenceField, NumbersAfterTheFirstCardsLabel) {
  const struct {
    const char* what;
    const char* field;  // the first card's, of a field 73-80
    std::int64_t start;
    std::int64_t step;
    std::vector<std::string> numbered;  // cards 1, 2, ...
  } cases[] = {
      {"a label of three letters", "PAY00730", 10, 10, {"PAY00010", "PAY00020", "PAY00030"}},
      {"no label", "00730   ", 1, 1, {"00000001", "00000002"}},
      {"a blank field", "", 5, 995, {"00000005", "00001000"}},
      {"the label ends at the first other character", "AB-C0001", 7, 3, {"AB000007", "AB000010"}},
      {"lower case letters are letters", "xyZ12345", 0, 1, {"xyZ00000", "xyZ00001"}},
      {"a number that fills the room", "HIST0010", 9998, 1, {"HIST9998", "HIST9999"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ec::Renumbering plan;
    plan.start = c.start;
    plan.step = c.step;
    ec::Renumberer renumberer(plan, card_code::default_code());
    for (std::size_t k = 0; k < c.numbered.size(); ++k) {
      // Later cards have labels of their own: the first card's is kept.
      std::vector<unsigned char> record =
          card("029", std::string(72, '*') + (k == 0 ? std::string(c.field) : "ZZZ99999"));
      const std::vector<unsigned char> before = record;
      std::string why;
      ASSERT_TRUE(renumberer.number(record.data(), static_cast<std::int64_t>(k) + 1, &why)) << why;
      EXPECT_EQ(field_text(record, "029", 73, 80), c.numbered[k]);
      // The columns in front of the field must come through unchanged; comparing with the copy
      // made before the call shows a write outside the field.
      EXPECT_EQ(field_text(record, "029", 1, 72), field_text(before, "029", 1, 72));
    }
  }
}

// With start 9000 and step 500 the cards get 9000, 9500 and 10000, so a room of four digits holds
// two cards and fails at the third. The label counts against the room: AB in six columns leaves
// four, and ABC in three leaves none, which already refuses card 1.
TEST(SequenceField, AFieldTooSmallForItsNumberIsRefused) {
  const struct {
    const char* what;
    ec::Field field;
    const char* first;  // the first card's line
    std::int64_t card;  // the first card refused
    const char* why;
  } cases[] = {
      {"past 4 digits", {77, 80}, "", 3, "columns 77-80 cannot hold 10000"},
      {"a label that leaves no room", {1, 3}, "ABC", 1, "columns 1-3 cannot hold ABC9000"},
      {"a label and two numbers", {1, 6}, "AB", 3, "columns 1-6 cannot hold AB10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ec::Renumbering plan;
    plan.field = c.field;
    plan.start = 9000;
    plan.step = 500;
    ec::Renumberer renumberer(plan, card_code::default_code());
    for (std::int64_t k = 1; k <= c.card; ++k) {
      std::vector<unsigned char> record = card("029", k == 1 ? c.first : "");
      const std::vector<unsigned char> before = record;
      std::string why;
      const bool numbered = renumberer.number(record.data(), k, &why);
      // Cards before the refused one must still be numbered, which pins the refusal to exactly the
      // card where the number outgrows its room.
      if (k < c.card) {
        EXPECT_TRUE(numbered);
        continue;
      }
      EXPECT_FALSE(numbered);
      EXPECT_EQ(why, c.why);
      EXPECT_EQ(record, before);  // left as it was
    }
  }
}

// Builds column binary records with unfitting sequence numbers, some lacking checksum or marker,
// and renumbers them through one Renumberer. Each must come out with marker, checksum and sequence
// number in order and its codes untouched. The 300 cards go past 256, where a record's sequence
// number starts again at 0.
TEST(SequenceField, AColumnBinaryDeckGetsItsSequenceNumbersAndChecksumsAnew) {
  ec::Renumberer renumberer(ec::Renumbering{}, card_code::default_code());
  std::int32_t expected = 0;
  for (std::int64_t k = 1; k <= 300; ++k) {
    SCOPED_TRACE(k);
    unsigned char codes[df::kCodes];
    for (int i = 0; i < df::kCodes; ++i) codes[i] = static_cast<unsigned char>((k * 7 + i) % 64);
    char made[df::kRecordBytes];
    ec::RecordOptions options;
    // Every third card is made without a checksum, and cards 6, 11, 16 and so on without a marker.
    // Such cards can come after the first, so the renumbering has to supply what they lack.
    options.checksum = k % 3 != 0;
    options.marker = k % 5 != 1 || k == 1;  // the first card tells the deck's kind
    ec::make_record(codes, static_cast<int>(k * 13), options, 0, made);
    std::vector<unsigned char> record(made, made + df::kRecordBytes);
    // Sets the top bit of card 2's control column, so that the test can tell whether renumbering
    // changes only its own bits there or overwrites the whole column.
    if (k == 2) df::put_column(record.data(), 1, df::control(record.data()) | 04000);
    std::string why;
    ASSERT_TRUE(renumberer.number(record.data(), k, &why));
    EXPECT_TRUE(recordformat::marker_ok(record.data()));
    EXPECT_TRUE(recordformat::checksum_ok(record.data()));
    EXPECT_NE(df::control(record.data()) & df::CKMASK, 0);
    EXPECT_TRUE(recordformat::sequence_check(record.data(), expected).ok);
    unsigned char after[df::kCodes];
    recordformat::codes(record.data(), after);
    EXPECT_EQ(std::vector<unsigned char>(after, after + df::kCodes),
              std::vector<unsigned char>(codes, codes + df::kCodes));
    if (k == 2) {
      EXPECT_NE(df::control(record.data()) & 04000, 0);  // bit 11 kept
    }
  }
}

// Only column 1 is punched, so the decision rests on it and on the card code. 03200 has both bits
// of 03000, as the control column 03401 does, but in 029 it is a character and the card is
// Hollerith. In 026 FORTRAN it is no character, and the same record is taken as column binary.
TEST(SequenceField, ColumnBinaryOrHollerith) {
  const card_code::CardCode& code = card_code::default_code();
  std::vector<unsigned char> record(df::kRecordBytes, 0);
  df::put_column(record.data(), 1, 03401);  // a deck's control column
  EXPECT_TRUE(ec::column_binary(record.data(), code));
  df::put_column(record.data(), 1, 01401);  // a marker bit lost
  EXPECT_FALSE(ec::column_binary(record.data(), code));
  df::put_column(record.data(), 1, 03200);  // 11-0-2, s in 029: a Hollerith card
  EXPECT_FALSE(ec::column_binary(record.data(), code));
  EXPECT_TRUE(ec::column_binary(record.data(), *card_code::find("026f")));
}

}  // namespace

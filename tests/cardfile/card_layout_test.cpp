// The card layouts: every column value and every character through each
// layout and back, the EBCDIC card code against the 029 code, the decoder
// on pieces of any size, and the faults it names by card and column.
#include "cardfile/card_layout.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardcode/ebcdic.hpp"
#include "cardfile/card_text.hpp"
#include "cardfile/cbn.hpp"
#include "format/deck_format.hpp"

namespace {

using card_layout::Decoder;
using card_layout::Encoder;
using card_layout::Fault;
using card_layout::Layout;
namespace df = deck_format;

using Bytes = std::vector<unsigned char>;

// Records whose columns hold `values`, 80 a card, the last card padded with blanks.
Bytes records_of(const std::vector<std::int32_t>& values) {
  // Rounds up to whole cards: 81 values give (81 + 79) / 80 = 2 cards, and no values give none.
  // The records start as zeros, which is what makes the padding blank.
  const std::size_t cards = (values.size() + df::kColumns - 1) / df::kColumns;
  Bytes records(cards * df::kRecordBytes, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Columns count from 1 while the index counts from 0, and the division must come before the
    // multiplication: value 85 goes to byte 160, the second card, column 85 % 80 + 1 = 6.
    df::put_column(records.data() + i / df::kColumns * df::kRecordBytes,
                   static_cast<int>(i % df::kColumns) + 1, values[i]);
  }
  return records;
}

// The inverse of records_of, but with the padding included, so the result has 80 values a card.
// Tests whose input does not fill its last card therefore compare values_of on both sides, not the
// input itself.
std::vector<std::int32_t> values_of(const Bytes& records) {
  std::vector<std::int32_t> values;
  for (std::size_t at = 0; at < records.size(); at += df::kRecordBytes) {
    for (int k = 1; k <= df::kColumns; ++k) values.push_back(df::column(records.data() + at, k));
  }
  return values;
}

// Returns an empty vector when the encoder gives up, with the reason in `fault`. No records give
// an empty vector too, so a caller that must tell the two apart has to look at the fault. The
// buffer is sized for the longest card of the layout and cut to what was written.
Bytes encode(Layout layout, const Bytes& records, const card_code::CardCode& code, Fault* fault) {
  const auto count = static_cast<std::int64_t>(records.size() / df::kRecordBytes);
  Bytes out(static_cast<std::size_t>(count * card_layout::max_card_bytes(layout) + 16));
  const unsigned char* end =
      Encoder(layout, code).encode(records.data(), count, 1, out.data(), fault);
  if (end == nullptr) return {};
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// Decodes the bytes handed over in pieces of `piece` bytes.
Bytes decode(Layout layout, const Bytes& bytes, const card_code::CardCode& code, Fault* fault,
             std::size_t piece = 1 << 20, std::vector<card_layout::Damage>* damage = nullptr) {
  // One decoder lives through all the pieces, since a card may begin in one and end in a later
  // one. `piece` must not be 0, or the outer loop would never move on.
  Decoder decoder(layout, code);
  Bytes records;
  Bytes room(8 * df::kRecordBytes);
  std::vector<card_layout::Damage> d(8);
  for (std::size_t at = 0; at < bytes.size() && !decoder.fault();) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    std::size_t taken = 0;
    // The room holds 8 cards, so a call may stop before the piece is used up; the loop offers the
    // rest again from where the decoder stopped. The cards and their damage are copied out at once
    // because the next call writes over both.
    while (taken < n && !decoder.fault()) {
      std::int64_t made = 0;
      taken +=
          decoder.decode(bytes.data() + at + taken, n - taken, room.data(), 8, &made, d.data());
      records.insert(records.end(), room.begin(), room.begin() + made * df::kRecordBytes);
      if (damage != nullptr) damage->insert(damage->end(), d.begin(), d.begin() + made);
    }
    at += n;
  }
  // The last card may be complete only now, such as a text line without its line end, and a card
  // cut short is known only now, so the fault is read after this call and not before.
  const std::int64_t last = decoder.finish(room.data());
  records.insert(records.end(), room.begin(), room.begin() + last * df::kRecordBytes);
  *fault = decoder.fault();
  return records;
}

const card_code::CardCode& code029() {
  return card_code::default_code();
}

std::vector<std::int32_t> every_value() {
  // In records the 4096 values fill 51 cards and 16 columns of a 52nd, whose other 64 columns are
  // padding.
  std::vector<std::int32_t> values(card_code::kValues);
  for (std::int32_t v = 0; v < card_code::kValues; ++v) values[static_cast<std::size_t>(v)] = v;
  return values;
}

TEST(CardLayout, EveryColumnValueThroughCbnBinTextAndOctalComesBack) {
  const Bytes records = records_of(every_value());
  // The ebcdic layout is left out because only 256 of the 4096 values have a byte there. Text can
  // take part since a card with a column that is no character is written as a ~raw line.
  for (const Layout layout : {Layout::kBin, Layout::kCbn, Layout::kText, Layout::kOctal}) {
    SCOPED_TRACE(std::string(card_layout::name(layout)));
    Fault fault;
    const Bytes bytes = encode(layout, records, code029(), &fault);
    ASSERT_FALSE(fault);
    const Bytes back = decode(layout, bytes, code029(), &fault);
    ASSERT_FALSE(fault) << fault.card << " " << fault.column;
    EXPECT_EQ(values_of(back), values_of(records));
  }
}

TEST(CardLayout, CardsWithNoCharacterAreRawLinesOfOctalValues) {
  std::vector<std::int32_t> values(80, 0);
  // One column that is no character makes the whole card raw, and a raw line writes its blank
  // columns out too: "~raw", then 80 times a blank and four digits, then the line end, 405 bytes
  // in all.
  values[0] = 07777;
  values[79] = 01;
  Fault fault;
  const Bytes text = encode(Layout::kText, records_of(values), code029(), &fault);
  const std::string line(text.begin(), text.end());
  EXPECT_EQ(line.substr(0, 15), "~raw 7777 0000 ");
  EXPECT_EQ(line.substr(line.size() - 11), " 0000 0001\n");
  EXPECT_EQ(line.size(), 4 + 80 * 5 + 1);
}

TEST(CardLayout, CbnBytesHaveOddParityAndTheMarkOnTheFirstByteOnly) {
  const Bytes records = records_of(every_value());
  Fault fault;
  const Bytes cbn = encode(Layout::kCbn, records, code029(), &fault);
  ASSERT_EQ(cbn.size(), records.size());
  for (std::size_t i = 0; i < cbn.size(); ++i) {
    // The parity covers the low seven bits, six rows and the parity bit 0x40, and leaves the mark
    // 0x80 out. A blank column has no row punched, so both its bytes need 0x40 to be odd.
    ASSERT_EQ(std::popcount(static_cast<unsigned>(cbn[i] & 0x7F)) % 2, 1) << i;
    ASSERT_EQ((cbn[i] & 0x80) != 0, i % df::kRecordBytes == 0) << i;
  }
  // Rows 12..3 in the first byte, rows 4..9 in the second.
  const Bytes one = encode(Layout::kCbn, records_of({04001}), code029(), &fault);
  EXPECT_EQ(one[0], 0x80 | 0x20);  // row 12, odd already
  EXPECT_EQ(one[1], 0x01);         // row 9, odd already
}

TEST(Ebcdic, EveryByteHasItsOwnPunchesWithAtMostOneOfRowsOneToSeven) {
  // Remembers which byte claimed each column value, -1 for none yet, so that two bytes with the
  // same punches are reported together by number.
  std::vector<int> seen(card_code::kValues, -1);
  // Row 1 is 0400 and row 7 is 0004, so the mask takes in the rows 1 to 7 and leaves out the zones
  // above them and rows 8 and 9 below.
  constexpr std::int32_t kRows1To7 = 0774;  // bits 8..2
  for (int b = 0; b < 256; ++b) {
    const std::int32_t v = ebcdic::value(static_cast<unsigned char>(b));
    EXPECT_LE(std::popcount(static_cast<unsigned>(v & kRows1To7)), 1) << b;
    EXPECT_EQ(seen[static_cast<std::size_t>(v)], -1)
        << b << " and " << seen[static_cast<std::size_t>(v)];
    seen[static_cast<std::size_t>(v)] = b;
    EXPECT_EQ(ebcdic::byte(v), b);
  }
  int none = 0;
  for (std::int32_t v = 0; v < card_code::kValues; ++v) none += ebcdic::byte(v) < 0 ? 1 : 0;
  // With 256 bytes on values of their own, exactly 3840 values must be left that answer with a
  // negative number. This catches a value wrongly given a byte, which the loop over the bytes
  // cannot see.
  EXPECT_EQ(none, card_code::kValues - 256);
}

// The 029 characters stand where EBCDIC puts them: the card code chart and
// the keypunch's code table, two sources, agree.
TEST(Ebcdic, The029CharactersAreAtTheirEbcdicBytes) {
  const std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::vector<std::pair<std::string_view, int>> table = {
      {" ", 0x40}, {"¢", 0x4A}, {".", 0x4B}, {"<", 0x4C}, {"(", 0x4D}, {"+", 0x4E},  {"|", 0x4F},
      {"&", 0x50}, {"!", 0x5A}, {"$", 0x5B}, {"*", 0x5C}, {")", 0x5D}, {";", 0x5E},  {"¬", 0x5F},
      {"-", 0x60}, {"/", 0x61}, {",", 0x6B}, {"%", 0x6C}, {"_", 0x6D}, {">", 0x6E},  {"?", 0x6F},
      {":", 0x7A}, {"#", 0x7B}, {"@", 0x7C}, {"'", 0x7D}, {"=", 0x7E}, {"\"", 0x7F},
  };
  // Goes from the character to its punches in 029 and from the punches to the byte, so both tables
  // are tested at once. It takes a string because characters such as the cent sign are two bytes
  // of UTF-8.
  const auto byte_of = [](std::string_view c) {
    std::size_t at = 0;
    return ebcdic::byte(code029().encode(c, &at));
  };
  for (const auto& [c, b] : table) EXPECT_EQ(byte_of(c), b) << c;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const int base = i < 9 ? 0xC1 : i < 18 ? 0xD1 - 9 : 0xE2 - 18;
    const std::string upper(1, letters[i]);
    const std::string lower(1, static_cast<char>(letters[i] - 'A' + 'a'));
    EXPECT_EQ(byte_of(upper), base + static_cast<int>(i)) << upper;
    EXPECT_EQ(byte_of(lower), base - 0x40 + static_cast<int>(i)) << lower;
  }
  for (int d = 0; d <= 9; ++d)
    EXPECT_EQ(byte_of(std::string(1, static_cast<char>('0' + d))), 0xF0 + d);
  // And every character of 029 has a byte.
  for (std::int32_t v = 0; v < card_code::kValues; ++v) {
    if (code029().decode(v).is_character()) {
      EXPECT_GE(ebcdic::byte(v), 0) << v;
    }
  }
}

TEST(Ebcdic, EveryByteThroughBinAndBack) {
  Bytes file(4 * df::kColumns);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<unsigned char>(i * 7 % 256);
  // Puts each byte value into the first 256 places; the pattern from the line above stays in the
  // last 64, which fill the fourth card.
  for (std::size_t i = 0; i < 256; ++i) file[i] = static_cast<unsigned char>(i);
  Fault fault;
  const Bytes records = decode(Layout::kEbcdic, file, code029(), &fault);
  ASSERT_FALSE(fault);
  const Bytes bin = encode(Layout::kBin, records, code029(), &fault);
  const Bytes again = decode(Layout::kBin, bin, code029(), &fault);
  EXPECT_EQ(encode(Layout::kEbcdic, again, code029(), &fault), file);
}

TEST(CardLayout, EveryCharacterOfEachCodeThroughEveryLayout) {
  for (const auto& name : card_code::kNames) {
    const card_code::CardCode& code = *card_code::find(name);
    SCOPED_TRACE(std::string(std::string_view(name)));
    // Only columns that are characters are taken, in contrast to the test of every value: that is
    // what lets the ebcdic layout join in and what forbids a ~raw line in the text.
    std::vector<std::int32_t> characters;
    for (std::int32_t v = 0; v < card_code::kValues; ++v) {
      if (code.decode(v).is_character()) characters.push_back(v);
    }
    const Bytes records = records_of(characters);
    for (const Layout layout : card_layout::kLayouts) {
      SCOPED_TRACE(std::string(card_layout::name(layout)));
      Fault fault;
      const Bytes bytes = encode(layout, records, code, &fault);
      ASSERT_FALSE(fault) << fault.card << " " << fault.column;
      if (layout == Layout::kText) {
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("~raw"), std::string::npos);
      }
      EXPECT_EQ(values_of(decode(layout, bytes, code, &fault)), values_of(records));
      EXPECT_FALSE(fault);
    }
  }
}

// Cards across the pieces' edges: every piece size from 1 to 170 gives
// the same records as the whole file at once.
TEST(Decoder, PiecesOfAnySizeMakeTheSameCards) {
  std::mt19937 random(26);
  std::vector<std::int32_t> values(5 * df::kColumns);
  // The 400 values fill five cards exactly, so the decoded values can be compared with them
  // without padding. The fixed seed makes each run use the same cards.
  for (auto& v : values) v = static_cast<std::int32_t>(random() % 4096);
  values[85] = 0;  // trailing blanks in a text line are dropped
  const Bytes records = records_of(values);
  for (const Layout layout : card_layout::kLayouts) {
    SCOPED_TRACE(std::string(card_layout::name(layout)));
    Fault fault;
    const Bytes bytes = encode(layout, records, code029(), &fault);
    if (fault) continue;  // ebcdic: random punches have no byte
    // Going past 160 covers pieces shorter than a two-byte-a-column card, equal to it and longer,
    // so that the edges fall inside columns, between cards and in the middle of text lines.
    for (std::size_t piece = 1; piece <= 170; ++piece) {
      ASSERT_EQ(values_of(decode(layout, bytes, code029(), &fault, piece)), values)
          << "piece " << piece;
      ASSERT_FALSE(fault);
    }
  }
}

// The emulators' control cards, a card punched 7-8-9, 6-7-9 or 6-7-8-9 in
// column 1 and nothing else, are lines of their own in every code; a card
// that is nearly one is ~raw. Through every layout and back to text, the
// lines are the same.
TEST(CardText, ControlCardsAreLinesOfTheirOwn) {
  std::vector<std::int32_t> values;
  // Adds a card with `first` in column 1 and, when k is not 0, `other` in column k, counted from
  // 1. The second value is stored last, so card(0, 1, 0) is simply a blank card.
  const auto card = [&values](std::int32_t first, int k = 0, std::int32_t other = 0) {
    std::vector<std::int32_t> c(df::kColumns, 0);
    c[0] = first;
    if (k > 0) c[static_cast<std::size_t>(k - 1)] = other;
    values.insert(values.end(), c.begin(), c.end());
  };
  card(007);            // 7-8-9
  card(015);            // 6-7-9
  card(017);            // 6-7-8-9
  card(007, 80, 01);    // and row 9 in column 80
  card(04007);          // and row 12
  card(0, 1, 0);        // a blank card
  card(007, 2, 04000);  // and row 12 in column 2
  const Bytes records = records_of(values);
  for (const char* name : {"029", "026f", "026c"}) {
    SCOPED_TRACE(name);
    const card_code::CardCode& code = *card_code::find(name);
    Fault fault;
    const Bytes text = encode(Layout::kText, records, code, &fault);
    const std::string lines(text.begin(), text.end());
    std::vector<std::string> first;
    // Takes up to four characters from the start of each line: all of "~eor", the front of a ~raw
    // line, nothing of an empty one. The walk relies on the text ending in a line end; without it
    // find would return npos, and adding 1 would start again at 0.
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
      first.push_back(lines.substr(at, std::min<std::size_t>(4, lines.find('\n', at) - at)));
    }
    EXPECT_EQ(first, (std::vector<std::string>{"~eor", "~eof", "~eoi", "~raw", "~raw", "", "~raw"}))
        << lines;
    // Pieces of 3 bytes cut the very first line into "~eo" and "r", so a control line must be
    // recognised once it is whole.
    EXPECT_EQ(values_of(decode(Layout::kText, text, code, &fault, 3)), values);
    EXPECT_FALSE(fault);
    // The ebcdic layout cannot carry these cards: 6-7-9 has two punches in rows 1 to 7, and no
    // EBCDIC byte has more than one there.
    for (const Layout layout : {Layout::kBin, Layout::kCbn, Layout::kOctal}) {
      SCOPED_TRACE(std::string(card_layout::name(layout)));
      const Bytes there = encode(layout, decode(Layout::kText, text, code, &fault), code, &fault);
      const Bytes back = decode(layout, there, code, &fault);
      EXPECT_EQ(encode(Layout::kText, back, code, &fault), text);
    }
  }
}

// A line "~" alone ends the deck: the lines after it are not read, however
// the bytes come; a carriage return before its line end is dropped.
TEST(CardText, ATildeLineEndsTheDeck) {
  // What follows the "~" would be a fault if it were read, so a clean end shows that it was
  // skipped. The control card before it counts as a card, the "~" does not: "A" and "~eof" make 2.
  const struct {
    const char* what;
    std::string text;
    std::size_t cards;
  } cases[] = {
      {"lines after it", "A\n~eof\n~\nno card: {}\n\xff\n", 2},
      {"the last line, without its line end", "A\nB\n~", 2},
      {"before a carriage return", "A\n~\r\nno card: {}\n", 1},
      {"first", "~\nA\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 20}) {
      Decoder decoder(Layout::kText, code029());
      Bytes room(df::kRecordBytes * 8);
      std::size_t made_all = 0;
      const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        const std::size_t n = std::min(piece, c.text.size() - at);
        std::int64_t made = 0;
        // The decoder has to take every byte even after the end of the deck, or a caller that
        // offers the rest again would never finish. With at most two cards made, the room for 8
        // cannot fill up and stop it early.
        EXPECT_EQ(decoder.decode(p + at, n, room.data(), 8, &made), n);
        made_all += static_cast<std::size_t>(made);
      }
      // Without a line end the closing "~" is settled only here, which is why ended() and cards()
      // are asked after finish.
      made_all += static_cast<std::size_t>(decoder.finish(room.data()));
      EXPECT_FALSE(decoder.fault());
      EXPECT_TRUE(decoder.ended());
      EXPECT_EQ(made_all, c.cards);
      EXPECT_EQ(decoder.cards(), static_cast<std::int64_t>(c.cards));
    }
  }
}

// " 7" n times: the values of a ~raw line.
std::string raw_values(int n) {
  // A raw value may have fewer than four digits, so one digit each keeps the lines short: 81
  // values make 4 + 162 characters.
  std::string text;
  for (int k = 0; k < n; ++k) text += " 7";
  return text;
}

// A ~raw line of more than 80 values tells how many are too many.
TEST(Decoder, ARawLineOfTooManyValuesSaysHowManyTooMany) {
  for (const auto& [values, reason] : std::vector<std::pair<int, std::string>>{
           {81, "one value too many on a ~raw line, which holds 80"},
           {83, "3 values too many on a ~raw line, which holds 80"}}) {
    Fault fault;
    const std::string text = "~raw" + raw_values(values) + "\n";
    // In pieces of 7 bytes the line is spread over many calls, so the surplus must be counted up
    // to the line end instead of stopping at the 81st value.
    decode(Layout::kText, Bytes(text.begin(), text.end()), code029(), &fault, 7);
    EXPECT_EQ(fault.kind, Fault::Kind::kRawTooMany) << values;
    EXPECT_EQ(card_layout::reason(fault, code029()), reason);
  }
}

// A line of 80 octal values 0000, with column k's value written as
// `value` instead.
std::string octal_line(int k, const std::string& value) {
  std::string line;
  for (int c = 1; c <= df::kColumns; ++c) {
    if (c > 1) line += ' ';
    // With k = 0 no column matches, and the line is 80 plain zeros: 80 * 4 digits and 79 blanks,
    // 399 characters before the line end. The cases below cut and extend it by that number.
    line += c == k ? value : "0000";
  }
  return line + "\n";
}

TEST(Decoder, FaultsAreNamedByCardAndColumn) {
  const std::string zeros = octal_line(0, "");
  struct Case {
    const char* what;
    Layout layout;
    std::string bytes;
    Fault::Kind kind;
    std::int64_t card;
    int column;
  };
  const std::string card(df::kRecordBytes, '\0');
  // A card cut short is named at its first column that is not whole: 45 bytes of a bin card are 22
  // columns and half of the 23rd, and 85 ebcdic bytes are one card and 5 columns, so column 6 of
  // card 2. A line too long is named at column 81, however far it runs on and even without a line
  // end.
  const std::vector<Case> cases = {
      {"a bin card cut short", Layout::kBin, card + std::string(45, '\0'), Fault::Kind::kCutShort,
       2, 23},
      {"an ebcdic card cut short", Layout::kEbcdic, std::string(85, '@'), Fault::Kind::kCutShort, 2,
       6},
      {"a line of 81 characters", Layout::kText, "A\n" + std::string(81, 'X') + "\n",
       Fault::Kind::kTooLong, 2, 81},
      {"a very long line", Layout::kText, std::string(5000, 'X'), Fault::Kind::kTooLong, 1, 81},
      {"a character 029 lacks", Layout::kText, "AB{\n", Fault::Kind::kNoCharacter, 1, 3},
      {"bytes that are no UTF-8", Layout::kText, "\xff\n", Fault::Kind::kNoCharacter, 1, 1},
      {"a ~raw line one value short", Layout::kText, "~raw" + std::string(79 * 5, ' ') + "\n",
       Fault::Kind::kBadRaw, 1, 1},
      {"a ~raw value past 12 bits", Layout::kText, "~raw 10000\n", Fault::Kind::kBadRaw, 1, 1},
      {"a ~raw line one value long", Layout::kText, "~raw" + raw_values(81) + "\n",
       Fault::Kind::kRawTooMany, 1, 81},
      {"a ~raw line of 80 values and a word", Layout::kText, "~raw" + raw_values(80) + " x\n",
       Fault::Kind::kBadRaw, 1, 80},
      {"a control card's line with a blank after it", Layout::kText, "A\n~eor \n",
       Fault::Kind::kNoCharacter, 2, 1},
      {"a control card's line in capitals", Layout::kText, "~EOF\n", Fault::Kind::kNoCharacter, 1,
       1},
      {"an octal digit 8", Layout::kOctal, zeros + octal_line(7, "0800"), Fault::Kind::kNotOctal, 2,
       7},
      {"an octal value of three digits", Layout::kOctal, octal_line(80, "000"),
       Fault::Kind::kNotOctal, 1, 80},
      {"an octal value of five digits", Layout::kOctal, octal_line(1, "00000"),
       Fault::Kind::kNotOctal, 1, 1},
      {"two blanks between octal values", Layout::kOctal, octal_line(12, " 0000"),
       Fault::Kind::kBlank, 1, 12},
      {"a blank before the first octal value", Layout::kOctal, " " + zeros, Fault::Kind::kBlank, 1,
       1},
      {"79 octal values", Layout::kOctal, zeros.substr(0, 79 * 5 - 1) + "\n",
       Fault::Kind::kTooShort, 1, 80},
      {"an empty octal line", Layout::kOctal, zeros + "\n", Fault::Kind::kTooShort, 2, 1},
      {"a blank after the 80th octal value", Layout::kOctal, zeros.substr(0, 399) + " \n",
       Fault::Kind::kTooLong, 1, 81},
      {"81 octal values", Layout::kOctal, zeros.substr(0, 399) + " 0000\n", Fault::Kind::kTooLong,
       1, 81},
      {"a very long octal line", Layout::kOctal,
       zeros.substr(0, 399) + " " + std::string(5000, '0'), Fault::Kind::kTooLong, 1, 81},
      {"a text line read as octal", Layout::kOctal, "HELLO\n", Fault::Kind::kNotOctal, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fault fault;
    decode(c.layout, Bytes(c.bytes.begin(), c.bytes.end()), code029(), &fault, 7);
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ(fault.card, c.card);
    EXPECT_EQ(fault.column, c.column);
  }
}

TEST(Decoder, CbnDamageIsReadAsItStandsAndMarkedByColumn) {
  Fault fault;
  Bytes cbn =
      encode(Layout::kCbn, records_of(std::vector<std::int32_t>(160, 0)), code029(), &fault);
  // Column k has its bytes at 2 * (k - 1) and the one after. This flips the lowest bit of column
  // 5's second byte, which is row 9, so the blank column then reads as 1.
  cbn[160 + 2 * 4 + 1] ^= 0x01;  // card 2 column 5: parity
  cbn[160 + 2 * 69] |= 0x80;     // card 2 column 70: a mark not on the first byte
  std::vector<card_layout::Damage> damage;
  const Bytes records = decode(Layout::kCbn, cbn, code029(), &fault, 1 << 20, &damage);
  ASSERT_FALSE(fault);
  ASSERT_EQ(damage.size(), 2U);
  EXPECT_FALSE(damage[0].any());
  // The damage keeps a bit for each column, 64 to a word: column 5 is bit 4 of word 0, and column
  // 70, index 69 = 64 + 5, is bit 5 of word 1. Damage is no fault, so the decoder reads on.
  EXPECT_EQ(damage[1].parity[0], std::uint64_t{1} << 4);
  EXPECT_EQ(damage[1].mark[1], std::uint64_t{1} << 5);
  EXPECT_EQ(df::column(records.data() + 160, 5), 1);  // the value as the bytes stand
  Fault::Kind kind = Fault::Kind::kNone;
  EXPECT_EQ(damage[1].first(&kind), 5);
  EXPECT_EQ(kind, Fault::Kind::kParity);
  EXPECT_EQ(damage[1].count(), 2);
}

// A sound card is read without a check a column; any one bit flipped must
// still be found, as damage of its own column and kind.
TEST(Decoder, EveryBitFlippedInACbnCardIsDamageOfItsColumn) {
  std::vector<std::int32_t> values(80);
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Gives the columns differing punches, so that both parities of the row bits occur among the
    // bytes.
    values[k] = static_cast<std::int32_t>(k * 0x35 % 4096);
  }
  Fault fault;
  const Bytes sound = encode(Layout::kCbn, records_of(values), code029(), &fault);
  for (std::size_t at = 0; at < sound.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
      Bytes cbn = sound;
      // Bits 0 to 6 all count towards the parity, the parity bit itself included. Bit 7 is the
      // mark: flipped it goes missing on byte 0 and appears where it does not belong on the other
      // 159, and both are the same kind of damage.
      cbn[at] = static_cast<unsigned char>(cbn[at] ^ (1U << bit));
      std::vector<card_layout::Damage> damage;
      decode(Layout::kCbn, cbn, code029(), &fault, 1 << 20, &damage);
      ASSERT_EQ(damage.size(), 1U);
      Fault::Kind kind = Fault::Kind::kNone;
      EXPECT_EQ(damage[0].first(&kind), static_cast<int>(at / 2) + 1);
      EXPECT_EQ(kind, bit == 7 ? Fault::Kind::kCardMark : Fault::Kind::kParity);
      EXPECT_EQ(damage[0].count(), 1);
    }
  }
}

// Sound cbn cards are decoded many at a time: a damaged card or the
// end-of-file mark at any place among them, in pieces of any size, stops
// the run there and is met as it is met alone.
TEST(Decoder, ACbnCardThatIsNotSoundIsMetWhereverItStands) {
  constexpr std::size_t kCards = 21;
  std::vector<std::int32_t> values(kCards * df::kColumns);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::int32_t>(i * 0x9D % 4096);
  }
  const Bytes records = records_of(values);
  Fault fault;
  const Bytes sound = encode(Layout::kCbn, records, code029(), &fault);
  for (std::size_t at = 0; at < kCards; ++at) {
    // The second size, 487 bytes, is three cards and 7 bytes over, so the pieces end inside cards
    // and the runs of sound cards are broken at shifting places.
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{3 * 160 + 7}}) {
      SCOPED_TRACE("card " + std::to_string(at + 1) + ", pieces of " + std::to_string(piece));
      Bytes damaged = sound;
      damaged[at * 160 + 2 * 30] ^= 0x02;  // column 31: parity
      std::vector<card_layout::Damage> damage;
      const Bytes read = decode(Layout::kCbn, damaged, code029(), &fault, piece, &damage);
      ASSERT_FALSE(fault);
      ASSERT_EQ(damage.size(), kCards);
      for (std::size_t i = 0; i < kCards; ++i) {
        Fault::Kind kind = Fault::Kind::kNone;
        EXPECT_EQ(damage[i].first(&kind), i == at ? 31 : 0) << i;
      }
      std::vector<std::int32_t> expected = values;
      // Bit 0x02 of a column's first byte stands six places higher in the value: 0x02 << 6 is
      // 0200.
      expected[at * df::kColumns + 30] ^= 0200;  // row 2 of column 31, as the bytes stand
      EXPECT_EQ(values_of(read), expected);
      // The sound cards before place `at`, then the mark, then a whole deck that must leave no
      // trace. At place 0 the mark comes first and no card at all is expected.
      Bytes ended(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(at * 160));
      ended.push_back(cbn::kEndOfFile);
      ended.insert(ended.end(), sound.begin(), sound.end());  // not read
      EXPECT_EQ(decode(Layout::kCbn, ended, code029(), &fault, piece),
                Bytes(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(at * 160)));
      EXPECT_FALSE(fault);
    }
  }
}

TEST(Decoder, TheCbnEndOfFileMarkEndsTheCards) {
  Fault fault;
  Bytes cbn =
      encode(Layout::kCbn, records_of(std::vector<std::int32_t>(80, 07777)), code029(), &fault);
  cbn.push_back(cbn::kEndOfFile);
  cbn.push_back(0x12);  // not read
  // 159 bytes fill 53 pieces of 3, so the last piece holds the card's final byte, the mark and the
  // byte after it together.
  const Bytes records = decode(Layout::kCbn, cbn, code029(), &fault, 3);
  EXPECT_FALSE(fault);
  EXPECT_EQ(records.size(), std::size_t{df::kRecordBytes});
}

TEST(CardText, LinesReadBackAsTheirCards) {
  // Left unset on purpose of the check: read_line must write every column, and the second reading
  // goes into the record that still holds A and B, so blanks there show that it clears what it
  // does not fill.
  unsigned char record[df::kRecordBytes];
  // A carriage return before the line end, blanks after the characters.
  ASSERT_FALSE(card_text::read_line("A B\r", code029(), record));
  EXPECT_EQ(df::column(record, 1), 04400);  // 12-1
  EXPECT_EQ(df::column(record, 2), 0);
  EXPECT_EQ(df::column(record, 3), 04200);  // 12-2
  EXPECT_EQ(df::column(record, 80), 0);
  // An empty line is a blank card.
  ASSERT_FALSE(card_text::read_line("", code029(), record));
  EXPECT_EQ(values_of(Bytes(record, record + df::kRecordBytes)), std::vector<std::int32_t>(80, 0));
}

TEST(Ebcdic, ColumnsWithNoCodeAreRefusedByCardAndColumn) {
  std::vector<std::int32_t> values(160, 0);
  // Index 86 is column 7 of card 2. One column without a byte refuses the whole encoding, the
  // blank first card included, because the layout has no way to write a card raw.
  values[80 + 6] = 0300;  // rows 1 and 2: two digit punches
  Fault fault;
  EXPECT_TRUE(encode(Layout::kEbcdic, records_of(values), code029(), &fault).empty());
  EXPECT_EQ(fault.kind, Fault::Kind::kNoEbcdic);
  EXPECT_EQ(fault.card, 2);
  EXPECT_EQ(fault.column, 7);
}

}  // namespace

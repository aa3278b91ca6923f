// What a file that fails as a column-binary deck looks like instead: a
// table of small files, with the blocks they are given in.
#include "cardfile/card_hint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardfile/card_layout.hpp"
#include "deck_views.hpp"
#include "deckbuilder.hpp"
#include "format/deck_format.hpp"
#include "reference_cards.hpp"

namespace {

namespace db = deckbuilder;
using card_layout::Layout;

// A column-binary deck of card images.
std::string image_deck(const std::vector<std::string>& lines) {
  // The codes of all the lines go into one vector, closed by a single zero after the last line
  // rather than one after each, and the deck is made from that whole run.
  std::vector<unsigned char> codes;
  for (const std::string& line : lines) EXPECT_TRUE(db::encode_image(line, codes)) << line;
  codes.push_back(0);
  return db::deck_from_codes(codes);
}

// What the evidence says of `bytes` (their whole records), given in blocks
// of `block` records; "" when nothing.
std::string hint_of(const std::string& bytes, std::int64_t block = 2048) {
  card_hint::Evidence evidence;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // The division drops a tail shorter than 160 bytes: 400 bytes are judged by their first 320, and
  // an input under 160 bytes gives the evidence no record at all.
  const auto records = static_cast<std::int64_t>(bytes.size() / 160);
  for (std::int64_t at = 0; at < records; at += block) {
    // The last block is cut to what remains, so five records in blocks of 2 go over as 2, 2 and 1.
    // The evidence has to add up from call to call, since judge() is asked once, after the last
    // block.
    evidence.records(p + at * 160, std::min(block, records - at));
  }
  const card_hint::Hint hint = evidence.judge();
  return hint ? card_hint::describe(hint) : "";
}

TEST(CardHint, WhatTheRecordsLookLike) {
  const std::string upper = reference::hollerith_deck("029", {"      GO TO 10", "      END"});
  // Lower case is punched in 029 alone, so this one card must take 026f and 026c off the list even
  // when the cards beside it fit every code.
  const std::string lower = reference::hollerith_deck("029", {"C     lower case", "      END"});
  const std::string sound = image_deck({"HELLO", "WORLD"});
  // A single record without its marker is not enough to make a column-binary deck look like
  // something else; its case expects no hint.
  std::string damaged = sound;
  db::clear_marker(damaged, 1);
  std::vector<std::int32_t> values(80, 0);
  values[4] = 07777;  // every row: no character of any code
  const std::string no_character = reference::record_of_values(values);
  const std::string blank(3 * 160, '\0');
  // An ordinary card but for its words: record_of_values sets the low four bits of each, which are
  // no rows, and the hint must come out as if they were clear.
  std::vector<std::int32_t> letters(80, 0);
  letters[0] = reference::punches_value("12-1");  // A
  letters[1] = reference::punches_value("0-9");   // Z
  const std::string noisy = reference::record_of_values(letters);
  std::string text;  // four lines of 40 bytes
  for (const char* line : {"      PROGRAM MAIN", "      X = 1.0", "      Y = X", "      END"}) {
    // Each line is filled to 39 characters before its line end: the first has 18, so 21 blanks
    // follow. A line longer than 39 would make the unsigned difference wrap.
    text += line + std::string(39 - std::char_traits<char>::length(line), ' ') + "\n";
  }
  // Four lines of 40 bytes make exactly one record; with any other length hint_of would cut the
  // text short.
  ASSERT_EQ(text.size() % 160, 0u);

  const std::string all_three = " (characters of 029, 026f and 026c): --hollerith=029 reads it";
  // An empty hint means the evidence stays silent. One contrary record is enough for that,
  // wherever it stands, so several cases put it between or after good cards, and small blocks make
  // it arrive in a later call.
  const struct {
    const char* what;
    std::string bytes;
    std::int64_t block;
    std::string hint;
  } cases[] = {
      {"Hollerith cards of every code", upper, 2048, "looks like Hollerith cards" + all_three},
      {"lower case: 029 only", lower + upper, 2048,
       "looks like Hollerith cards (characters of 029): --hollerith=029 reads it"},
      {"in blocks of one record", lower + upper, 1,
       "looks like Hollerith cards (characters of 029): --hollerith=029 reads it"},
      // "s" is 11-0-2: both marker bits, and the card is still a card.
      {"cards that pass the marker check",
       reference::hollerith_deck("029", {"subroutine f", "end"}), 2048,
       "looks like Hollerith cards (characters of 029): --hollerith=029 reads it"},
      {"a column-binary deck, sound or not", sound, 2048, ""},
      {"", damaged, 2048, ""},
      {"one column-binary record among the cards", upper + sound.substr(0, 160) + upper, 2048, ""},
      {"in a later block", upper + upper + sound.substr(0, 160), 2, ""},
      {"a record that is no card of any code", upper + no_character + upper, 2048, ""},
      {"in a later block", upper + upper + no_character, 3, ""},
      {"blank records tell nothing", blank, 2048, ""},
      {"blank records and cards", blank + lower, 2048,
       "looks like Hollerith cards (characters of 029): --hollerith=029 reads it"},
      {"a column-binary deck in cbn", in_layout("cbn", sound), 2048,
       "looks like cards in the cbn layout: --format=cbn reads it"},
      {"Hollerith cards in cbn", in_layout("cbn", upper), 2048,
       "looks like Hollerith cards in the cbn layout (characters of 029, 026f and 026c): "
       "--format=cbn --hollerith=029 reads it"},
      {"Hollerith cards in ebcdic, an odd number", in_layout("ebcdic", upper + upper + upper), 2048,
       "looks like Hollerith cards in the ebcdic layout (characters of 029, 026f and 026c): "
       "--format=ebcdic --hollerith=029 reads it"},
      {"a text", text, 2048,
       "looks like Hollerith cards in the text layout (characters of 029): "
       "--format=text --hollerith=029 reads it"},
      {"cards whose words have their low bits set", lower + noisy, 2048,
       "looks like Hollerith cards (characters of 029): --hollerith=029 reads it"},
      {"nothing", "", 2048, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hint_of(c.bytes, c.block), c.hint);
  }
}

TEST(CardHint, CodesAreListedInOrderAndTheFirstIsOffered) {
  card_hint::Hint hint;
  // The flags stand in the order 029, 026f, 026c: {false, true, true} names the last two, and the
  // first one set, 026f, goes into the option.
  hint.kind = card_hint::Hint::Kind::kHollerith;
  hint.codes = {false, true, true};
  EXPECT_EQ(card_hint::describe(hint),
            "looks like Hollerith cards (characters of 026f and 026c): --hollerith=026f reads it");
  // A layout hint needs both options, the format and the code, so a wrong code offered here would
  // still read the cards wrongly.
  hint.kind = card_hint::Hint::Kind::kLayout;
  hint.layout = Layout::kText;
  hint.codes = {false, false, true};
  EXPECT_EQ(card_hint::describe(hint),
            "looks like Hollerith cards in the text layout (characters of 026c): "
            "--format=text --hollerith=026c reads it");
}

}  // namespace

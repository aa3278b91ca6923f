// A plain reference of the card codes, for tests of lib/cardcode and of the
// programs' Hollerith listings and checks.
//
// Each code is written out here character by character, with its punches
// as a keypunch operator names them ("12-8-2"), and shares nothing with
// lib/: its own punch parsing, lookup by search, column extraction and
// UTF-8 handling. Nothing is fast here, on purpose.
#ifndef DECK_TESTS_REFERENCE_CARDS_HPP
#define DECK_TESTS_REFERENCE_CARDS_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reference {

// The names of the card codes.
inline const std::vector<std::string> kCardCodes = {"029", "026f", "026c"};

// Every character of a code (UTF-8) with its punches, such as {"12-8-2", "¢"};
// the blank has punches "".
std::vector<std::pair<std::string, std::string>> card_characters(std::string_view code);

// The column value of punches such as "12-8-2" (rows 12, 11, 0, 1..9 are
// bits 11, 10, 9, 8..0).
std::int32_t punches_value(std::string_view punches);

// The character of a column value in a code, or "" when it is none.
std::string card_character(std::string_view code, std::int32_t value);

// A record's 80 columns read as a card: the listing line (characters, U+FFFD
// for a column that is no character, trailing blanks dropped), the number of
// such columns and the first of them (1..80, 0 when none).
struct Card {
  std::string line;
  int no_character = 0;
  int first = 0;
};
Card read_card(std::string_view code, std::string_view record);

// A deck of Hollerith cards: one record per line, each character punched by
// the code, blank columns after the text. Every character must be one of
// the code's, and a line at most 80 of them.
std::string hollerith_deck(std::string_view code, const std::vector<std::string>& lines);

// A record whose 80 column values are these (the low 4 bits of each word
// set, which must not matter).
std::string record_of_values(const std::vector<std::int32_t>& values);

}  // namespace reference

#endif  // DECK_TESTS_REFERENCE_CARDS_HPP

/*
 * Translates both ways between card characters and 160-byte records, from tables that pair punches
 * with characters. For reading, two bytes become a 12-bit column value, which is searched for in
 * lists built from the tables on first use. For punching, the text is matched against the same
 * tables, and punches_value turns the matching row's punches into the value to store. An unknown
 * code name throws std::invalid_argument in both directions.
 */
#include "reference_cards.hpp"

#include <stdexcept>

namespace reference {

namespace {

// Both pointers are to string literals, so a Row can be copied into vectors freely. A character
// may take several bytes of UTF-8, so it has to be a string and not a single char.
struct Row {
  const char* punches;
  const char* character;
};

// What the three codes share.
const Row kShared[] = {
    {"", " "},     {"0", "0"},    {"1", "1"},    {"2", "2"},    {"3", "3"},    {"4", "4"},
    {"5", "5"},    {"6", "6"},    {"7", "7"},    {"8", "8"},    {"9", "9"},    {"12-1", "A"},
    {"12-2", "B"}, {"12-3", "C"}, {"12-4", "D"}, {"12-5", "E"}, {"12-6", "F"}, {"12-7", "G"},
    {"12-8", "H"}, {"12-9", "I"}, {"11-1", "J"}, {"11-2", "K"}, {"11-3", "L"}, {"11-4", "M"},
    {"11-5", "N"}, {"11-6", "O"}, {"11-7", "P"}, {"11-8", "Q"}, {"11-9", "R"}, {"0-2", "S"},
    {"0-3", "T"},  {"0-4", "U"},  {"0-5", "V"},  {"0-6", "W"},  {"0-7", "X"},  {"0-8", "Y"},
    {"0-9", "Z"},  {"11", "-"},   {"0-1", "/"},
};
// 029, the EBCDIC card code.
const Row k029[] = {
    {"12", "&"},      {"12-8-2", "¢"},  {"12-8-3", "."},  {"12-8-4", "<"},  {"12-8-5", "("},
    {"12-8-6", "+"},  {"12-8-7", "|"},  {"11-8-2", "!"},  {"11-8-3", "$"},  {"11-8-4", "*"},
    {"11-8-5", ")"},  {"11-8-6", ";"},  {"11-8-7", "¬"},  {"0-8-3", ","},   {"0-8-4", "%"},
    {"0-8-5", "_"},   {"0-8-6", ">"},   {"0-8-7", "?"},   {"8-2", ":"},     {"8-3", "#"},
    {"8-4", "@"},     {"8-5", "'"},     {"8-6", "="},     {"8-7", "\""},    {"12-0-1", "a"},
    {"12-0-2", "b"},  {"12-0-3", "c"},  {"12-0-4", "d"},  {"12-0-5", "e"},  {"12-0-6", "f"},
    {"12-0-7", "g"},  {"12-0-8", "h"},  {"12-0-9", "i"},  {"12-11-1", "j"}, {"12-11-2", "k"},
    {"12-11-3", "l"}, {"12-11-4", "m"}, {"12-11-5", "n"}, {"12-11-6", "o"}, {"12-11-7", "p"},
    {"12-11-8", "q"}, {"12-11-9", "r"}, {"11-0-2", "s"},  {"11-0-3", "t"},  {"11-0-4", "u"},
    {"11-0-5", "v"},  {"11-0-6", "w"},  {"11-0-7", "x"},  {"11-0-8", "y"},  {"11-0-9", "z"},
};
// 026 FORTRAN.
const Row k026f[] = {
    {"12", "+"},    {"12-8-3", "."}, {"12-8-4", ")"}, {"11-8-3", "$"}, {"11-8-4", "*"},
    {"0-8-3", ","}, {"0-8-4", "("},  {"8-3", "="},    {"8-4", "'"},
};
// 026 commercial.
const Row k026c[] = {
    {"12", "&"},    {"12-8-3", "."}, {"12-8-4", "¤"}, {"11-8-3", "$"}, {"11-8-4", "*"},
    {"0-8-3", ","}, {"0-8-4", "%"},  {"8-3", "#"},    {"8-4", "@"},
};

std::vector<Row> rows_of(std::string_view code) {
  std::vector<Row> rows(std::begin(kShared), std::end(kShared));
  if (code == "029") {
    rows.insert(rows.end(), std::begin(k029), std::end(k029));
  } else if (code == "026f") {
    rows.insert(rows.end(), std::begin(k026f), std::end(k026f));
  } else if (code == "026c") {
    rows.insert(rows.end(), std::begin(k026c), std::end(k026c));
  } else {
    throw std::invalid_argument("no such card code: " + std::string(code));
  }
  return rows;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> card_characters(std::string_view code) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const Row& row : rows_of(code)) all.emplace_back(row.punches, row.character);
  return all;
}

// Splits at the hyphens and sets one bit per row: "12-8-2" gives 2048 + 2 + 128 = 2178. An empty
// string never enters the loop and gives 0, the blank column.
std::int32_t punches_value(std::string_view punches) {
  std::int32_t value = 0;
  std::size_t at = 0;
  while (at < punches.size()) {
    std::size_t end = punches.find('-', at);
    if (end == std::string_view::npos) end = punches.size();
    const std::string row(punches.substr(at, end - at));
    int bit = 0;
    if (row == "12") {
      bit = 11;
    } else if (row == "11") {
      bit = 10;
    } else {
      bit = 9 - std::stoi(row);  // row 0 is bit 9, row 9 bit 0
    }
    value |= 1 << bit;
    at = end + 1;
  }
  return value;
}

std::string card_character(std::string_view code, std::int32_t value) {
  // Each code's rows with their values, worked out once: fuzzing calls this
  // for every column.
  static const auto valued = [] {
    // Filled in the order of kCardCodes, because the search below uses one index for both.
    std::vector<std::vector<std::pair<std::int32_t, std::string>>> all;
    for (const std::string& name : kCardCodes) {
      all.emplace_back();
      for (const Row& row : rows_of(name)) {
        all.back().emplace_back(punches_value(row.punches), row.character);
      }
    }
    return all;
  }();
  for (std::size_t i = 0; i < kCardCodes.size(); ++i) {
    if (kCardCodes[i] != code) continue;
    for (const auto& [punches, character] : valued[i]) {
      if (punches == value) return character;
    }
    // Empty means no character; a blank column returns a space instead, so callers can tell the
    // two apart.
    return "";
  }
  throw std::invalid_argument("no such card code: " + std::string(code));
}

Card read_card(std::string_view code, std::string_view record) {
  Card card;
  std::string line;
  std::size_t last = 0;  // length of the line up to its last column that is not blank
  for (int k = 1; k <= 80; ++k) {
    const auto low = static_cast<unsigned char>(record[static_cast<std::size_t>(2 * k - 2)]);
    const auto high = static_cast<unsigned char>(record[static_cast<std::size_t>(2 * k - 1)]);
    // The low byte comes first, and the division drops the low 4 bits: bytes 0x0F and 0x90 give
    // 36879 / 16 = 2304, an A.
    const std::int32_t value = (low + 256 * high) / 16;
    std::string character = card_character(code, value);
    if (character.empty()) {
      character = "\xEF\xBF\xBD";  // U+FFFD
      ++card.no_character;
      if (card.first == 0) card.first = k;
    }
    line += character;
    // Counted in bytes, since a character may take more than one. The replacement character is not
    // a blank, so a trailing column without a character stays in the line.
    if (character != " ") last = line.size();
  }
  card.line = line.substr(0, last);
  return card;
}

std::string record_of_values(const std::vector<std::int32_t>& values) {
  std::string record(160, '\0');
  for (std::size_t k = 0; k < 80 && k < values.size(); ++k) {
    // The largest column value, 4095, gives 65535, which just fills the two bytes.
    const std::int32_t word = values[k] * 16 + 0xF;
    record[2 * k] = static_cast<char>(word % 256);
    record[2 * k + 1] = static_cast<char>(word / 256);
  }
  // Columns beyond the given values get the word 15, just as a value of 0 would: blank, with the
  // low bits set.
  for (std::size_t k = values.size(); k < 80; ++k) record[2 * k] = '\x0F';
  return record;
}

std::string hollerith_deck(std::string_view code, const std::vector<std::string>& lines) {
  const std::vector<Row> rows = rows_of(code);
  std::string deck;
  for (const std::string& line : lines) {
    std::vector<std::int32_t> values;
    std::size_t at = 0;
    while (at < line.size()) {
      bool found = false;
      for (const Row& row : rows) {
        const std::string_view character(row.character);
        // Whole characters are compared: for ¢ the position moves on by two bytes while one column
        // value is added.
        if (line.compare(at, character.size(), character) == 0) {
          values.push_back(punches_value(row.punches));
          at += character.size();
          found = true;
          break;
        }
      }
      // Checked after each character, so an 81st column throws. A character outside the code
      // throws too, as the loop would otherwise stay at the same position for ever.
      if (!found || values.size() > 80) {
        throw std::invalid_argument("cannot punch in " + std::string(code) + ": " + line);
      }
    }
    deck += record_of_values(values);
  }
  return deck;
}

}  // namespace reference

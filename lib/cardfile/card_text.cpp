/*
 * Converts between a card's 160-byte record and its line of text. Writing tries the characters
 * first, then a control card's name, and falls back to raw octal values. Reading goes by the
 * line's start: "~raw" goes to the octal reader, a control name sets column 1, and anything else
 * is taken character by character. Faults come back as a kind and a number, and the first one
 * found stops the reading.
 */
#include "cardfile/card_text.hpp"

#include <algorithm>
#include <cstring>

#include "iolayer/numbers.hpp"

namespace card_text {

namespace {

std::string_view without_return(std::string_view line) {
  // One carriage return at most is dropped; a second would stay part of the line.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The control card a record holds, or nullptr.
const ControlCard* control_card(const unsigned char* record) {
  // Columns 2 to 80 blank: every word after the first 0 but its low bits.
  for (int k = 2; k <= deck_format::kColumns; ++k) {
    if (deck_format::column(record, k) != 0) return nullptr;
  }
  for (const ControlCard& control : kControlCards) {
    if (deck_format::column(record, 1) == control.column1) return &control;
  }
  return nullptr;
}

}  // namespace

bool is_end(std::string_view line) {
  return without_return(line) == kEnd;
}

char* put_line(char* p, const unsigned char* record, const card_code::CardCode& code) {
  std::int64_t no_character = 0;
  char* end = code.put_card(p, record, &no_character);
  // The count is of columns the code has no character for; a single one rules out the character
  // line.
  if (no_character == 0) return end;
  // Written again over the characters: cards of characters are the rule,
  // and a control card is no card of characters.
  if (const ControlCard* control = control_card(record)) {
    return std::copy(control->line.begin(), control->line.end(), p);
  }
  end = std::copy(kRaw.begin(), kRaw.end(), p);
  for (int k = 1; k <= deck_format::kColumns; ++k) {
    end = iolayer::put_octal_field5(end, deck_format::column(record, k));
  }
  return end;
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

LineFault read_raw(std::string_view rest, unsigned char* record) {
  std::size_t at = 0;
  for (int k = 1; k <= deck_format::kColumns; ++k) {
    // Each value follows at least one blank.
    if (at >= rest.size() || !is_blank(rest[at])) return {LineFault::Kind::kBadRaw, k};
    while (at < rest.size() && is_blank(rest[at])) ++at;
    std::int32_t value = 0;
    int digits = 0;
    for (; at < rest.size() && rest[at] >= '0' && rest[at] <= '7'; ++at, ++digits) {
      value = value * 8 + (rest[at] - '0');
      // Reached with digits still 4 only on a fifth digit, so an accepted value is at most 07777,
      // the twelve bits of a column. Leading zeros count as digits: "00001" is refused.
      if (digits == 4) return {LineFault::Kind::kBadRaw, k};
    }
    if (digits == 0) return {LineFault::Kind::kBadRaw, k};
    deck_format::put_column(record, k, value);
  }
  // Values after the 80th are counted, so that the message can tell how
  // many are too many.
  int values = deck_format::kColumns;
  while (at < rest.size()) {
    while (at < rest.size() && is_blank(rest[at])) ++at;
    // Blanks after the last value are allowed.
    if (at == rest.size()) break;
    int digits = 0;
    for (; at < rest.size() && rest[at] >= '0' && rest[at] <= '7'; ++at) ++digits;
    // Also catches a bad character right after the 80th value, as in "00078": the loop above stops
    // at the 8, and no digit is found here. A malformed tail is reported at column 80, whatever
    // its place.
    if (digits == 0 || digits > 4 || (at < rest.size() && !is_blank(rest[at]))) {
      return {LineFault::Kind::kBadRaw, deck_format::kColumns};
    }
    ++values;
  }
  // Here the fault's column carries the number of values: 82 means two too many.
  if (values > deck_format::kColumns) return {LineFault::Kind::kRawTooMany, values};
  return {};
}

}  // namespace

LineFault read_line(std::string_view line, const card_code::CardCode& code, unsigned char* record) {
  line = without_return(line);
  if (line.substr(0, kRaw.size()) == kRaw) return read_raw(line.substr(kRaw.size()), record);
  // Clears all columns first, since the loop below sets only those the line has characters for. An
  // empty line is thus a blank card.
  std::memset(record, 0, deck_format::kRecordBytes);
  if (line.size() == 4 && line[0] == '~') {
    for (const ControlCard& control : kControlCards) {
      if (line != control.line) continue;
      deck_format::put_column(record, 1, control.column1);
      return {};
    }
  }
  const auto& bytes = code.byte_values();
  std::size_t at = 0;
  for (int k = 1; at < line.size(); ++k) {
    // Tested before the character is looked up, so an 81st character is kTooLong even if the code
    // lacks it. Blanks count as well.
    if (k > deck_format::kColumns) return {LineFault::Kind::kTooLong, k};
    const auto c = static_cast<unsigned char>(line[at]);
    std::int32_t value = bytes[c];
    if (value >= 0) {
      ++at;
    } else {
      // A negative table entry means the byte alone gives no value, so encode takes the character
      // from the line at `at`. k counts characters, not bytes, so a character of several bytes
      // still fills one column.
      value = code.encode(line, &at);
      if (value < 0) return {LineFault::Kind::kNoCharacter, k};
    }
    deck_format::put_column(record, k, value);
  }
  return {};
}

}  // namespace card_text

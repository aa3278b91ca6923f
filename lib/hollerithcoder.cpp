/*
 * Turns a line of text into the 80 column values of a card and lays them out as a 160-byte record.
 * A byte table taken from the card code answers for one-byte characters; longer ones go to the
 * code itself. The checked path runs from record() through columns() to make_hollerith_record(),
 * while record_of_characters() writes straight from the table and reports no fault.
 */
#include "hollerithcoder.hpp"

#include <algorithm>
#include <cstring>

#include "deckformat.hpp"

namespace encoder {

namespace {

constexpr std::size_t kCardColumns = deckformat::kColumns;

}  // namespace

HollerithCoder::HollerithCoder(const cardcode::CardCode& code, const HollerithOptions& options)
    : code_(code), bytes_(code.byte_values(options.upper)), expand_tabs_(options.expand_tabs) {}

// Tells whether the characters from blank to underscore without a value form at most one unbroken
// run. With none lacking the result is the empty range 1..0; on false, neither output is written.
bool HollerithCoder::lacking_run(unsigned char* first, unsigned char* last) const {
  int lo = -1;
  int hi = -1;
  for (int b = ' '; b <= '_'; ++b) {
    if (bytes_[static_cast<std::size_t>(b)] >= 0) continue;
    if (hi >= 0 && hi != b - 1) return false;  // a second run
    if (lo < 0) lo = b;
    hi = b;
  }
  *first = static_cast<unsigned char>(lo < 0 ? 1 : lo);
  *last = static_cast<unsigned char>(lo < 0 ? 0 : hi);
  return true;
}

HollerithLine HollerithCoder::columns(std::string_view line, std::uint16_t* values) const {
  // Most lines: at most 80 one-byte characters of the code, one lookup each.
  if (line.size() <= kCardColumns) {
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
      const std::int16_t v = bytes_[static_cast<unsigned char>(line[i])];
      if (v < 0) break;
      values[i] = static_cast<std::uint16_t>(v);
    }
    if (i == line.size()) {
      std::fill(values + i, values + kCardColumns, std::uint16_t{0});
      HollerithLine done;
      done.columns = i;
      return done;
    }
  }
  // Starts again from the first byte, overwriting whatever the quick loop stored before it
  // stopped.
  HollerithLine done;
  std::uint64_t col = 0;  // columns so far
  bool fault = false;     // a character the code lacks was found
  auto lacks = [&](std::size_t at, std::size_t size) {
    if (fault) return;
    fault = true;
    // Runs before col is advanced, so col + 1 is the 1-based column of the character.
    done.column = col + 1;
    done.at = at;
    done.size = size;
  };
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    const std::int16_t v = bytes_[byte];
    if (v >= 0) {
      if (col < kCardColumns) values[col] = static_cast<std::uint16_t>(v);
      ++col;
      ++i;
      continue;
    }
    if (byte == '\t' && expand_tabs_) {
      done.tabs = true;
      // The next multiple of 8 above col: 3 goes to 8, and 8 goes to 16, so a tab fills at least
      // one column.
      const std::uint64_t next = col + 8 - col % 8;
      for (; col < next; ++col) {
        if (col < kCardColumns) values[col] = 0;
      }
      ++i;
      continue;
    }
    // A character of more bytes is the code's to find; any other byte is
    // none of its characters.
    const std::size_t at = i;
    std::int32_t value = -1;
    if (byte >= 0x80) {
      // The loop relies on this call to move i past the character; the distance moved becomes the
      // reported size.
      value = code_.encode(line, &i);
    } else {
      ++i;
    }
    if (value < 0) lacks(at, i - at);
    if (col < kCardColumns) {
      values[col] = static_cast<std::uint16_t>(value < 0 ? kLacking : value);
    }
    ++col;
  }
  done.columns = col;
  for (; col < kCardColumns; ++col) values[col] = 0;
  // Excess length outranks a lacking character, though column, at and size stay set.
  if (done.columns > kCardColumns) {
    done.fault = HollerithLine::Fault::kTooLong;
  } else if (fault) {
    done.fault = HollerithLine::Fault::kNoCharacter;
  }
  return done;
}

HollerithLine HollerithCoder::record(std::string_view line, char* out) const {
  std::array<std::uint16_t, kCardColumns> values;
  const HollerithLine done = columns(line, values.data());
  if (done.fault == HollerithLine::Fault::kNone) make_hollerith_record(values.data(), out);
  return done;
}

// Each byte takes one column and bytes past 80 are dropped. The caller must know that every byte
// has a value: an entry of -1 would be masked to 07777, all rows punched.
void HollerithCoder::record_of_characters(std::string_view line, char* out) const {
  auto* record = reinterpret_cast<unsigned char*>(out);
  const std::size_t n = std::min(line.size(), kCardColumns);
  // No test between the lookups: none waits for the one before.
  for (std::size_t i = 0; i < n; ++i) {
    deckformat::put_column(record, static_cast<int>(i) + 1,
                           bytes_[static_cast<unsigned char>(line[i])]);
  }
  // Blanks the remaining columns, two bytes each: after 10 characters, 140 bytes from offset 20.
  std::memset(record + 2 * n, 0, 2 * (kCardColumns - n));
}

void make_hollerith_record(const std::uint16_t* values, char* out) {
  auto* record = reinterpret_cast<unsigned char*>(out);
  for (int k = 1; k <= deckformat::kColumns; ++k) {
    deckformat::put_column(record, k, values[k - 1]);
  }
}

}  // namespace encoder

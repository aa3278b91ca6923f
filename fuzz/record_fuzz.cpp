// The record checks, getcols, dumpcols, dumpchars and the code layout on any
// 160 bytes.
//
// Input: the expected sequence number (one byte), the record number (four
// bytes), then the record; missing bytes are zero.
#include <algorithm>
#include <array>
#include <string>

#include "fuzz_support.hpp"
#include "record/recordformat.hpp"

namespace fuzz {

namespace {

namespace rf = recordformat;

// Parses an octal column dump back into column values.
bool parse_dump(const std::string& text, rf::Columns& cols) {
  // Five lines of 80 characters and a line end each, 16 columns to a line at five characters a
  // column. With the size settled here, no index below can run past the text.
  if (text.size() != 5 * 81) return false;
  for (int k = 0; k < rf::kColumns; ++k) {
    // Column 17 is the second on the second line: 1 * 81 + 1 * 5 = 86, a blank at 86 and its
    // digits at 87 to 90.
    const std::size_t at =
        static_cast<std::size_t>(k / 16) * 81 + static_cast<std::size_t>(k % 16) * 5;
    if (text[at] != ' ') return false;
    std::int32_t v = 0;
    for (std::size_t d = 1; d <= 4; ++d) {
      const char c = text[at + d];
      if (c < '0' || c > '7') return false;
      v = v * 8 + (c - '0');
    }
    cols[static_cast<std::size_t>(k)] = v;
  }
  // Line ends belong at 80, 161 and so on to 404, places the column loop never looks at.
  for (std::size_t line = 1; line <= 5; ++line) {
    if (text[line * 81 - 1] != '\n') return false;
  }
  return true;
}

}  // namespace

int record_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  std::int32_t expected = params.byte();
  const std::int32_t number = params.int32();
  std::array<unsigned char, rf::kRecordBytes> record{};
  const std::string_view rest = params.rest();
  // Input past the record's size is dropped; a shorter one leaves the zeros set above.
  std::copy(rest.begin(),
            rest.begin() + std::min<std::ptrdiff_t>(std::ssize(rest), std::ssize(record)),
            record.begin());

  rf::Columns cols;
  rf::getcols(record.data(), cols);
  for (std::int32_t v : cols) check(v >= 0 && v <= 07777, "column value outside 12 bits");

  std::string text;
  // The writer outlives this call but text does not, so each run points it at its own string and
  // lets go before returning.
  static iolayer::Writer out(-1);  // 64 KiB: made once
  out.capture(&text);
  if (!rf::marker_ok(cols)) rf::marker_message(out, number);
  if (!rf::checksum_ok(cols)) rf::checksum_message(out, number);
  // Kept because sequence_check is handed expected itself, which may differ afterwards. The number
  // due wraps at 256: 255 is followed by 0.
  const std::int32_t before = expected;
  const rf::Sequence seq = rf::sequence_check(cols, expected);
  check(seq.expected == (before + 1) % 256, "sequence check expects the wrong number");
  check(expected >= 0 && expected <= 255, "expected sequence number outside 0..255");
  check(seq.ok == (seq.found == seq.expected), "sequence check disagrees with its numbers");
  if (!seq.ok) rf::sequence_message(out, number, seq.expected, seq.found);
  // Flushed before text is read, or lines still in the writer's buffer would escape the check.
  out.flush();
  for_each_line(text, [](std::string_view line) {
    check(line.starts_with("Record "), "a check message that does not start with Record");
  });

  text.clear();
  rf::dumpcols(out, cols);
  out.flush();
  rf::Columns parsed;
  check(parse_dump(text, parsed) && parsed == cols,
        "the octal dump does not give back the columns");

  text.clear();
  rf::dumpchars(out, cols);
  out.flush();
  check(text.size() == 5 * 81, "character rows of the wrong size");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    check(i % 81 == 80 ? c == '\n' : c >= ' ' && c <= '_', "character rows hold a bad character");
  }

  std::array<unsigned char, rf::kCodes> codes;
  rf::codes(cols, codes.data());
  // Columns 0 and 1 have no codes here; column 2 has codes 0 and 1, column 3 codes 2 and 3.
  for (int k = 2; k < rf::kColumns; ++k) {
    const std::size_t at = static_cast<std::size_t>(2 * k - 4);
    check(codes[at] < 64 && codes[at + 1] < 64, "a code outside 0..63");
    // The high six bits come first: codes 1 and 19 make 1 * 64 + 19 = 83.
    check((codes[at] << 6 | codes[at + 1]) == cols[static_cast<std::size_t>(k)],
          "codes do not make up their column");
  }
  out.capture(nullptr);
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::record_harness)

// Reading the command line and standard input: argument fields, a file name
// read as a line of input, the free-form integer of an option value, and
// names shown safely.
//
// Callers may rely on: nothing here is process-wide; read_name flushes the
// writer the caller names before it reads, so that a prompt is out first.
#ifndef DECK_ARGUMENTS_HPP
#define DECK_ARGUMENTS_HPP

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "iolayer/writer.hpp"

namespace iolayer {

// Argument n (1 = the first after the program name) of argv, blank-padded or
// cut to `length`; n past the last argument gives `length` blanks.
std::string fetch_argument(int argc, const char* const* argv, int n, std::size_t length);

// The text without its trailing blanks. Inline: the listing trims every line.
inline std::string_view trim_trailing(std::string_view text) {
  // Eight blanks at a time first: listing lines often end in long runs of them.
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + n - 8, 8);
    if (word != kBlanks) {
      // The last byte that is not a blank is the highest nonzero byte of the
      // difference, on a little-endian machine the most significant one.
      std::uint64_t diff = word ^ kBlanks;
      if constexpr (std::endian::native == std::endian::little) {
        return text.substr(0, n - static_cast<std::size_t>(std::countl_zero(diff) / 8));
      }
      break;
    }
    n -= 8;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// Reads one line of standard input as a file name into *name: the line
// without its line end, and without a carriage return at its end (CRLF
// input). `out` is flushed first. Reading stops at the line end, so nothing
// after the line is taken from a standard input that others may read on;
// and at the first byte that no name typed as an answer holds, a NUL or
// another control character (bytes 0 to 31 and 127), or at PATH_MAX bytes
// (no path is so long), so that a deck or a text sent to standard input by
// mistake is not read whole as a name.
enum class NameLine {
  kName,      // *name holds the line
  kEnd,       // the end of input before any byte
  kFailed,    // a read error: *error holds the errno
  kNotAName,  // the line holds a byte that no name holds
};
NameLine read_name(Writer& out, std::string* name, int* error);

// Free-form integer of an option value: leading blanks skipped, an optional
// sign, decimal digits, ended by a blank, a comma, a slash or the end of the
// field.
enum class IntResult {
  kValue,      // *value holds the integer
  kNoValue,    // a comma or slash came first: the variable keeps its value
  kBlank,      // nothing but blanks
  kNotNumber,  // anything else before the end of the value
  kTooLarge,   // digits that do not fit a signed 32-bit integer
};
IntResult read_integer(std::string_view field, std::int32_t* value);

// Text from the command line or standard input (an option value, a file name)
// as a report shows it: control characters (a line end, an escape) as a
// backslash and three octal digits, so that the report stays one line and
// cannot drive the terminal. Other bytes are kept as they are.
std::string visible(std::string_view text);

// The name by which a program's user names standard input where a deck or a
// text file is named; a file of that name is reached as "./-".
inline constexpr std::string_view kStandardInput = "-";
inline bool is_standard_input(std::string_view name) {
  return name == kStandardInput;
}

// When standard input is closed, holds its descriptor (0) with /dev/null
// opened for writing only: a file opened later cannot take descriptor 0 and
// be read as standard input, and a read of standard input fails with EBADF
// as it does on a closed one. A program calls it before it opens anything
// when a name on its command line is kStandardInput.
void hold_standard_input();

// A file name from the command line as a report shows it: "standard input"
// for kStandardInput, else visible(name).
std::string shown_name(std::string_view name);

}  // namespace iolayer

#endif  // DECK_ARGUMENTS_HPP

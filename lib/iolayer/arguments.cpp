/*
 * Text from the command line and standard input is turned into fixed-width fields, file names,
 * integers and printable text. The functions keep no state between calls and report bad input
 * through their result, leaving messages to the caller. Once hold_standard_input has filled a
 * closed descriptor 0, read_name gets EBADF and returns kFailed.
 */
#include "iolayer/arguments.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace iolayer {

std::string fetch_argument(int argc, const char* const* argv, int n, std::size_t length) {
  std::string field(length, ' ');
  if (n >= 1 && n < argc && argv[n] != nullptr) {
    std::string_view arg(argv[n]);
    // Both lengths are cut alike, so the field keeps its size: with length 4, "ab" gives "ab  "
    // and "abcdef" gives "abcd".
    field.replace(0, std::min(arg.size(), length), arg.substr(0, length));
  }
  return field;
}

NameLine read_name(Writer& out, std::string* name, int* error) {
  out.flush();
  name->clear();
  *error = 0;
  // One byte at a time, so that nothing after the line is taken from a
  // standard input that others may read on.
  bool carriage_return = false;  // the byte before was a CR, held back
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return NameLine::kFailed;
    }
    if (n == 0 || c == '\n') {
      // An empty line is still kName, with an empty name.
      return n == 0 && name->empty() && !carriage_return ? NameLine::kEnd : NameLine::kName;
    }
    const auto u = static_cast<unsigned char>(c);
    // A held CR must be followed by the line end or the end of input: "a\rb" is refused.
    if (carriage_return || (u < 32 && c != '\r') || u == 127) return NameLine::kNotAName;
    // A path is shorter than PATH_MAX bytes with its NUL.
    if (name->size() + 1 >= PATH_MAX) return NameLine::kNotAName;
    carriage_return = c == '\r';
    if (!carriage_return) name->push_back(c);
  }
}

IntResult read_integer(std::string_view field, std::int32_t* value) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size()) return IntResult::kBlank;
  if (field[i] == ',' || field[i] == '/') return IntResult::kNoValue;
  bool negative = false;
  if (field[i] == '+' || field[i] == '-') negative = field[i++] == '-';
  std::int64_t magnitude = 0;
  std::size_t first_digit = i;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (field[i] - '0');
    // Checked at each digit, so the 64-bit product cannot overflow. 2147483648 passes here because
    // -2147483648 is valid; without the minus sign it fails the range check below.
    if (magnitude > std::int64_t{INT32_MAX} + 1) return IntResult::kTooLarge;
  }
  if (i == first_digit) return IntResult::kNotNumber;
  if (i < field.size() && field[i] != ' ' && field[i] != ',' && field[i] != '/') {
    return IntResult::kNotNumber;
  }
  std::int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX || v < INT32_MIN) return IntResult::kTooLarge;
  *value = static_cast<std::int32_t>(v);
  return IntResult::kValue;
}

std::string visible(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      // Escape, byte 27, becomes \033: 27 >> 6 is 0, (27 >> 3) & 7 is 3, 27 & 7 is 3.
      s += {'\\', static_cast<char>('0' + (u >> 6)), static_cast<char>('0' + ((u >> 3) & 7)),
            static_cast<char>('0' + (u & 7))};
    } else {
      s += c;
    }
  }
  return s;
}

void hold_standard_input() {
  if (::fcntl(STDIN_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  // The lowest free descriptor: 0. Opened for writing, so that reads fail.
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Descriptor 0 stays open to keep its place taken; a higher one is not needed.
  if (fd > STDIN_FILENO) ::close(fd);
}

std::string shown_name(std::string_view name) {
  return is_standard_input(name) ? std::string("standard input") : visible(name);
}

}  // namespace iolayer

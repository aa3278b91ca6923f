#include "options.hpp"

#include <cstdint>
#include <string_view>

#include "cli/option_scan.hpp"
#include "iolayer/arguments.hpp"

namespace deckprint {

namespace {

// The long options, which may be shortened to a unique beginning (--holl).
constexpr option_scan::Option kLongOptions[] = {
    {"help", 0, option_scan::Takes::kNothing, 0},
    {"version", 0, option_scan::Takes::kNothing, 0},
    {"hollerith", 0, option_scan::Takes::kOptionalValue, 0},
    {"format", 0, option_scan::Takes::kValue, 0},
    {"threads", 0, option_scan::Takes::kValue, 0},
};

// Options are recognised in a field of this many characters; names are never cut.
constexpr std::size_t kArgumentField = 127;
// --threads=N takes at most this many.
constexpr std::int32_t kMostThreads = 64;

std::string_view argument(int argc, const char* const* argv, int n) {
  return n >= 1 && n < argc && argv[n] != nullptr ? std::string_view(argv[n]) : std::string_view();
}

// An option value as a message quotes it, control characters shown.
std::string quoted(std::string_view text) {
  return "'" + iolayer::visible(text) + "'";
}

// The value of option -c or -r: the rest of this argument, or the next one
// when the option stands alone.
std::optional<std::string> read_value(int argc, const char* const* argv, int& I,
                                      const std::string& field, char letter, std::int32_t* value) {
  std::string text;
  if (field[2] == ' ') {
    ++I;
    text = iolayer::fetch_argument(argc, argv, I, kArgumentField - 2);
  } else {
    text = field.substr(2);
  }
  const std::string option = std::string("option -") + letter + ": ";
  switch (iolayer::read_integer(text, value)) {
    case iolayer::IntResult::kValue:
    case iolayer::IntResult::kNoValue:
      return std::nullopt;
    case iolayer::IntResult::kBlank:
      return option + "a value is missing";
    case iolayer::IntResult::kNotNumber:
      return option + "not a number: " + quoted(iolayer::trim_trailing(text));
    case iolayer::IntResult::kTooLarge:
      return option + "out of range: " + quoted(iolayer::trim_trailing(text));
  }
  return std::nullopt;
}

// The value of --threads=N: 1 to kMostThreads.
std::optional<std::string> read_threads(std::string_view text, std::int32_t* threads) {
  const std::string value(text);
  if (iolayer::read_integer(value, threads) != iolayer::IntResult::kValue || *threads < 1 ||
      *threads > kMostThreads) {
    return "option --threads: not a number from 1 to " + std::to_string(kMostThreads) + ": " +
           quoted(value);
  }
  return std::nullopt;
}

// The options that, as --help, are options only as whole arguments:
// "--hollerith" or "--hollerith=CODE", "--format=LAYOUT", "--threads=N".
// Whether `whole` is one; *error when its value is refused.
bool whole_option(std::string_view whole, Options* options, std::optional<std::string>* error) {
  if (common_options::CodeChoice choice; common_options::hollerith_option(whole, &choice)) {
    if (choice.code == nullptr) *error = choice.error;
    options->HOLLERITH = choice.code;
    return true;
  }
  if (common_options::format_option(whole, &options->FORMAT)) {
    if (!options->FORMAT.error.empty()) *error = options->FORMAT.error;
    return true;
  }
  if (whole.starts_with("--threads=")) {
    *error = read_threads(whole.substr(10), &options->threads);
    return true;
  }
  return false;
}

// Keeps the letter of the first option given that a listing of Hollerith
// cards does not take.
void note_first(char* first, char letter) {
  if (*first == 0) *first = letter;
}

}  // namespace

std::optional<std::string> scan(int argc, const char* const* argv, Options* options) {
  // The first option given that only a column-binary listing knows.
  char binary_only = 0;
  for (int I = 1;; ++I) {
    const std::string field = iolayer::fetch_argument(argc, argv, I, kArgumentField);
    const std::string_view head(field.data(), 3);
    // Only the whole argument: "--help " (blanks after it) is a file name.
    std::string ambiguous;
    const std::string spelled =
        option_scan::spelled_out(argument(argc, argv, I), kLongOptions, &ambiguous);
    if (!ambiguous.empty()) {
      options->refused = true;
      return ambiguous;
    }
    const std::string_view whole = spelled;
    if (const auto request = common_options::request_of(whole);
        request != common_options::Request::kRun) {
      options->request = request;
      return std::nullopt;
    }
    if (std::optional<std::string> error; whole_option(whole, options, &error)) {
      if (error) return error;
      continue;
    }
    if (head.substr(0, 2) == "-c") {
      note_first(&binary_only, 'c');
      if (auto error = read_value(argc, argv, I, field, 'c', &options->COL1)) return error;
    } else if (head == "-d ") {
      options->DUMP = true;
    } else if (head == "-k ") {
      note_first(&binary_only, 'k');
      options->KEEP = true;
    } else if (head.substr(0, 2) == "-r") {
      if (auto error = read_value(argc, argv, I, field, 'r', &options->REC1)) return error;
    } else if (head == "-u ") {
      note_first(&binary_only, 'u');
      options->DOUNPACK = true;
    } else {
      if (head.substr(0, 2) == "- ") ++I;
      options->FILE = std::string(iolayer::trim_trailing(argument(argc, argv, I)));
      // Every argument after it is a deck file too, whatever it looks like.
      while (++I < argc)
        options->more_files.emplace_back(iolayer::trim_trailing(argument(argc, argv, I)));
      break;
    }
  }
  if (options->HOLLERITH != nullptr && binary_only != 0) {
    return std::string("option -") + binary_only + ": not with --hollerith";
  }
  if (options->COL1 < 1) {
    return "option -c: the start position must be at least 1, not " + std::to_string(options->COL1);
  }
  if (options->REC1 < 1) {
    return "option -r: the start record must be at least 1, not " + std::to_string(options->REC1);
  }
  return std::nullopt;
}

}  // namespace deckprint

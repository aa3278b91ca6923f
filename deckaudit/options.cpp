#include "options.hpp"

#include <string_view>

#include "cli/option_scan.hpp"
#include "iolayer/arguments.hpp"

namespace deckaudit {

namespace {

// The long options, which may be shortened to a unique beginning (--holl).
constexpr option_scan::Option kLongOptions[] = {
    {"help", 0, option_scan::Takes::kNothing, 0},
    {"version", 0, option_scan::Takes::kNothing, 0},
    {"hollerith", 0, option_scan::Takes::kOptionalValue, 0},
    {"format", 0, option_scan::Takes::kValue, 0},
    {"sequence", 0, option_scan::Takes::kOptionalValue, 0},
};

// --sequence or --sequence=FROM-TO: whether `whole` is one; when it is,
// the field, or *error its message.
bool sequence_option(std::string_view whole, std::optional<encoder::Field>* field,
                     std::string* error) {
  constexpr std::string_view kOption = "--sequence";
  if (!whole.starts_with(kOption)) return false;
  const std::string_view rest = whole.substr(kOption.size());
  if (!rest.empty() && rest[0] != '=') return false;
  encoder::Field f;
  if (!rest.empty() && !encoder::parse_field(rest.substr(1), &f, error)) {
    *error = "option --sequence: " + *error;
  }
  *field = f;
  return true;
}

// Options are recognised in a field of this many characters; names are never cut.
constexpr std::size_t kArgumentField = 160;
}  // namespace

std::optional<std::string> scan(int argc, const char* const* argv, Options* options) {
  for (int n = 1;; ++n) {
    std::string field = iolayer::fetch_argument(argc, argv, n, kArgumentField);
    std::string_view head = std::string_view(field).substr(0, 3);
    std::string ambiguous;
    const std::string spelled = option_scan::spelled_out(
        n < argc && argv[n] != nullptr ? argv[n] : "", kLongOptions, &ambiguous);
    if (!ambiguous.empty()) {
      options->refused = true;
      return ambiguous;
    }
    const std::string_view whole = spelled;
    // Only the whole argument: "--help " (blanks after it) is a file name.
    if (const auto request = common_options::request_of(whole);
        request != common_options::Request::kRun) {
      options->request = request;
      return std::nullopt;
    }
    if (common_options::CodeChoice choice; common_options::hollerith_option(whole, &choice)) {
      if (choice.code == nullptr) return choice.error;
      options->HOLLERITH = choice.code;
      continue;
    }
    if (std::string error; sequence_option(whole, &options->SEQUENCE, &error)) {
      if (!error.empty()) return error;
      continue;
    }
    if (common_options::format_option(whole, &options->FORMAT)) {
      if (!options->FORMAT.error.empty()) return options->FORMAT.error;
      continue;
    }
    if (head == "-a ") {
      options->SHOWCHARS = true;
    } else if (head == "-f ") {
      options->SHOWALL = true;
    } else if (head == "-q ") {
      options->NOCHECK = true;
    } else {
      options->file = std::string(iolayer::trim_trailing(whole));
      if (options->file.empty()) return "no deck file named";
      if (options->SEQUENCE && options->HOLLERITH == nullptr) {
        return "option --sequence: only with --hollerith";
      }
      // Every argument after it is a deck file too, whatever it looks like.
      for (++n; n < argc && argv[n] != nullptr; ++n) {
        options->more_files.emplace_back(iolayer::trim_trailing(argv[n]));
      }
      return std::nullopt;
    }
  }
}

}  // namespace deckaudit

#include "options.hpp"

#include <charconv>
#include <climits>
#include <string_view>
#include <vector>

#include "iolayer/arguments.hpp"

namespace deckdiff {

namespace {

std::string quoted(std::string_view text) {
  return "'" + iolayer::visible(text) + "'";
}

// The number of -U: decimal digits, 0 up to INT32_MAX.
std::optional<std::string> read_context(std::string_view text, std::int64_t* context) {
  if (text.empty()) return "option -U: a number is missing";
  if (text[0] == '-') return "option -U: the number must not be negative: " + quoted(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > INT32_MAX)) {
    return "option -U: out of range: " + quoted(text);
  }
  if (ec != std::errc() || end != text.data() + text.size() || text[0] == '+') {
    return "option -U: not a number: " + quoted(text);
  }
  *context = value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> scan(int argc, const char* const* argv, Command* command) {
  comparison::Options& options = command->options;
  std::vector<std::string_view> decks;
  bool listing = false;
  bool hollerith = false;
  int n = 1;
  for (; n < argc; ++n) {
    const std::string_view arg = argv[n];
    if (const Request request = common_options::request_of(arg); request != Request::kRun) {
      command->request = request;
      return std::nullopt;
    }
    if (common_options::CodeChoice choice; common_options::hollerith_option(arg, &choice)) {
      if (choice.code == nullptr) return choice.error;
      options.hollerith = choice.code;
      hollerith = true;
    } else if (common_options::format_option(arg, &command->format)) {
      if (!command->format.error.empty()) return command->format.error;
    } else if (arg == "--listing") {
      listing = true;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg.substr(0, 2) == "-U") {
      std::string_view value = arg.substr(2);
      if (value.empty()) {
        if (n + 1 >= argc) return read_context({}, &options.context);
        value = argv[++n];
      }
      if (auto error = read_context(value, &options.context)) return error;
    } else if (arg == "--") {
      ++n;
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option: " + quoted(arg);
    } else {
      break;
    }
  }
  for (; n < argc; ++n) decks.emplace_back(argv[n]);
  if (hollerith && listing) return "option --hollerith: not with --listing";
  options.listing = listing;
  if (decks.size() != 2) {
    return "two deck files are needed, not " + std::to_string(decks.size());
  }
  // Two readers of one standard input would each take part of it.
  if (iolayer::is_standard_input(decks[0]) && iolayer::is_standard_input(decks[1])) {
    return "standard input can be only one of the two decks";
  }
  options.names[0] = std::string(decks[0]);
  options.names[1] = std::string(decks[1]);
  return std::nullopt;
}

}  // namespace deckdiff

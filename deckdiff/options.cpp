/*
 * Reads the arguments into a Command and returns a message on failure, nullopt on success. scan
 * stores each option's value as it meets it; rules about two options together or the number of
 * decks wait until the walk has ended. A request for help or the version skips those rules. The
 * deck names are stored last, once every check has passed.
 */
#include "options.hpp"

#include <charconv>
#include <climits>
#include <string_view>
#include <vector>

#include "cli/option_scan.hpp"
#include "iolayer/arguments.hpp"

namespace deckdiff {

namespace {

std::string quoted(std::string_view text) {
  return "'" + iolayer::visible(text) + "'";
}

// The number of -U or --unified: decimal digits, 0 up to INT32_MAX ("-0"
// is 0, as diff takes it).
std::optional<std::string> read_context(std::string_view text, std::int64_t* context) {
  if (text.empty()) return "option -U: a number is missing";
  // A minus followed only by zeros gets through, so `-000` is 0 while `-5` is refused. A lone `-`
  // also gets through and is caught once the sign is removed.
  if (text[0] == '-' && text.find_first_not_of('0', 1) != std::string_view::npos) {
    return "option -U: the number must not be negative: " + quoted(text);
  }
  if (text[0] == '-') text.remove_prefix(1);
  if (text.empty()) return "option -U: not a number: " + quoted("-");
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The 64-bit value lets 2147483648 parse and then fail the comparison; a number too long even
  // for that sets result_out_of_range. Range is judged before trailing characters, so
  // `99999999999x` is out of range.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > INT32_MAX)) {
    return "option -U: out of range: " + quoted(text);
  }
  // from_chars stops at the first character it cannot use and still succeeds, so `3x` is caught
  // only by comparing end.
  if (ec != std::errc() || end != text.data() + text.size() || text[0] == '+') {
    return "option -U: not a number: " + quoted(text);
  }
  *context = value;
  return std::nullopt;
}

enum Id { kQuiet = 1, kContext, kUnified, kColor, kHollerith, kListing, kFormat, kHelp, kVersion };

}  // namespace

std::optional<std::string> scan(int argc, char** argv, Command* command) {
  using option_scan::Takes;
  constexpr option_scan::Option kOptions[] = {
      {"", 'q', Takes::kNothing, kQuiet},
      {"", 'U', Takes::kValue, kContext},
      {"unified", 'u', Takes::kOptionalValue, kUnified},
      {"color", 0, Takes::kOptionalValue, kColor},
      {"hollerith", 0, Takes::kOptionalValue, kHollerith},
      {"listing", 0, Takes::kNothing, kListing},
      {"format", 0, Takes::kValue, kFormat},
      {"help", 'h', Takes::kNothing, kHelp},
      {"version", 0, Takes::kNothing, kVersion},
  };
  // Values go straight into *command, so after an error it may be partly filled and its options
  // are not to be used.
  comparison::Options& options = command->options;
  // Noted during the walk and compared after it, so the clash is found whichever of the two is
  // typed first.
  bool listing = false;
  bool hollerith = false;
  option_scan::Scan scan(argc, argv, kOptions);
  for (option_scan::Scan::Found f = scan.next(); f.kind != option_scan::Scan::Kind::kEnd;
       f = scan.next()) {
    if (f.kind == option_scan::Scan::Kind::kRefused) {
      command->refused = true;
      return f.refusal;
    }
    switch (f.id) {
      case kQuiet:
        options.quiet = true;
        break;
      case kContext:
      case kUnified:
        if (f.value == nullptr) break;  // -u alone: the output is unified anyway
        if (auto error = read_context(f.value, &options.context)) return error;
        break;
      case kColor: {
        // --color alone means auto, while leaving the option out keeps Command's default, kNever.
        const std::string_view when = f.value != nullptr ? f.value : "auto";
        if (when == "always") {
          command->color = Color::kAlways;
        } else if (when == "never") {
          command->color = Color::kNever;
        } else if (when == "auto") {
          command->color = Color::kAuto;
        } else {
          return "option --color: not always, never or auto: " + quoted(when);
        }
        break;
      }
      case kHollerith: {
        const common_options::CodeChoice choice = common_options::hollerith_code(
            f.value != nullptr ? std::optional<std::string_view>(f.value) : std::nullopt);
        if (choice.code == nullptr) return choice.error;
        options.hollerith = choice.code;
        hollerith = true;
        break;
      }
      case kListing:
        listing = true;
        break;
      case kFormat:
        // format_option takes the whole option as one string, so `--format cbn` is put back
        // together as `--format=cbn`. Its verdict comes back in format.error, empty when the
        // layout is accepted.
        common_options::format_option("--format=" + std::string(f.value), &command->format);
        if (!command->format.error.empty()) return command->format.error;
        break;
      case kHelp:
        command->request = Request::kHelp;
        return std::nullopt;
      case kVersion:
        command->request = Request::kVersion;
        return std::nullopt;
      default:
        break;
    }
  }
  const std::vector<std::string> decks = scan.operands();
  // Judged before the decks are counted, so this is the message when both are wrong.
  if (hollerith && listing) return "option --hollerith: not with --listing";
  options.listing = listing;
  if (decks.size() != 2) {
    return "two deck files are needed, not " + std::to_string(decks.size());
  }
  // Two readers of one standard input would each take part of it.
  if (iolayer::is_standard_input(decks[0]) && iolayer::is_standard_input(decks[1])) {
    return "standard input can be only one of the two decks";
  }
  options.names[0] = decks[0];
  options.names[1] = decks[1];
  return std::nullopt;
}

}  // namespace deckdiff

#include "options.hpp"

#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/common_options.hpp"
#include "format/deck_format.hpp"
#include "iolayer/arguments.hpp"

namespace deckpunch {

namespace {

namespace df = deck_format;

// A whole decimal number from min to max; anything else is refused.
bool parse_number(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t* value) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty() || text[0] == '-' || v < min || v > max) {
    return false;
  }
  *value = v;
  return true;
}

std::string range_error(std::string_view option, std::string_view value, std::int64_t min,
                        std::int64_t max) {
  return std::string(option) + " " + iolayer::visible(value) + ": not a whole number from " +
         std::to_string(min) + " to " + std::to_string(max);
}

enum LongOnly {
  kPacked = 1000,
  kFillEveryGap,
  kRepeat,
  kNoise,
  kFirstSeq,
  kClearMarker,
  kBreakChecksum,
  kSequence,
  kTail,
  kNoEndMark,
  kUpper,
  kExpandTabs,
  kForce,
  kHollerith,
  kHelpFlag,
  kVersionFlag,
};

// The message for an argument that getopt_long returned '?' for. optopt is
// the value of a long option given a value it does not take, or an unknown
// short option; 0 for an unknown or ambiguous long option, which the argument
// itself names.
std::string refused_option(char** argv) {
  if (optopt >= kPacked) return iolayer::visible(argv[optind - 1]) + ": takes no value";
  return (optopt > 0 ? "-" + iolayer::visible(std::string(1, static_cast<char>(optopt)))
                     : iolayer::visible(argv[optind - 1])) +
         ": not an option (deckpunch --help lists them)";
}

// The options that mean something for card images only, refused with
// --hollerith: those of the packed form, the blanks, the records' own
// columns and the damage.
bool means_images_only(int c) {
  return c == kPacked || c == kFillEveryGap || c == kNoise || c == kFirstSeq ||
         (c >= kClearMarker && c <= kNoEndMark);
}

// Keeps in *first the name of the first such option given.
void note_images_only(int c, const std::string& name, std::string* first) {
  if (first->empty() && means_images_only(c)) *first = name;
}

// With --hollerith, no option that means something for card images only
// (`first`, the first of them given, or empty).
bool hollerith_alone(const Settings& s, const std::string& first, std::string* error) {
  if (s.hollerith == nullptr || first.empty()) return true;
  *error = first + ": not with --hollerith";
  return false;
}

// --hollerith or --hollerith=CODE (`value` null for the first): the code,
// or the message every program gives for a name that is no code.
bool parse_code(const char* value, Settings* s, std::string* error) {
  const common_options::CodeChoice choice = common_options::hollerith_code(
      value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
  s->hollerith = choice.code;
  if (s->hollerith == nullptr) {
    *error = choice.error;
    return false;
  }
  return true;
}

}  // namespace

Parsed scan(int argc, char** argv, Settings* s, std::string* error) {
  // Made here, not kept: a kept table of pointers is an object the loader
  // writes, not a constant.
  const option long_options[] = {
      {"output", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, kForce},
      {"upper", no_argument, nullptr, kUpper},
      {"expand-tabs", no_argument, nullptr, kExpandTabs},
      {"packed", no_argument, nullptr, kPacked},
      {"fill-every-gap", no_argument, nullptr, kFillEveryGap},
      {"repeat", required_argument, nullptr, kRepeat},
      {"noise", required_argument, nullptr, kNoise},
      {"first-seq", required_argument, nullptr, kFirstSeq},
      {"clear-marker", required_argument, nullptr, kClearMarker},
      {"break-checksum", required_argument, nullptr, kBreakChecksum},
      {"sequence", required_argument, nullptr, kSequence},
      {"tail", required_argument, nullptr, kTail},
      {"no-end-mark", no_argument, nullptr, kNoEndMark},
      {"hollerith", optional_argument, nullptr, kHollerith},
      {"help", no_argument, nullptr, kHelpFlag},
      {"version", no_argument, nullptr, kVersionFlag},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // getopt's own messages do not follow our format
  optind = 0;  // a scan of its own, whatever was scanned before
  int index = -1;
  int c;
  // The first option given that means nothing for a Hollerith deck.
  std::string binary_only;
  while ((c = getopt_long(argc, argv, ":o:", long_options, &index)) != -1) {
    // The option's full name, for messages.
    std::string name = index >= 0 ? "--" + std::string(long_options[index].name) : "-o";
    index = -1;
    std::string_view value = optarg != nullptr ? optarg : "";
    std::int64_t n = 0;
    note_images_only(c, name, &binary_only);
    switch (c) {
      case 'o':
        if (value.empty()) {
          *error = name + ": needs a value";
          return Parsed::kBad;
        }
        s->output = value;
        break;
      case kForce:
        s->force = true;
        break;
      case kUpper:
        s->line.upper = true;
        break;
      case kExpandTabs:
        s->line.expand_tabs = true;
        break;
      case kPacked:
        s->packed = true;
        break;
      case kFillEveryGap:
        s->blanks = encoder::Blanks::kEveryRunAsFill;
        break;
      case kRepeat:
        if (!parse_number(value, 1, INT32_MAX, &n)) {
          *error = range_error(name, value, 1, INT32_MAX);
          return Parsed::kBad;
        }
        s->repeat = n;
        break;
      case kNoise:
        if (!parse_number(value, 1, UINT32_MAX, &n)) {
          *error = range_error(name, value, 1, UINT32_MAX);
          return Parsed::kBad;
        }
        s->noise = static_cast<std::uint32_t>(n);
        break;
      case kFirstSeq:
        if (!parse_number(value, 0, 255, &n)) {
          *error = range_error(name, value, 0, 255);
          return Parsed::kBad;
        }
        s->first_seq = static_cast<int>(n);
        break;
      case kClearMarker:
      case kBreakChecksum:
        if (!parse_number(value, 1, INT64_MAX, &n)) {
          *error = name + " " + iolayer::visible(value) + ": not a record number";
          return Parsed::kBad;
        }
        s->damage.push_back(
            {c == kClearMarker ? Damage::Kind::kClearMarker : Damage::Kind::kBreakChecksum, n, 0,
             name + " " + iolayer::visible(value)});
        break;
      case kSequence: {
        std::size_t eq = value.find('=');
        std::int64_t seq = 0;
        if (eq == std::string_view::npos || !parse_number(value.substr(0, eq), 1, INT64_MAX, &n) ||
            !parse_number(value.substr(eq + 1), 0, 255, &seq)) {
          *error = name + " " + iolayer::visible(value) +
                   ": not RECORD=NUMBER with a record number and a number from 0 to 255";
          return Parsed::kBad;
        }
        s->damage.push_back({Damage::Kind::kSequence, n, static_cast<int>(seq),
                             name + " " + iolayer::visible(value)});
        break;
      }
      case kTail:
        if (!parse_number(value, 1, df::kRecordBytes - 1, &n)) {
          *error = range_error(name, value, 1, df::kRecordBytes - 1);
          return Parsed::kBad;
        }
        s->tail = static_cast<int>(n);
        break;
      case kNoEndMark:
        s->end_mark = false;
        break;
      case kHollerith:
        if (!parse_code(optarg, s, error)) return Parsed::kBad;
        break;
      case kHelpFlag:
        return Parsed::kHelp;
      case kVersionFlag:
        return Parsed::kVersion;
      case ':':  // the option that lacks its value is the last argument taken
        *error = iolayer::visible(argv[optind - 1]) + ": needs a value";
        return Parsed::kBad;
      default:
        *error = refused_option(argv);
        return Parsed::kBad;
    }
  }
  if (!hollerith_alone(*s, binary_only, error)) return Parsed::kBad;
  if (optind < argc) s->text_file = argv[optind++];
  if (optind < argc) {
    *error = iolayer::visible(argv[optind]) + ": only one text file may be given";
    return Parsed::kBad;
  }
  return Parsed::kRun;
}

}  // namespace deckpunch

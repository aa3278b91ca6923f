/*
 * Turns the command line into a Settings value, or into a message that says why it cannot be read.
 * scan() walks the options one by one; each is matched to an id by the option table, and its case
 * either stores a setting or fills *error and ends the scan. Checks that depend on two options
 * together wait until the walk is over, because options may come in any order. Limits that depend
 * on the text, such as the number of records in the deck, are left to the punching code.
 */
#include "options.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/common_options.hpp"
#include "cli/option_scan.hpp"
#include "format/deck_format.hpp"
#include "iolayer/arguments.hpp"

namespace deckpunch {

namespace {

namespace df = deck_format;

// A whole decimal number from min to max; anything else is refused.
bool parse_number(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t* value) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading blank or plus sign and stops at the first character that is no
  // digit, so "12x" leaves ptr short of end and is refused. A number too big for 64 bits comes
  // back as an error in ec.
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // The test for '-' is there for "-0", which parses as 0 and would otherwise pass where min is 0.
  // *value is written only on success.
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

// The ids tie the option table to the switch in scan(). Their order matters: means_images_only()
// tests the run from kClearMarker to kNoEndMark as a range, so an id placed inside that run is
// refused with --hollerith.
enum LongOnly {
  kOutput = 1,
  kPacked,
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
  kFormat,
  kHelpFlag,
  kVersionFlag,
};

using option_scan::Takes;

// The second field is the one-letter form, 0 where the option has none.
constexpr option_scan::Option kOptions[] = {
    {"output", 'o', Takes::kValue, kOutput},
    {"force", 0, Takes::kNothing, kForce},
    {"upper", 0, Takes::kNothing, kUpper},
    {"expand-tabs", 0, Takes::kNothing, kExpandTabs},
    {"packed", 0, Takes::kNothing, kPacked},
    {"fill-every-gap", 0, Takes::kNothing, kFillEveryGap},
    {"repeat", 0, Takes::kValue, kRepeat},
    {"noise", 0, Takes::kValue, kNoise},
    {"first-seq", 0, Takes::kValue, kFirstSeq},
    {"clear-marker", 0, Takes::kValue, kClearMarker},
    {"break-checksum", 0, Takes::kValue, kBreakChecksum},
    {"sequence", 0, Takes::kValue, kSequence},
    {"tail", 0, Takes::kValue, kTail},
    {"no-end-mark", 0, Takes::kNothing, kNoEndMark},
    {"hollerith", 0, Takes::kOptionalValue, kHollerith},
    {"format", 0, Takes::kValue, kFormat},
    {"help", 'h', Takes::kNothing, kHelpFlag},
    {"version", 0, Takes::kNothing, kVersionFlag},
};

// The options that mean something for card images only, refused with
// --hollerith: those of the packed form, the blanks, the records' own
// columns and the damage.
bool means_images_only(int c) {
  // The range takes in kClearMarker, kBreakChecksum, kSequence, kTail and kNoEndMark.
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
  // Called after all options are read, so "--packed --hollerith" and "--hollerith --packed" are
  // refused alike.
  if (s.hollerith == nullptr || first.empty()) return true;
  *error = first + ": not with --hollerith";
  return false;
}

// --hollerith or --hollerith=CODE (`value` null for the first): the code,
// or the message every program gives for a name that is no code.
bool parse_code(const char* value, Settings* s, std::string* error) {
  const common_options::CodeChoice choice = common_options::hollerith_code(
      value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
  // A null code is what marks a deck of card images elsewhere, so a name that is no code must end
  // the run here and not go on as if the option were absent.
  s->hollerith = choice.code;
  if (s->hollerith == nullptr) {
    *error = choice.error;
    return false;
  }
  return true;
}

// --clear-marker N, --break-checksum N or --sequence N=S (`c`, named
// `name`): the damage it asks for.
bool parse_damage(int c, const std::string& name, std::string_view value, Settings* s,
                  std::string* error) {
  std::int64_t n = 0;
  if (c != kSequence) {
    // The upper limit is open because the deck's size is not known yet; damage_outside() compares
    // the number with it once the text has been checked.
    if (!parse_number(value, 1, INT64_MAX, &n)) {
      *error = name + " " + iolayer::visible(value) + ": not a record number";
      return false;
    }
    // The option is kept as the user gave it, so that a later message about a missing record can
    // name it.
    s->damage.push_back(
        {c == kClearMarker ? Damage::Kind::kClearMarker : Damage::Kind::kBreakChecksum, n, 0,
         name + " " + iolayer::visible(value)});
    return true;
  }
  const std::size_t eq = value.find('=');
  std::int64_t seq = 0;
  // The npos test has to come first: npos + 1 wraps to 0, so a plain "5" would be read as record 5
  // with number 5. The split is at the first '=', so "3=7=8" leaves "7=8" for the number and is
  // refused, as is "=7" with its empty record.
  if (eq == std::string_view::npos || !parse_number(value.substr(0, eq), 1, INT64_MAX, &n) ||
      !parse_number(value.substr(eq + 1), 0, 255, &seq)) {
    *error = name + " " + iolayer::visible(value) +
             ": not RECORD=NUMBER with a record number and a number from 0 to 255";
    return false;
  }
  // Entries stay in the order given, and DeckStream keeps that order within a record, so of two
  // --sequence options for one record the later one holds.
  s->damage.push_back(
      {Damage::Kind::kSequence, n, static_cast<int>(seq), name + " " + iolayer::visible(value)});
  return true;
}

// --format=LAYOUT: the layout the deck is written in.
bool parse_format(std::string_view value, Settings* s, std::string* error) {
  const auto layout = card_layout::layout_named(value);
  if (!layout) {
    *error = "option --format: no such layout: '" + iolayer::visible(value) + "' (" +
             card_layout::names_text() + ")";
    return false;
  }
  s->format = *layout;
  return true;
}

}  // namespace

// *s is not reset here: a repeated option overwrites the earlier value, while damage entries add
// up. After a refusal *s holds whatever was stored before it.
Parsed scan(int argc, char** argv, Settings* s, std::string* error) {
  option_scan::Scan scan(argc, argv, kOptions);
  // The first option given that means nothing for a Hollerith deck.
  std::string binary_only;
  for (option_scan::Scan::Found f = scan.next(); f.kind != option_scan::Scan::Kind::kEnd;
       f = scan.next()) {
    if (f.kind == option_scan::Scan::Kind::kRefused) {
      *error = f.refusal;
      return Parsed::kRefused;
    }
    const int c = f.id;
    const std::string& name = f.name;
    // A string_view must not be made from a null pointer, so a missing value becomes an empty one.
    std::string_view value = f.value != nullptr ? f.value : "";
    std::int64_t n = 0;
    note_images_only(c, name, &binary_only);
    switch (c) {
      case kOutput:
        // An empty name would be taken for standard output by main.cpp, so it is refused as a
        // missing value.
        if (value.empty()) {
          *error = option_scan::needs_value_text(name);
          return Parsed::kRefused;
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
        // The upper limit makes the narrowing to 32 bits below lossless.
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
      case kSequence:
        if (!parse_damage(c, name, value, s, error)) return Parsed::kBad;
        break;
      case kTail:
        // The tail stays shorter than a record, and 0 is refused.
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
        // Passes f.value and not value, since only the pointer tells a bare --hollerith (null)
        // from one with an empty code.
        if (!parse_code(f.value, s, error)) return Parsed::kBad;
        break;
      case kFormat:
        if (!parse_format(value, s, error)) return Parsed::kBad;
        break;
      case kHelpFlag:
        // Help and version end the scan at once: a bad option before them is still reported, one
        // after them is not looked at.
        return Parsed::kHelp;
      case kVersionFlag:
        return Parsed::kVersion;
    }
  }
  if (!hollerith_alone(*s, binary_only, error)) return Parsed::kBad;
  // A record cut short is no card of another layout.
  if (s->tail != 0 && s->format != card_layout::Layout::kBin) {
    *error = "--tail: only with --format=bin";
    return Parsed::kBad;
  }
  const std::vector<std::string> files = scan.operands();
  // With no operand text_file keeps its value; an empty one means standard input to main.cpp.
  if (!files.empty()) s->text_file = files[0];
  if (files.size() > 1) {
    *error = iolayer::visible(files[1]) + ": only one text file may be given";
    return Parsed::kBad;
  }
  return Parsed::kRun;
}

}  // namespace deckpunch

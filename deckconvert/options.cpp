/*
 * Turns the argument vector into a Settings value in two stages. The loop in scan takes one option
 * at a time, checks its value by itself, stores it and stops at the first one it must refuse. Once
 * the operands are known, settled judges the combination, so its rules do not depend on the order
 * of the options. Failures come back as false with the text in *error, and a help or version
 * request returns before the second stage.
 */
#include "options.hpp"

#include <string_view>

#include "cli/common_options.hpp"
#include "cli/option_scan.hpp"
#include "iolayer/arguments.hpp"

namespace deckconvert {

namespace {

// Each id ties a row of kOptions to its case in scan. A new option needs both: an id without a
// case reaches default and is ignored without a message.
enum Id {
  kFrom = 1,
  kFormat,
  kTo,
  kOutput,
  kHollerith,
  kCode,
  kForce,
  kIdentify,
  kSort,
  kRenumber,
  kCards,
  kHelpFlag,
  kVersionFlag
};

std::string layouts_text(bool with_auto) {
  return card_layout::names_text(with_auto ? "auto" : "");
}

// The layout of -f, --format or -t (`option`, as given): one of the names,
// or auto for the layout read.
bool parse_layout(const char* value, const std::string& option, bool from,
                  std::optional<card_layout::Layout>* layout, std::string* error) {
  const std::string_view name(value);
  // auto is stored as an empty optional, which also undoes an earlier choice: `-f cbn -f auto`
  // leaves s->from empty. With -t the word gets no such treatment and goes to layout_named.
  if (from && name == "auto") {
    layout->reset();
    return true;
  }
  if (const auto l = card_layout::layout_named(name)) {
    *layout = *l;
    return true;
  }
  // -f and -t as the letter, whichever form was typed (--from, --to).
  const std::string shown = option == "--format" ? option : from ? "-f" : "-t";
  *error = "option " + shown + ": no such layout: '" + iolayer::visible(name) + "' (" +
           layouts_text(from) + ")";
  return false;
}

// --sort[=FROM-TO] or --renumber[=FROM-TO[,START[,STEP]]] (`option`, as
// given), into *plan.
bool parse_order(bool sort, const char* value, const std::string& option, card_order::Plan* plan,
                 std::string* error) {
  // Without a value the default-constructed field is stored, so plan->sort is set either way and
  // settled can see that the option was given.
  if (sort) {
    encoder::Field field;
    // The parser leaves its reason in *error, and the option's name is then put in front of it in
    // place.
    if (value != nullptr && !encoder::parse_field(value, &field, error)) {
      *error = "option " + option + ": " + *error;
      return false;
    }
    plan->sort = field;
    return true;
  }
  encoder::Renumbering renumbering;
  if (value != nullptr && !encoder::parse_renumbering(value, &renumbering, error)) {
    *error = "option " + option + ": " + *error;
    return false;
  }
  plan->renumber = renumbering;
  return true;
}

// What the options read together allow: false, with *error, for
// --identify with an option of a conversion or without a file, a
// conversion with no layout to write or no file, --force without -o.
// `cards`: --cards was given.
bool settled(const Settings& s, bool cards, std::string* error) {
  if (s.identify) {
    // One option is named even when several clash, --cards before --sort before --renumber:
    // `--identify --renumber --sort` reports --sort.
    if (cards || s.order.any()) {
      *error = std::string(cards          ? "--cards"
                           : s.order.sort ? "--sort"
                                          : "--renumber") +
               ": not with --identify";
      return false;
    }
    if (s.files.empty()) *error = "--identify: no file named";
    return !s.files.empty();
  }
  // Tested after the --identify branch has returned, because identifying writes no layout and
  // needs no -t.
  if (!s.to) {
    *error = "no layout to write: -t LAYOUT (" + layouts_text(false) + ")";
    return false;
  }
  if (s.files.empty()) {
    *error = "no file named";
    return false;
  }
  // Only an empty name counts as no -o, so `--force -o -` passes.
  if (s.force && s.output.empty()) {
    *error = "--force: only with -o";
    return false;
  }
  return true;
}

}  // namespace

bool scan(int argc, char** argv, Settings* s, std::string* error) {
  using option_scan::Takes;
  constexpr option_scan::Option kOptions[] = {
      {"from", 'f', Takes::kValue, kFrom},
      {"format", 0, Takes::kValue, kFormat},
      {"to", 't', Takes::kValue, kTo},
      {"output", 'o', Takes::kValue, kOutput},
      {"hollerith", 0, Takes::kOptionalValue, kHollerith},
      {"code", 0, Takes::kValue, kCode},
      {"force", 0, Takes::kNothing, kForce},
      {"identify", 0, Takes::kNothing, kIdentify},
      {"sort", 0, Takes::kOptionalValue, kSort},
      {"renumber", 0, Takes::kOptionalValue, kRenumber},
      {"cards", 0, Takes::kValue, kCards},
      {"help", 'h', Takes::kNothing, kHelpFlag},
      {"version", 0, Takes::kNothing, kVersionFlag},
  };
  option_scan::Scan scan(argc, argv, kOptions);
  *s = Settings{};
  bool cards = false;
  for (option_scan::Scan::Found f = scan.next(); f.kind != option_scan::Scan::Kind::kEnd;
       f = scan.next()) {
    if (f.kind == option_scan::Scan::Kind::kRefused) {
      *error = f.refusal;
      s->refused = true;
      return false;
    }
    switch (f.id) {
      case kFrom:
      case kFormat:
      case kTo:
        // -f and --format both fill s->from, so the last one given wins.
        if (!parse_layout(f.value, f.name, f.id != kTo, f.id == kTo ? &s->to : &s->from, error)) {
          return false;
        }
        break;
      case kOutput:
        // An empty name is no file; standard output is "-" or no -o.
        if (*f.value == '\0') {
          *error = option_scan::needs_value_text(f.name);
          s->refused = true;
          return false;
        }
        s->output = f.value;
        break;
      case kHollerith:
      case kCode: {
        // --hollerith may come without a value; the null pointer must become nullopt, since a
        // string_view cannot be built from null.
        const common_options::CodeChoice choice = common_options::hollerith_code(
            f.value != nullptr ? std::optional<std::string_view>(f.value) : std::nullopt);
        // The shared text is cut at its first colon, and the rest, colon included, follows the
        // name typed. That text must hold a colon, or substr would throw on npos.
        if (choice.code == nullptr) {
          // The message every program gives, under this option's name.
          *error = "option " + f.name + choice.error.substr(choice.error.find(':'));
          return false;
        }
        s->code = choice.code;
        break;
      }
      case kForce:
        s->force = true;
        break;
      case kIdentify:
        s->identify = true;
        break;
      case kSort:
      case kRenumber:
        if (!parse_order(f.id == kSort, f.value, f.name, &s->order, error)) return false;
        break;
      case kCards: {
        std::string why;
        if (!card_ranges::Ranges::parse(f.value, &s->cards, &why)) {
          *error = "option --cards: " + why;
          return false;
        }
        cards = true;
        break;
      }
      // Returns before settled, so `--help` alone is not refused for a missing layout or file.
      // Options after it are not read.
      case kHelpFlag:
        s->help = true;
        return true;
      case kVersionFlag:
        s->version = true;
        return true;
      default:
        break;
    }
  }
  s->files = scan.operands();
  return settled(*s, cards, error);
}

}  // namespace deckconvert

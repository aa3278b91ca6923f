/*
 * Runs getopt_long over a table of Option entries and words the refusals itself. The constructor
 * turns the table into a letter string and a long-option array, next() maps each returned code
 * back to its entry, and operands() collects what remains after the last option. The position is
 * kept in getopt's global optind, so two scans must not be interleaved. spelled_out() needs no
 * scan: it completes an abbreviated long option in a single argument from the same kind of table.
 */
#include "cli/option_scan.hpp"

#include "iolayer/arguments.hpp"

namespace option_scan {

namespace {

// getopt_long hands back this plus the table's index for a long option, so
// that a long option is told from its letter.
constexpr int kLongBase = 1000;

std::string quoted(std::string_view text) {
  return "'" + iolayer::visible(text) + "'";
}

}  // namespace

std::string try_help(std::string_view program) {
  return "Try '" + std::string(program) + " --help' for more information.\n";
}

std::string unknown_text(std::string_view argument) {
  return "unknown option " + quoted(argument);
}

std::string needs_value_text(std::string_view name) {
  return "option " + quoted(name) + " needs a value";
}

// An exact name is returned alone even when longer names begin with it: given "form", an option
// "form" wins over "format". With with_value set, options that take no value are left out.
std::vector<const Option*> matching(std::span<const Option> options, std::string_view given,
                                    bool with_value) {
  std::vector<const Option*> found;
  for (const Option& o : options) {
    if (o.name.empty() || (with_value && o.takes == Takes::kNothing)) continue;
    if (o.name == given) return {&o};
    if (o.name.starts_with(given)) found.push_back(&o);
  }
  return found;
}

std::string ambiguous_text(std::string_view typed, std::span<const Option* const> candidates) {
  std::string text = "ambiguous option " + quoted(typed) + " (could be ";
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    // Three candidates a, b and c read "--a, --b or --c": the last separator is " or ", those
    // before it are commas.
    if (k > 0) text += k + 1 == candidates.size() ? " or " : ", ";
    text += "--" + std::string(candidates[k]->name);
  }
  return text + ")";
}

std::string spelled_out(std::string_view whole, std::span<const Option> options,
                        std::string* error) {
  if (whole == "-h") return "--help";
  if (!whole.starts_with("--") || whole.size() == 2) return std::string(whole);
  const std::size_t equals = whole.find('=');
  const bool valued = equals != std::string_view::npos;
  const std::string_view given = whole.substr(2, valued ? equals - 2 : std::string_view::npos);
  // An argument such as "--=x" has no name, and an empty prefix would match every long option.
  if (given.empty()) return std::string(whole);
  std::vector<const Option*> found;
  for (const Option& o : options) {
    if (o.name.empty()) continue;
    // With an equals sign, options that take no value drop out; without one, options that require
    // a value do. An abbreviation can therefore be unique here although more names begin with it.
    if (valued ? o.takes == Takes::kNothing : o.takes == Takes::kValue) continue;
    if (o.name == given) return std::string(whole);
    if (o.name.starts_with(given)) found.push_back(&o);
  }
  // *error is written in this case alone; an argument with no match is handed back as it stands.
  if (found.size() > 1) {
    *error = ambiguous_text(whole.substr(0, valued ? equals : whole.size()), found);
    return std::string(whole);
  }
  if (found.empty()) return std::string(whole);
  // For "--hol=029" the equals sign is at 5, so the prefix is "hol"; if only "hollerith" matches,
  // the result is "--hollerith=029".
  return "--" + std::string(found[0]->name) + std::string(valued ? whole.substr(equals) : "");
}

Scan::Scan(int argc, char** argv, std::span<const Option> options)
    : argc_(argc), argv_(argv), options_(options) {
  letters_ = ":";  // a missing value is told from an unknown option
  for (std::size_t k = 0; k < options.size(); ++k) {
    const Option& o = options[k];
    const int has = o.takes == Takes::kNothing ? no_argument
                    : o.takes == Takes::kValue ? required_argument
                                               : optional_argument;
    if (!o.name.empty()) {
      // getopt_long reads the name as a C string through this pointer, so it must end in a null
      // character and stay alive as long as the scan.
      long_.push_back({o.name.data(), has, nullptr, kLongBase + static_cast<int>(k)});
    }
    if (o.letter != 0) {
      letters_ += o.letter;
      if (o.takes == Takes::kValue) letters_ += ':';
      if (o.takes == Takes::kOptionalValue) letters_ += "::";
    }
  }
  // getopt_long finds the end of the array by this all-zero entry.
  long_.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;  // getopt's own messages do not follow the programs' form
  optind = 0;  // a scan of its own, whatever was scanned before
}

const Option* Scan::by_letter(int letter) const {
  for (const Option& o : options_) {
    if (o.letter != 0 && o.letter == letter) return &o;
  }
  return nullptr;
}

// Code 1002 gives entry 2 of the table. Letters and 0 lie below the base and give nullptr, which
// next() uses to tell them from long options.
const Option* Scan::by_id(int code) const {
  if (code >= kLongBase && code - kLongBase < static_cast<int>(options_.size())) {
    return &options_[static_cast<std::size_t>(code - kLongBase)];
  }
  return nullptr;
}

Scan::Found Scan::next() {
  Found found;
  const int c = getopt_long(argc_, argv_, letters_.c_str(), long_.data(), nullptr);
  if (c == -1) return found;
  if (const Option* o = by_id(c)) {
    found.kind = Kind::kOption;
    found.id = o->id;
    found.value = optarg;
    found.name = "--" + std::string(o->name);
    return found;
  }
  if (c != '?' && c != ':') {
    // Letters returned here come from letters_, built from this same table, so the lookup finds
    // its entry.
    const Option* o = by_letter(c);
    found.kind = Kind::kOption;
    found.id = o->id;
    found.value = optarg;
    found.name = std::string("-") + static_cast<char>(c);
    return found;
  }
  found.kind = Kind::kRefused;
  // optopt: the option that lacks its value or was given one it does not
  // take, or an unknown letter; 0 for an unknown or ambiguous long option,
  // which the last argument taken is.
  const Option* named = by_id(optopt);
  const std::string name = named != nullptr ? "--" + std::string(named->name)
                                            : std::string("-") + static_cast<char>(optopt);
  if (c == ':') {
    found.refusal = needs_value_text(name);
  } else if (named != nullptr) {
    found.refusal = "option " + quoted(name) + " takes no value";
  } else if (optopt != 0) {
    found.refusal = unknown_text(name);
  } else {
    const std::string_view typed = argv_[optind - 1];
    // Without an equals sign the length is npos - 2, which substr cuts to the rest of the
    // argument.
    const std::string_view given = typed.substr(2, typed.find('=') - 2);
    const std::vector<const Option*> candidates = matching(options_, given, false);
    found.refusal = candidates.size() > 1
                        ? ambiguous_text(typed.substr(0, typed.find('=')), candidates)
                        : unknown_text(typed);
  }
  return found;
}

// Call this only after next() has met the end: GNU getopt_long may reorder argv in place, moving
// operands behind the options, and optind marks the first operand only then.
std::vector<std::string> Scan::operands() const {
  std::vector<std::string> rest;
  for (int k = optind; k < argc_; ++k) rest.emplace_back(argv_[k]);
  return rest;
}

}  // namespace option_scan

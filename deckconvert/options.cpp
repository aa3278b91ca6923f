#include "options.hpp"

#include <getopt.h>

#include <string_view>

#include "cli/common_options.hpp"
#include "iolayer/arguments.hpp"

namespace deckconvert {

namespace {

enum LongOnly { kCode = 256, kForce, kIdentify, kHelpFlag, kVersionFlag };

std::string layouts_text(bool with_auto) {
  return with_auto ? "bin, cbn, ebcdic, text or auto" : "bin, cbn, ebcdic or text";
}

// The layout of -f or -t: one of the names, or auto for -f.
bool parse_layout(const char* value, bool from, std::optional<card_layout::Layout>* layout,
                  std::string* error) {
  const std::string_view name(value);
  if (from && name == "auto") {
    layout->reset();
    return true;
  }
  if (const auto l = card_layout::layout_named(name)) {
    *layout = *l;
    return true;
  }
  *error = std::string(from ? "option -f" : "option -t") + ": no such layout: '" +
           iolayer::visible(name) + "' (" + layouts_text(from) + ")";
  return false;
}

}  // namespace

bool scan(int argc, char** argv, Settings* s, std::string* error) {
  const option long_options[] = {
      {"from", required_argument, nullptr, 'f'},
      {"to", required_argument, nullptr, 't'},
      {"output", required_argument, nullptr, 'o'},
      {"code", required_argument, nullptr, kCode},
      {"force", no_argument, nullptr, kForce},
      {"identify", no_argument, nullptr, kIdentify},
      {"help", no_argument, nullptr, kHelpFlag},
      {"version", no_argument, nullptr, kVersionFlag},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // getopt's own messages do not follow our format
  optind = 0;  // a scan of its own, whatever was scanned before
  int c = 0;
  int index = -1;
  while ((c = getopt_long(argc, argv, ":f:t:o:", long_options, &index)) != -1) {
    const bool long_form = index >= 0;  // --output rather than -o, for the message
    index = -1;
    switch (c) {
      case 'f':
        if (!parse_layout(optarg, true, &s->from, error)) return false;
        break;
      case 't':
        if (!parse_layout(optarg, false, &s->to, error)) return false;
        break;
      case 'o':
        // An empty name is no file; standard output is "-" or no -o.
        if (*optarg == '\0') {
          *error = std::string(long_form ? "--output" : "-o") + ": needs a value";
          return false;
        }
        s->output = optarg;
        break;
      case kCode: {
        const common_options::CodeChoice choice = common_options::hollerith_code(optarg);
        if (choice.code == nullptr) {
          // The message every program gives, under this option's name.
          *error = "option --code" + choice.error.substr(choice.error.find(':'));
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
      case kHelpFlag:
        s->help = true;
        return true;
      case kVersionFlag:
        s->version = true;
        return true;
      case ':':
        *error = iolayer::visible(argv[optind - 1]) + ": a value is missing";
        return false;
      default:
        *error = (optopt > 0 && optopt < 256
                      ? "-" + iolayer::visible(std::string(1, static_cast<char>(optopt)))
                      : iolayer::visible(argv[optind - 1])) +
                 ": not an option (deckconvert --help lists them)";
        return false;
    }
  }
  for (int i = optind; i < argc; ++i) s->files.emplace_back(argv[i]);
  if (s->identify) {
    if (s->files.empty()) *error = "--identify: no file named";
    return !s->files.empty();
  }
  if (!s->to) {
    *error = "no layout to write: -t LAYOUT (" + layouts_text(false) + ")";
    return false;
  }
  if (s->files.size() != 1) {
    *error = s->files.empty() ? "no file named" : "only one file may be converted at a time";
    return false;
  }
  if (s->force && s->output.empty()) {
    *error = "--force: only with -o";
    return false;
  }
  return true;
}

}  // namespace deckconvert

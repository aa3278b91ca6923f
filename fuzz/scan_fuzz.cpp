// Both programs' command-line scans on any argument list.
//
// Input: the arguments after the program name, each ended by a NUL byte (a
// last one without it counts too).
#include <string>
#include <vector>

#include "deckaudit/options.hpp"
#include "deckprint/options.hpp"
#include "fuzz_support.hpp"

namespace fuzz {

int scan_harness(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"program"};
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    args.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  auto is_argument = [&](const std::string& name) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i].starts_with(name) &&
          args[i].find_first_not_of(' ', name.size()) == std::string::npos) {
        return true;
      }
    }
    return false;
  };

  // --help or --version as the first argument is asked of both programs.
  const bool first_asks = args.size() > 1 && (args[1] == "--help" || args[1] == "--version");

  deckaudit::Options audit;
  const std::optional<std::string> audit_error = deckaudit::scan(argc, argv.data(), &audit);
  const bool named = !audit_error;
  const bool audit_asked = audit.request != deckaudit::Request::kRun;
  check(!first_asks || audit_asked, "deckaudit's scan missed --help or --version");
  check(!audit_asked || audit.file.empty(), "deckaudit's scan took a name and a request");
  check(named == (audit_asked || !audit.file.empty()) ||
            (audit_error && audit_error->starts_with("option --hollerith: ")),
        "deckaudit's scan answer disagrees with its name");
  check(audit.file.empty() || audit.file.back() != ' ', "deckaudit's name keeps a trailing blank");
  check(audit.file.empty() || is_argument(audit.file), "deckaudit's name is no argument");

  deckprint::Options print;
  const std::optional<std::string> error = deckprint::scan(argc, argv.data(), &print);
  if (error) {
    // One line on standard error, whatever the arguments hold.
    check(!error->empty(), "deckprint's error is empty");
    for (char c : *error)
      check(static_cast<unsigned char>(c) >= 32, "deckprint's error holds a control character");
  } else if (print.request != deckprint::Request::kRun) {
    check(print.FILE.empty(), "deckprint's scan took a name and a request");
  } else {
    check(!first_asks, "deckprint's scan missed --help or --version");
    check(print.REC1 >= 1 && print.COL1 >= 1, "deckprint's scan let a value below 1 through");
    check(print.FILE.empty() || print.FILE.back() != ' ',
          "deckprint's name keeps a trailing blank");
    check(print.FILE.empty() || is_argument(print.FILE), "deckprint's name is no argument");
  }

  // -k is recognised exactly as -d is: with the letters of every argument
  // that begins "-d" or "-k" swapped, the scan swaps the two options and
  // takes the same name, itself swapped.
  auto swapped = [](std::string arg) {
    if (arg.size() >= 2 && arg[0] == '-' && (arg[1] == 'd' || arg[1] == 'k'))
      arg[1] = arg[1] == 'd' ? 'k' : 'd';
    return arg;
  };
  std::vector<std::string> other;
  other.reserve(args.size());
  for (const std::string& a : args) other.push_back(swapped(a));
  std::vector<const char*> other_argv;
  other_argv.reserve(other.size() + 1);
  for (const std::string& a : other) other_argv.push_back(a.c_str());
  other_argv.push_back(nullptr);
  deckprint::Options swap;
  const std::optional<std::string> swap_error = deckprint::scan(argc, other_argv.data(), &swap);
  // Except with --hollerith, which refuses -k and takes -d.
  const auto refuses_keep = [](const std::optional<std::string>& e) {
    return e && *e == "option -k: not with --hollerith";
  };
  check(error.has_value() == swap_error.has_value() || refuses_keep(error) ||
            refuses_keep(swap_error),
        "-k and -d scanned apart: refused");
  if (!error) {
    check(swap.DUMP == print.KEEP && swap.KEEP == print.DUMP, "-k and -d scanned apart");
    check(swap.request == print.request && swap.REC1 == print.REC1 && swap.COL1 == print.COL1 &&
              swap.DOUNPACK == print.DOUNPACK && swap.FILE == swapped(print.FILE),
          "-k and -d scanned apart: other settings");
  }
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::scan_harness)

// The options every program of the suite reads alike, and the one rule for
// their exit status.
//
// --help and --version are recognised only as whole arguments ("--help "
// with a blank after it is a file name); --hollerith names the default card
// code, --hollerith=CODE one of card_code::kNames, and a name that is no code
// gets the same message in every program. Callers may rely on: nothing here
// writes or exits; each function hands back what it found.
#ifndef DECK_COMMON_OPTIONS_HPP
#define DECK_COMMON_OPTIONS_HPP

#include <optional>
#include <string>
#include <string_view>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/layout_source.hpp"
#include "iolayer/writer.hpp"

namespace common_options {

// Exit statuses, as cmp and grep use them: 0 nothing to say, 1 the program
// found what it looks for (damage, a difference, a character a code lacks),
// 2 trouble (a bad command line, a file that cannot be read, a write error).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFound = 1;
inline constexpr int kExitTrouble = 2;

// The exit status of a run: trouble wins over a finding.
constexpr int exit_status(bool trouble, bool found) {
  return trouble ? kExitTrouble : found ? kExitFound : kExitSuccess;
}

// What a command line asks for: the program's job, or a text about it.
enum class Request { kRun, kHelp, kVersion };

// kHelp or kVersion when `whole` (one argument, as given) is exactly
// "--help" or "--version", else kRun.
Request request_of(std::string_view whole);

// The card code that --hollerith names: the default when `name` is absent
// (the option alone), else the code of that name; or, for a name that is
// no code, the message "option --hollerith: no such card code: 'NAME' (029,
// 026f or 026c)" with NAME shown by iolayer::visible.
struct CodeChoice {
  const card_code::CardCode* code = nullptr;
  std::string error;  // empty when `code` is set
};
CodeChoice hollerith_code(std::optional<std::string_view> name);

// Whether `whole` (one argument, as given) is "--hollerith" or
// "--hollerith=CODE"; when it is, *choice receives its code or message.
bool hollerith_option(std::string_view whole, CodeChoice* choice);

// The card layout that --format=LAYOUT names (layout_source.hpp).
using FormatChoice = layout_source::FormatChoice;

// Whether `whole` (one argument, as given) is "--format=LAYOUT"; when it
// is, *choice receives its layout, or the message "option --format: no such
// layout: 'NAME' (bin, cbn, ebcdic, text or auto)".
bool format_option(std::string_view whole, FormatChoice* choice);

// The one report of a failed write of standard output, in every program:
// "write error: REASON".
std::string write_error(int code);

// Writes the text of --help (`help`) or --version ("PROGRAM VERSION") on
// `out` and flushes it. Returns the exit status: 0, or 2 after a report of
// the write error on standard error.
int tell(iolayer::Writer& out, std::string_view program, Request request, std::string_view help,
         std::string_view version);

}  // namespace common_options

#endif  // DECK_COMMON_OPTIONS_HPP

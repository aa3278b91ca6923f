// deckaudit's command line: the audit it asks for, or why it cannot be
// read.
//
// scan() hands back a value; only main.cpp writes messages and chooses the
// exit status.
#ifndef DECK_DECKAUDIT_OPTIONS_HPP
#define DECK_DECKAUDIT_OPTIONS_HPP

#include <optional>
#include <string>
#include <vector>

#include "cli/common_options.hpp"
#include "read/audit_run.hpp"

namespace deckaudit {

// What the command line asks for: an audit (kRun), or a text about the
// program (--help or --version where an option may stand).
using common_options::Request;

// The audit's options (audit_run::run audits `file`) and what only the
// program reads.
struct Options : audit_run::Options {
  Request request = Request::kRun;
  // The scan's message is about a long option that names several: "Try
  // ... --help" follows it.
  bool refused = false;
  // The deck files named after `file`, each without trailing blanks: the
  // program audits them in turn.
  std::vector<std::string> more_files;
};

// Reads the options and the deck file names from argv: the first argument
// that is no option and every argument after it. Returns an error message
// (without the program name) when no name is left (no argument after the
// options, or an empty or blank first one), or for a card code that does
// not exist, a --sequence field that is none or --sequence without
// --hollerith, or a long option shortened so that it begins several names
// (options->refused). Where an option may stand, an argument that is "-h",
// "--help" or "--version" (a long option may be shortened to a unique
// beginning: --he, --vers, --holl, --form=cbn) ends the scan with
// options->request set and no error.
std::optional<std::string> scan(int argc, const char* const* argv, Options* options);

}  // namespace deckaudit

#endif  // DECK_DECKAUDIT_OPTIONS_HPP

// deckpunch's command line: the settings of a run, or why it cannot be read.
//
// scan() hands back a value; only main.cpp writes messages and chooses the
// exit status.
#ifndef DECK_DECKPUNCH_OPTIONS_HPP
#define DECK_DECKPUNCH_OPTIONS_HPP

#include <string>

#include "punch.hpp"

namespace deckpunch {

// kRefused: an option that cannot be read (unknown, ambiguous, a value
// missing or not taken), which "Try ... --help" follows.
enum class Parsed { kRun, kHelp, kVersion, kBad, kRefused };

// Reads `deckpunch [options] [text-file]` (getopt_long: options before or
// after the text file, long ones shortened to a unique beginning, "--"
// ending them) into *s. kHelp or kVersion at --help or --version; kBad with
// *error, the message without the program's name, for an unknown option, a
// value that is missing, out of range or not taken, an option that means
// nothing with --hollerith, an unknown card code or more than one text
// file. It may be called again for another command line.
Parsed scan(int argc, char** argv, Settings* s, std::string* error);

}  // namespace deckpunch

#endif  // DECK_DECKPUNCH_OPTIONS_HPP

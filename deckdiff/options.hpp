// deckdiff's command line: what it asks for, or why it cannot be read.
//
// scan() hands back a value; only main.cpp writes messages and chooses the
// exit status.
#ifndef DECK_DECKDIFF_OPTIONS_HPP
#define DECK_DECKDIFF_OPTIONS_HPP

#include <optional>
#include <string>

#include "cli/common_options.hpp"
#include "diff/comparison.hpp"

namespace deckdiff {

using common_options::Request;

struct Command {
  Request request = Request::kRun;
  comparison::Options options;
  // --format: the card files' layout (bin, the deck format, when absent).
  common_options::FormatChoice format;
};

// Reads `deckdiff [-q] [-U N] [--hollerith[=CODE] | --listing]
// [--format=LAYOUT] DECK1 DECK2`.
// Options come before the decks ("--" ends them); -U takes its number in the
// same argument (-U5) or the next. Returns the message (without the program
// name) for an unknown option, -U without a number or with a negative one,
// an unknown card code or layout, --hollerith with --listing, or other than
// two decks.
// An argument that is exactly "--help" or "--version" where an option may
// stand ends the scan with `request` set.
std::optional<std::string> scan(int argc, const char* const* argv, Command* command);

}  // namespace deckdiff

#endif  // DECK_DECKDIFF_OPTIONS_HPP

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

// --color: when the output is coloured (kAuto: only on a terminal).
enum class Color { kNever, kAlways, kAuto };

struct Command {
  Request request = Request::kRun;
  bool refused = false;  // an option that cannot be read: "Try ... --help" follows
  Color color = Color::kNever;
  comparison::Options options;
  // --format: the card files' layout (bin, the deck format, when absent).
  common_options::FormatChoice format;
};

// Reads `deckdiff [-q] [-u | -U N | --unified[=N]] [--color[=WHEN]]
// [--hollerith[=CODE] | --listing] [--format=LAYOUT] DECK1 DECK2` in
// option_scan.hpp's grammar. Returns the message (without the program name)
// for an option that cannot be read (command->refused), a context that is no
// number or a negative one, an unknown WHEN, card code or layout,
// --hollerith with --listing, or other than two decks. --help (-h) or
// --version ends the scan with `request` set. argv may be permuted.
std::optional<std::string> scan(int argc, char** argv, Command* command);

}  // namespace deckdiff

#endif  // DECK_DECKDIFF_OPTIONS_HPP

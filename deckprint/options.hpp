// deckprint's command line: the listing it asks for, or why it cannot be
// read.
//
// scan() hands back a value; only main.cpp writes messages and chooses the
// exit status.
#ifndef DECK_DECKPRINT_OPTIONS_HPP
#define DECK_DECKPRINT_OPTIONS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common_options.hpp"
#include "read/listing.hpp"

namespace deckprint {

// What the command line asks for: a listing (kRun), or a text about the
// program (--help or --version where an option may stand).
using common_options::Request;

// The listing's options (listing::run lists FILE) and what only the
// program reads.
struct Options : listing::Options {
  Request request = Request::kRun;
  // The scan's message is about a long option that names several: "Try
  // ... --help" follows it.
  bool refused = false;
  // The deck files named after FILE, each without trailing blanks: the
  // program lists them in turn.
  std::vector<std::string> more_files;
  // --threads=N: the images decoded on N threads; 0: the default (the cores
  // the program may use, at most 8); 1: one image after another.
  std::int32_t threads = 0;
};

// Reads the options and the file names from argv: the first argument that
// is no option (or the one after "-") and every argument after it. Returns
// an error message (without the program name) for an option value that is
// missing, not a number, too large, or out of range (--threads=N: N from 1
// to 64), for a card code that
// does not exist, and for -c, -k or -u together with --hollerith; nothing
// else is refused but a long option shortened so that it begins several
// names (options->refused). Where an option may stand, an argument that is
// "-h", "--help" or "--version" (a long option may be shortened to a unique
// beginning: --he, --vers, --holl, --form=cbn) ends the scan with
// options->request set; the option values before it go unchecked.
std::optional<std::string> scan(int argc, const char* const* argv, Options* options);

}  // namespace deckprint

#endif  // DECK_DECKPRINT_OPTIONS_HPP

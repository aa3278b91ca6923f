// deckconvert's command line: what a run converts or identifies, or why the
// command line cannot be read.
//
// scan() hands back a value; only main.cpp writes messages and chooses the
// exit status.
#ifndef DECK_DECKCONVERT_OPTIONS_HPP
#define DECK_DECKCONVERT_OPTIONS_HPP

#include <optional>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/card_order.hpp"

namespace deckconvert {

struct Settings {
  std::optional<card_layout::Layout> from;  // none: identify
  std::optional<card_layout::Layout> to;
  const card_code::CardCode* code = &card_code::default_code();
  // --sort and --renumber: the stage the cards go through.
  card_order::Plan order;
  std::string output;
  bool force = false;
  bool identify = false;
  bool help = false;
  bool version = false;
  bool refused = false;  // an option that cannot be read: "Try ... --help" follows
  std::vector<std::string> files;
};

// Reads `deckconvert [-f LAYOUT] -t LAYOUT [--hollerith=CODE]
// [--sort[=FROM-TO]] [--renumber[=FROM-TO[,START[,STEP]]]] [-o OUT
// [--force]] FILE` or `deckconvert --identify FILE...` (option_scan.hpp's
// grammar; --format is -f, --code is --hollerith) into *s. --help or --version ends the scan with
// s->help or s->version set. False, with *error the message without the program's name, for an
// option that cannot be read (s->refused), an unknown layout or card code, a value that is missing,
// no layout to write, other than one file to convert, --identify without a file, --force without
// -o, a field that is none, or --sort or --renumber with --identify. It may be called again for
// another command line.
bool scan(int argc, char** argv, Settings* s, std::string* error);

}  // namespace deckconvert

#endif  // DECK_DECKCONVERT_OPTIONS_HPP

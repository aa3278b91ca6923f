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
#include "cardfile/card_ranges.hpp"

namespace deckconvert {

struct Settings {
  std::optional<card_layout::Layout> from;  // none: identify
  std::optional<card_layout::Layout> to;
  const card_code::CardCode* code = &card_code::default_code();
  // --sort and --renumber: the stage the cards go through.
  card_order::Plan order;
  card_ranges::Ranges cards;  // --cards: the cards kept, all when empty
  std::string output;
  bool force = false;
  bool identify = false;
  bool help = false;
  bool version = false;
  bool refused = false;  // an option that cannot be read: "Try ... --help" follows
  std::vector<std::string> files;
};

// Reads `deckconvert [-f LAYOUT] -t LAYOUT [--hollerith=CODE] [--cards=RANGE]
// [--sort[=FROM-TO]] [--renumber[=FROM-TO[,START[,STEP]]]] [-o OUT
// [--force]] FILE...` or `deckconvert --identify FILE...` (option_scan.hpp's
// grammar; --format is -f, --code is --hollerith) into *s. --help or
// --version ends the scan with s->help or s->version set. False, with
// *error the message without the program's name, for an option that cannot
// be read (s->refused), an unknown layout or card code, a range or a field
// that is none, a value that is missing, no layout to write, no file,
// --identify with --cards, --sort or --renumber, or --force without -o. It
// may be called again for another command line.
bool scan(int argc, char** argv, Settings* s, std::string* error);

}  // namespace deckconvert

#endif  // DECK_DECKCONVERT_OPTIONS_HPP

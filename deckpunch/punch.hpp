// deckpunch's text and deck: what the program makes of a text, callable
// in-process.
//
// A text becomes a deck one line per card image. prepare_line() makes a line
// into the image to store and refuses a line the deck cannot hold; it changes
// a line only as asked (--upper, --expand-tabs), never on its own. punch()
// does the whole run over a TextSource (iolayer/text_source.hpp): a first
// pass checks every line (and counts the codes when damage options need the
// deck's size), a second encodes the lines and streams the records through
// the caller's writer.
// Nothing is written before the first pass has accepted the whole text,
// unless the caller can take the output back (a deck file not yet in
// place): then the first pass writes the deck as it checks.
// Memory stays the same whatever the size of the text or the deck: a block
// of the text, one record of codes, the writer's buffer. Messages come back
// as text without the program's name; main.cpp alone opens the deck file,
// reports and chooses the exit status.
#ifndef DECK_PUNCH_HPP
#define DECK_PUNCH_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "encode/image_coder.hpp"
#include "encode/scan_kernel.hpp"
#include "iolayer/text_source.hpp"
#include "iolayer/writer.hpp"

namespace deckpunch {

// How a line of text is made into a card image.
struct LineOptions {
  bool upper = false;        // --upper: a to z become A to Z
  bool expand_tabs = false;  // --expand-tabs: a tab becomes blanks up to column 9, 17, 25, ...
};

// Damage to one record of the finished deck, for trying deckaudit.
struct Damage {
  enum class Kind { kClearMarker, kBreakChecksum, kSequence };
  Kind kind;
  std::int64_t record;  // 1-based
  int seq = 0;          // kSequence: the number the record carries
  std::string option;   // the option as given, for messages
};

struct Settings {
  std::string text_file;  // empty or "-": standard input
  std::string output;     // -o FILE; empty or "-": standard output
  bool force = false;     // --force: an existing FILE may be replaced
  LineOptions line;
  bool packed = false;
  encoder::Blanks blanks = encoder::Blanks::kLongRunsAsFill;
  std::int64_t repeat = 1;
  std::uint32_t noise = 0;
  int first_seq = 1;
  std::vector<Damage> damage;
  int tail = 0;  // zero bytes after the last record
  bool end_mark = true;
  // --hollerith: each line one card in this code; null: column-binary images.
  const card_code::CardCode* hollerith = nullptr;
  // --format: the layout the deck is written in (layout_sink.hpp).
  card_layout::Layout format = card_layout::Layout::kBin;
  // The encoding core's kernel: the fastest; the tests also run the plain one.
  encoder::Kernel kernel = encoder::kFastest;
};

// The card image of one line (without its line end) as it is stored. Returns
// false for a line the deck cannot hold, with *why saying what is wrong and,
// when an option would make the line fit, which one. A position in *why is
// the character's place in the line as given, a tab counting one.
bool prepare_line(std::string_view line, const LineOptions& options, std::string* image,
                  std::string* why);

// The number of records of the deck of `codes` codes as `s` makes it.
std::int64_t record_count(const Settings& s, std::uint64_t codes);

// A message for the first damage option that names a record past `records`.
std::optional<std::string> damage_outside(const Settings& s, std::int64_t records);

// Where the messages of a run name things: the text ("notes.txt",
// "standard input"), the deck ("cards.deck", "standard output") and the
// spool's folder.
struct Names {
  std::string text;
  std::string deck;
  std::string spool;
  bool deck_is_stdout = false;  // a failed write of it is the programs' one "write error"
};

// Where the deck goes, as far as a refused text is concerned.
enum class Output {
  // Whatever reaches it stays (standard output): the text is checked whole
  // before the first record is written, and read again to write the deck.
  kKept,
  // The caller throws it away when the run fails (a file not yet in place):
  // the deck is written as the text is checked, in one pass.
  kTakenBack,
};

// The whole run over an opened text: checks it and writes its deck to `out`
// (after the check or with it, as `output` allows), and flushes it. Returns the message of the
// first trouble ("NAME: line N: WHY" for a refused line, "NAME: REASON" for a failed read or write,
// a damage option naming a missing record), or nothing when the deck was written whole. A refusal
// writes nothing to `out`.
std::optional<std::string> punch(const Settings& s, iolayer::TextSource& text, const Names& names,
                                 iolayer::Writer& out, Output output = Output::kKept);

}  // namespace deckpunch

#endif  // DECK_PUNCH_HPP

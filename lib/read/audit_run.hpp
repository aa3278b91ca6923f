// deckaudit's record loop over a deck: every record checked by the
// auditor, its messages and dumps written on a writer the caller owns, for
// the program and for the viewer.
//
// run() returns what happened as a value; only the program turns it into
// messages on standard error and an exit status.
#ifndef DECK_AUDIT_RUN_HPP
#define DECK_AUDIT_RUN_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "cardcode/card_code.hpp"
#include "cardfile/card_hint.hpp"
#include "cardfile/layout_source.hpp"
#include "encode/sequence_field.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"

namespace audit_run {

// What an audit reads and what it shows (deckaudit's options -a, -f, -q,
// --hollerith, --format and its deck).
struct Options {
  bool SHOWCHARS = false;  // -a: character rows in each dump
  bool SHOWALL = false;    // -f: dump every record
  bool NOCHECK = false;    // -q: make no checks
  // --hollerith: check every column against this card code instead of the
  // three column-binary checks, and show a card's characters by it (-a).
  const card_code::CardCode* HOLLERITH = nullptr;
  // --sequence, with HOLLERITH: each card's sequence field checked to follow
  // the one before.
  std::optional<encoder::Field> SEQUENCE;
  std::string file;  // the deck file, without trailing blanks
  // --format: the card file's layout (bin, the deck format, when absent).
  layout_source::FormatChoice FORMAT;
};

struct Result {
  enum class Outcome {
    kSound,        // every record read passed its checks (or none were made)
    kDamaged,      // at least one record failed a check
    kShortTail,    // as kSound or kDamaged, and the file ends with a partial record
    kOpenFailed,   // `code` is the errno
    kReadFailed,   // record `record` could not be read: `code`; iolayer::kPastLimit:
                   // the deck goes on after the last 32-bit record number
    kWriteFailed,  // standard output failed: `code` is the errno
  };
  Outcome outcome = Outcome::kSound;
  int code = 0;
  std::int64_t record = 0;  // last whole record, or the record whose read failed
  bool damaged = false;     // a record failed a check (a column, with HOLLERITH)
  int tail_bytes = 0;       // kShortTail: bytes after `record`
  // After damage (not with HOLLERITH, FORMAT or NOCHECK): what the records
  // look like instead, when they leave no doubt.
  card_hint::Hint hint;
};

// Examines every record of the deck, writing messages and dumps to `out`.
// `out` is flushed at the end.
Result run(const Options& options, iolayer::Writer& out);

// The same, reading the deck from `deck` (opened here with options.file as
// its name): a deck file, or records the caller serves its own way. With
// `layout` (the layout source that `deck` is), the cbn columns it found
// damaged are reported with their records.
// The audit starts at record `first` (the program's: 1).
Result run(const Options& options, iolayer::RecordSource& deck, iolayer::Writer& out,
           const layout_source::LayoutSource* layout = nullptr, std::int64_t first = 1);

}  // namespace audit_run

#endif  // DECK_AUDIT_RUN_HPP

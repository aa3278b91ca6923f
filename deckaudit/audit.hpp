// deckaudit's command-line scan and record loop, callable in-process.
//
// The scan and the run return what happened as values; main.cpp alone turns
// them into messages on standard error and an exit status.
#ifndef DECK_AUDIT_HPP
#define DECK_AUDIT_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "cardcode.hpp"
#include "iolayer.hpp"
#include "recordformat.hpp"

namespace deckaudit {

// What the command line asks for: an audit, or a text about the program.
enum class Request {
  kAudit,
  kHelp,     // --help where an option may stand
  kVersion,  // --version where an option may stand
};

struct Options {
  Request request = Request::kAudit;
  bool SHOWCHARS = false;  // -a: character rows in each dump
  bool SHOWALL = false;    // -f: dump every record
  bool NOCHECK = false;    // -q: make no checks
  // --hollerith: check every column against this card code instead of the
  // three column-binary checks, and show a card's characters by it (-a).
  const cardcode::CardCode* HOLLERITH = nullptr;
  std::string file;  // the deck file, without trailing blanks
};

// Reads the options and the deck file name from argv. Returns an error
// message (without the program name) when no name is left (no argument after
// the options, or an empty or blank one), or for a card code that does not
// exist. An argument that is exactly "--help" or "--version" where an option
// may stand ends the scan with options->request set and no error.
std::optional<std::string> scan(int argc, const char* const* argv, Options* options);

struct Result {
  enum class Outcome {
    kSound,        // every record read passed its checks (or none were made)
    kDamaged,      // at least one record failed a check
    kShortTail,    // as kSound or kDamaged, and the file ends with a partial record
    kOpenFailed,   // `code` is the errno
    kReadFailed,   // record `record` could not be read: `code`
    kWriteFailed,  // standard output failed: `code` is the errno
  };
  Outcome outcome = Outcome::kSound;
  int code = 0;
  std::int32_t record = 0;  // last whole record, or the record whose read failed
  bool damaged = false;     // a record failed a check (a column, with HOLLERITH)
  int tail_bytes = 0;       // kShortTail: bytes after `record`
};

// The three checks of one record: the failed ones as a sum of
// readcb_m::kMarkerFailed, kChecksumFailed and kSequenceFailed, and the
// sequence check's numbers. `expected` is advanced as the sequence check
// advances it (recordformat::sequence_check).
struct Findings {
  unsigned failed = 0;
  recordformat::Sequence sequence{};
  // With a card code, in place of the three checks: the columns that are
  // no character of it.
  std::int32_t no_character = 0;

  bool damaged() const { return failed != 0 || no_character != 0; }
};
Findings check(const unsigned char* record, std::int32_t& expected);

// A Hollerith card's check: how many of its columns are no character of
// the code.
Findings check_card(const unsigned char* record, const cardcode::CardCode& code);

// Writes the message line of each check that failed, in deckaudit's order.
void write_messages(iolayer::Writer& out, std::int32_t n, const Findings& findings);

// Writes a line for each column of Hollerith card n that is no character of
// the code ("Record N column C: punches P are no character of CODE").
void write_card_messages(const unsigned char* record, std::int32_t n,
                         const cardcode::CardCode& code, iolayer::Writer& out);

// Writes the card's 80 characters by the code as one row (-a), trailing
// blanks kept so that the row lines up with the columns.
void write_card(iolayer::Writer& out, const unsigned char* record, const cardcode::CardCode& code);

// Writes the dump of record n as deckaudit shows a record it reports: the
// header line, with `chars` the character rows (the card's characters by
// `code` when one is given), and the octal columns.
void write_dump(iolayer::Writer& out, const unsigned char* record, std::int32_t n, bool chars,
                const cardcode::CardCode* code);

// Where an audit tells what it found: each record that failed a check, and
// with `all` every record. Returns false to end the audit there.
class Report {
 public:
  virtual bool record(const unsigned char* record, std::int32_t n, const Findings& findings) = 0;

 protected:
  ~Report() = default;
};

// deckaudit's record loop over records handed to it in blocks, front to
// back: the program hands it the chunks of the file, the viewer the pieces
// of the user's File as they arrive.
class Auditor {
 public:
  // With `check` unset no checks are made (-q); with `all` every record is
  // reported, not only the damaged ones (-f); with a card `code` the cards
  // are checked against it instead of the three checks (--hollerith).
  Auditor(Report& report, bool check, bool all, const cardcode::CardCode* code = nullptr)
      : report_(report), check_(check), all_(all), code_(code) {}

  // Examines `count` records at `bytes`, numbered from `first` (the one
  // after the last block's). Returns false when the report ended the audit.
  bool block(const unsigned char* bytes, std::int32_t first, std::int64_t count);

  // Whether a record has failed a check so far.
  bool damaged() const { return damaged_; }

 private:
  Report& report_;
  bool check_;
  bool all_;
  const cardcode::CardCode* code_;
  std::int32_t expected_ = 0;
  bool damaged_ = false;
};

// Examines every record of the deck, writing messages and dumps to `out`.
// Standard output is flushed at the end.
Result run(const Options& options, iolayer::Writer& out);

}  // namespace deckaudit

#endif  // DECK_AUDIT_HPP

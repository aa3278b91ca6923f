// deckaudit: checks every record of each deck file named and dumps the
// damaged ones.
//
// Exit status, the worst of the decks': 0 every record passed, or --help or
// --version; 1 a record failed a check (with --hollerith: a column is no
// character of the code; with --sequence, a card out of sequence or without
// a number) or a file ends with a partial record; 2 trouble (no
// name, an unknown card code, open, read or write error).
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cardfile/card_hint.hpp"
#include "cardfile/identify.hpp"
#include "cardfile/layout_source.hpp"
#include "cli/common_options.hpp"
#include "cli/headings.hpp"
#include "cli/option_scan.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "options.hpp"
#include "read/audit_run.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

constexpr const char* kUsage =
    "usage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] [--sequence[=FROM-TO]] [--format=LAYOUT] "
    "deck-file...\n";

constexpr std::string_view kHelp =
    "Check every record of each deck file (column-binary marker, checksum,\n"
    "sequence number) and dump the damaged ones in octal.\n"
    "\n"
    "  -a         show each dumped record also as five rows of characters\n"
    "             (with --hollerith: one row, the card's 80 characters)\n"
    "  -f         dump every record, not only the damaged ones\n"
    "  -q         make no checks: no messages, records dumped only with -f\n"
    "  --hollerith[=CODE]  check every card column against card code CODE,\n"
    "             029 (the default), 026f (026 FORTRAN) or 026c (026\n"
    "             commercial), instead of the column-binary checks\n"
    "  --sequence[=FROM-TO]  with --hollerith: report each card whose\n"
    "             sequence field, columns FROM to TO (73-80), is blank or\n"
    "             not greater than the one before in the collating sequence\n"
    "  --format=LAYOUT  read the file in card layout LAYOUT: bin (the\n"
    "             default), cbn, ebcdic, text, octal, or auto (identify it);\n"
    "             a cbn column with a parity error is reported with its\n"
    "             record\n"
    "  --help     show this help and exit (-h too)\n"
    "  --version  show the version and exit\n"
    "\n"
    "Options come first (long ones may be shortened: --holl); the first other\n"
    "argument and every one after it is a deck file, \"-\" standard input.\n"
    "With more than one, a deck's output comes after a line \"==> NAME <==\".\n"
    "Exit status, the worst of the decks': 0\n"
    "every record passed, 1 a record failed a check (a column is no character\n"
    "of the code) or a file ends with a partial record, 2 trouble. See\n"
    "deckaudit(1).\n";

// Audits the deck options.file; its messages begin with its name. Returns
// the deck's exit status; *write_failed when standard output failed
// (reported).
int audit_deck(const deckaudit::Options& options, iolayer::Writer& out, bool* write_failed) {
  using common_options::exit_status;
  auto say = [&out](const std::string& text) { iolayer::report(out, "deckaudit", text); };
  const std::string file = iolayer::shown_name(options.file);
  // --format: the file read in its layout; without it, the deck file.
  layout_source::FileReading reading;
  if (!options.FORMAT.plain()) {
    const card_code::CardCode& code =
        options.HOLLERITH != nullptr ? *options.HOLLERITH : card_code::default_code();
    if (const int rc = reading.settle(options.FORMAT, options.file, code); rc != 0) {
      say(file + ": " + iolayer::reason(rc));
      return common_options::kExitTrouble;
    }
    if (!reading.identity().card_file) {
      say(file + ": " + identify::describe(reading.identity()));
      return common_options::kExitTrouble;
    }
  }
  const layout_source::LayoutSource* layout = reading.layout_source();
  using Outcome = audit_run::Result::Outcome;
  audit_run::Result r = audit_run::run(options, reading.source(), out, layout);
  // The last line, after the run's own: what the deck looks like instead.
  const auto hinted = [&](int status) {
    if (r.hint) say(file + ": " + card_hint::describe(r.hint));
    return status;
  };
  switch (r.outcome) {
    case Outcome::kSound:
      return exit_status(false, false);
    case Outcome::kDamaged:
      return hinted(exit_status(false, true));
    case Outcome::kShortTail:
      if (layout != nullptr) {
        say(file + ": " + layout_source::fault_text(*layout));
      } else {
        say(file + ": " + iolayer::short_tail(r.tail_bytes, r.record));
      }
      return hinted(exit_status(false, true));
    case Outcome::kOpenFailed:
      say(file + ": " + iolayer::reason(r.code));
      if (options.file[0] == '-' && !iolayer::is_standard_input(options.file)) {
        iolayer::report_raw(out, kUsage);
      }
      return exit_status(true, false);
    case Outcome::kReadFailed:
      if (layout != nullptr && layout->fault()) {
        say(file + ": " + layout_source::fault_text(*layout));
      } else if (r.code == iolayer::kPastLimit) {
        say(iolayer::past_limit(options.file, "the rest is not checked"));
      } else {
        say(iolayer::read_failure(options.file, r.record, r.code));
      }
      return hinted(exit_status(true, false));
    case Outcome::kWriteFailed:
      say(common_options::write_error(r.code));
      *write_failed = true;
      return exit_status(true, false);
  }
  return common_options::kExitTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  headings::HeadedOutput stdout_sink(STDOUT_FILENO);
  iolayer::Writer out(stdout_sink);
  deckaudit::Options options;
  if (auto error = deckaudit::scan(argc, argv, &options)) {
    iolayer::report(out, "deckaudit", *error);
    iolayer::report_raw(out, options.refused ? option_scan::try_help("deckaudit") : kUsage);
    return common_options::kExitTrouble;
  }
  if (options.request != deckaudit::Request::kRun) {
    return common_options::tell(out, "deckaudit", options.request,
                                std::string(kUsage) + std::string(kHelp), DECK_VERSION);
  }
  // The decks in turn, each audited as if it were named alone.
  const std::vector<std::string> later = std::move(options.more_files);
  options.more_files.clear();
  if (iolayer::is_standard_input(options.file) ||
      std::find_if(later.begin(), later.end(), iolayer::is_standard_input) != later.end()) {
    iolayer::hold_standard_input();
  }
  int status = common_options::kExitSuccess;
  bool write_failed = false;
  for (std::size_t k = 0; k <= later.size() && !write_failed; ++k) {
    if (k > 0) options.file = later[k - 1];
    // Only a deck with something on standard output gets its heading.
    if (!later.empty()) stdout_sink.head(iolayer::shown_name(options.file));
    status = std::max(status, audit_deck(options, out, &write_failed));
    stdout_sink.drop();
  }
  return status;
}

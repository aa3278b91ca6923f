// deckaudit: checks every record of a deck file and dumps the damaged ones.
//
// Exit status: 0 every record passed, or --help or --version; 1 a record
// failed a check (with --hollerith: a column is no character of the code) or
// the file ends with a partial record; 2 trouble (no name, an unknown card
// code, open, read or write error).
#include <unistd.h>

#include <string>

#include "arguments.hpp"
#include "audit.hpp"
#include "commonoptions.hpp"
#include "identify.hpp"
#include "layoutsource.hpp"
#include "recordfile.hpp"
#include "writer.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

constexpr const char* kUsage = "usage: deckaudit [-a] [-f] [-q] deck-file\n";

constexpr std::string_view kHelp =
    "       deckaudit --hollerith[=CODE] [-a] [-f] [-q] deck-file\n"
    "Check every record of a deck file (column-binary marker, checksum,\n"
    "sequence number) and dump the damaged ones in octal.\n"
    "\n"
    "  -a         show each dumped record also as five rows of characters\n"
    "             (with --hollerith: one row, the card's 80 characters)\n"
    "  -f         dump every record, not only the damaged ones\n"
    "  -q         make no checks: no messages, records dumped only with -f\n"
    "  --hollerith[=CODE]  check every card column against card code CODE,\n"
    "             029 (the default), 026f (026 FORTRAN) or 026c (026\n"
    "             commercial), instead of the column-binary checks\n"
    "  --format=LAYOUT  read the file in card layout LAYOUT: bin (the\n"
    "             default), cbn, ebcdic, text, or auto (identify it); a cbn\n"
    "             column with a parity error is reported with its record\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Options come first; the first other argument is the deck file. Exit\n"
    "status: 0 every record passed, 1 a record failed a check (a column is no\n"
    "character of the code) or the file ends with a partial record, 2 trouble.\n"
    "See deckaudit(1).\n";

}  // namespace

int main(int argc, char** argv) {
  using commonoptions::exit_status;
  iolayer::Writer out(STDOUT_FILENO);
  auto say = [&out](const std::string& text) { iolayer::report(out, "deckaudit", text); };
  deckaudit::Options options;
  if (auto error = deckaudit::scan(argc, argv, &options)) {
    say(*error);
    iolayer::report_raw(out, kUsage);
    return commonoptions::kExitTrouble;
  }
  if (options.request != deckaudit::Request::kRun) {
    return commonoptions::tell(out, "deckaudit", options.request,
                               std::string(kUsage) + std::string(kHelp), DECK_VERSION);
  }
  const std::string file = iolayer::visible(options.file);
  // --format: the file read in its layout; without it, the deck file.
  layoutsource::FileReading reading;
  if (!options.FORMAT.plain()) {
    const cardcode::CardCode& code =
        options.HOLLERITH != nullptr ? *options.HOLLERITH : cardcode::default_code();
    if (const int rc = reading.settle(options.FORMAT, options.file, code); rc != 0) {
      say(file + ": " + iolayer::reason(rc));
      return commonoptions::kExitTrouble;
    }
    if (!reading.identity().card_file) {
      say(file + ": " + identify::describe(reading.identity()));
      return commonoptions::kExitTrouble;
    }
  }
  const layoutsource::LayoutSource* layout = reading.layout_source();
  using Outcome = deckaudit::Result::Outcome;
  deckaudit::Result r = deckaudit::run(options, reading.source(), out, layout);
  switch (r.outcome) {
    case Outcome::kSound:
      return exit_status(false, false);
    case Outcome::kDamaged:
      return exit_status(false, true);
    case Outcome::kShortTail:
      if (layout != nullptr) {
        say(file + ": " + layoutsource::fault_text(*layout));
      } else {
        say(file + ": " + std::to_string(r.tail_bytes) + " bytes after record " +
            std::to_string(r.record) + " do not make a whole record");
      }
      return exit_status(false, true);
    case Outcome::kOpenFailed:
      say(file + ": " + iolayer::reason(r.code));
      if (options.file[0] == '-') iolayer::report_raw(out, kUsage);
      return exit_status(true, false);
    case Outcome::kReadFailed:
      if (layout != nullptr && layout->fault()) {
        say(file + ": " + layoutsource::fault_text(*layout));
      } else {
        say(iolayer::read_failure(options.file, r.record, r.code));
      }
      return exit_status(true, false);
    case Outcome::kWriteFailed:
      say("write error: " + iolayer::reason(r.code));
      return exit_status(true, false);
  }
  return commonoptions::kExitTrouble;
}

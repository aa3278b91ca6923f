// deckaudit: checks every record of a deck file and dumps the damaged ones.
//
// Exit status: 0 every record passed, or --help or --version; 1 a record
// failed a check (with --hollerith: a column is no character of the code) or
// the file ends with a partial record; 2 trouble (no name, an unknown card
// code, open, read or write error).
#include <string>

#include "audit.hpp"
#include "iolayer.hpp"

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
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Options come first; the first other argument is the deck file. Exit\n"
    "status: 0 every record passed, 1 a record failed a check (a column is no\n"
    "character of the code) or the file ends with a partial record, 2 trouble.\n"
    "See deckaudit(1).\n";

void say(const std::string& text) {
  iolayer::report("deckaudit", text);
}

// Writes the text of --help or --version on standard output.
int tell(deckaudit::Request request) {
  iolayer::Writer& out = iolayer::out();
  if (request == deckaudit::Request::kHelp) {
    out.write(kUsage);
    out.write(kHelp);
  } else {
    out.line("deckaudit " DECK_VERSION);
  }
  if (!out.flush()) {
    say("write error: " + iolayer::reason(out.error()));
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  deckaudit::Options options;
  if (auto error = deckaudit::scan(argc, argv, &options)) {
    say(*error);
    iolayer::report_raw(kUsage);
    return 2;
  }
  if (options.request != deckaudit::Request::kAudit) return tell(options.request);
  using Outcome = deckaudit::Result::Outcome;
  deckaudit::Result r = deckaudit::run(options, iolayer::out());
  const std::string file = iolayer::visible(options.file);
  switch (r.outcome) {
    case Outcome::kSound:
      return 0;
    case Outcome::kDamaged:
      return 1;
    case Outcome::kShortTail:
      say(file + ": " + std::to_string(r.tail_bytes) + " bytes after record " +
          std::to_string(r.record) + " do not make a whole record");
      return 1;
    case Outcome::kOpenFailed:
      say(file + ": " + iolayer::reason(r.code));
      if (options.file[0] == '-') {
        iolayer::report_raw(kUsage);
      }
      return 2;
    case Outcome::kReadFailed:
      say(iolayer::read_failure(options.file, r.record, r.code));
      return 2;
    case Outcome::kWriteFailed:
      say("write error: " + iolayer::reason(r.code));
      return 2;
  }
  return 2;
}

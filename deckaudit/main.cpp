// deckaudit: checks every record of a deck file and dumps the damaged ones.
//
// Exit status: 0 every record passed, 1 a record failed a check or the file
// ends with a partial record, 2 trouble (no name, open, read or write error).
#include <string>

#include "audit.hpp"
#include "iolayer.hpp"

namespace {

constexpr const char* kUsage = "usage: deckaudit [-a] [-f] [-q] deck-file\n";

void say(const std::string& text) { iolayer::report("deckaudit", text); }

}  // namespace

int main(int argc, char** argv) {
  deckaudit::Options options;
  if (!deckaudit::scan(argc, argv, &options)) {
    say("no deck file named");
    iolayer::report_raw(kUsage);
    return 2;
  }
  using Outcome = deckaudit::Result::Outcome;
  deckaudit::Result r = deckaudit::run(options, iolayer::out());
  switch (r.outcome) {
    case Outcome::kSound:
      return 0;
    case Outcome::kDamaged:
      return 1;
    case Outcome::kShortTail:
      say(options.file + ": " + std::to_string(r.tail_bytes) + " bytes after record " +
          std::to_string(r.record) + " do not make a whole record");
      return 1;
    case Outcome::kOpenFailed:
      say(options.file + ": " + iolayer::reason(r.code));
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

// deckprint: lists the card images stored in a deck file.
//
// Exit status: 0 the listing reached the end mark with nothing cut; 1 it
// stopped at a damaged record or an image was cut to 80 positions; 2 trouble
// (bad command line, no file name, the deck cannot be opened or read, a write
// error).
#include <string>

#include "iolayer.hpp"
#include "listing.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: deckprint [-c position] [-r record] [-d] [-u] [-] [deck-file]\n";

void say(const std::string& text) { iolayer::report("deckprint", text); }

void usage() { iolayer::report_raw(kUsage); }

// Asks for the deck file name on standard output and reads one line.
bool ask_name(std::string* name) {
  iolayer::out().line(deckprint::kPrompt);
  if (!iolayer::out().flush()) {
    say("write error: " + iolayer::reason(iolayer::out().error()));
    return false;
  }
  std::string line;
  int error = 0;
  if (!iolayer::read_line(&line, &error)) {
    say(error != 0 ? "standard input: " + iolayer::reason(error)
                   : std::string("standard input: end of input before a file name"));
    return false;
  }
  *name = std::string(iolayer::trim_trailing(line));
  if (name->empty()) {
    say("no file name given");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  deckprint::Options options;
  if (auto error = deckprint::scan(argc, argv, &options)) {
    say(*error);
    return 2;
  }
  if (options.FILE.empty() && !ask_name(&options.FILE)) return 2;

  using Outcome = deckprint::Result::Outcome;
  deckprint::Result r =
      deckprint::run(options, iolayer::out(), [](std::int64_t image, std::int32_t length) {
        say("image " + std::to_string(image) + " has " + std::to_string(length) +
            " positions; only the first 80 are listed");
      });
  switch (r.outcome) {
    case Outcome::kEndMark:
      return r.cut_images == 0 ? 0 : 1;
    case Outcome::kDamagedRecord:
      say("stopped at damaged record " + std::to_string(r.record));
      return 1;
    case Outcome::kOpenFailed:
      say(options.FILE + ": " + iolayer::reason(r.code));
      if (options.FILE[0] == '-') usage();
      return 2;
    case Outcome::kReadFailed:
      say(iolayer::read_failure(options.FILE, r.record, r.code));
      return 2;
    case Outcome::kWriteFailed:
      say("write error: " + iolayer::reason(r.code));
      return 2;
  }
  return 2;
}

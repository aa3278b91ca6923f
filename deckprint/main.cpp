// deckprint: lists the card images stored in a deck file.
//
// Exit status: 0 the listing reached the end mark with nothing cut, or --help
// or --version; 1 it stopped at a damaged record, went on through one (-k), an
// image was cut to 80 positions, or the start record, accepted out of sequence
// (or damaged, with -k), failed the marker or checksum check; 2 trouble (bad
// command line, no file name, the deck cannot be opened or read, a write
// error). With --hollerith: 0 every card listed, 1 some column was no
// character of the code, 2 trouble as above.
#include <unistd.h>

#include <string>

#include "arguments.hpp"
#include "commonoptions.hpp"
#include "deckformat.hpp"
#include "identify.hpp"
#include "layoutsource.hpp"
#include "listing.hpp"
#include "recordfile.hpp"
#include "writer.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: deckprint [-c position] [-r record] [-d] [-k] [-u] [-] [deck-file]\n";

constexpr std::string_view kHelp =
    "       deckprint --hollerith[=CODE] [-r record] [-d] [-] [deck-file]\n"
    "List the card images stored in a deck file, one line per image; with\n"
    "--hollerith, each card's 80 columns as the characters punched in them.\n"
    "\n"
    "  -c N       start at character code N of the start record (default 1)\n"
    "  -r N       start at record N (default 1)\n"
    "  -d         dump every record read in octal, before its checks\n"
    "  -k         keep going past damaged records: report each, list on\n"
    "  -u         expand each image as a packed line before printing it\n"
    "  -          the next argument is the file name, whatever it looks like\n"
    "  --hollerith[=CODE]  list every card from the start record as a line of\n"
    "             80 characters in card code CODE: 029 (the default), 026f\n"
    "             (026 FORTRAN) or 026c (026 commercial); not with -c, -k, -u\n"
    "  --format=LAYOUT  read the file in card layout LAYOUT: bin (the\n"
    "             default), cbn, ebcdic, text, or auto (identify it); cbn\n"
    "             columns with parity errors are counted on standard error\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Options come first; the first other argument is the deck file. Without\n"
    "one, deckprint asks for its name on standard input. Exit status: 0 the\n"
    "listing reached the end of the images, 1 it met damage or cut an image\n"
    "(with --hollerith: a column that is no character), 2 trouble. See\n"
    "deckprint(1).\n";

// deckprint's reports on standard error, after its standard output.
class Speaker {
 public:
  explicit Speaker(iolayer::Writer& out) : out_(out) {}
  void operator()(const std::string& text) const { iolayer::report(out_, "deckprint", text); }
  void usage() const { iolayer::report_raw(out_, kUsage); }

 private:
  iolayer::Writer& out_;
};

// Asks for the deck file name on standard output and reads one line.
bool ask_name(iolayer::Writer& out, const Speaker& say, std::string* name) {
  out.line(deckprint::kPrompt);
  if (!out.flush()) {
    say("write error: " + iolayer::reason(out.error()));
    return false;
  }
  std::string line;
  int error = 0;
  if (!iolayer::read_line(out, &line, &error)) {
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

// The line after the listing when the start record was accepted out of
// sequence although it failed another check: the listing may be noise.
void report_start(const Speaker& say, std::int32_t record, unsigned failures) {
  const bool marker = (failures & deckformat::kMarkerFailed) != 0;
  const bool checksum = (failures & deckformat::kChecksumFailed) != 0;
  say("start record " + std::to_string(record) + " failed the " +
      (marker && checksum ? "marker and checksum checks"
       : marker           ? "marker check"
                          : "checksum check"));
}

// The line after the listing when -k took it through damaged records: the
// lines after the first of them may be noise.
void report_kept(const Speaker& say, std::int64_t count, std::int32_t first) {
  say(count == 1 ? "listed past damaged record " + std::to_string(first)
                 : "listed past " + std::to_string(count) + " damaged records, the first record " +
                       std::to_string(first));
}

// The line after a Hollerith listing in which some columns were no
// character of the code (they are listed as U+FFFD).
void report_no_character(const Speaker& say, const deckprint::Result& r, std::string_view code) {
  say(std::to_string(r.no_character) + " columns are no character of " + std::string(code) +
      ", the first in record " + std::to_string(r.first_no_character_record) + ", column " +
      std::to_string(r.first_no_character_column));
}

// The lines after a listing of a cbn file in which some columns were
// damaged (they are listed as their bytes stand).
void report_damage(const Speaker& say, const layoutsource::DamageSeen& seen) {
  const auto tell = [&say](const layoutsource::Tally& t, std::string_view what) {
    if (t.columns == 0) return;
    say(std::to_string(t.columns) + " columns " + std::string(what) + ", the first in record " +
        std::to_string(t.first_record) + ", column " + std::to_string(t.first_column));
  };
  tell(seen.parity, "fail the parity check");
  tell(seen.mark, "have a card mark out of place");
}

}  // namespace

int main(int argc, char** argv) {
  using commonoptions::exit_status;
  iolayer::Writer out(STDOUT_FILENO);
  const Speaker say(out);
  deckprint::Options options;
  if (auto error = deckprint::scan(argc, argv, &options)) {
    say(*error);
    return commonoptions::kExitTrouble;
  }
  if (options.request != deckprint::Request::kRun) {
    return commonoptions::tell(out, "deckprint", options.request,
                               std::string(kUsage) + std::string(kHelp), DECK_VERSION);
  }
  if (options.FILE.empty() && !ask_name(out, say, &options.FILE)) {
    return commonoptions::kExitTrouble;
  }

  // --format: the file read in its layout; without it, the deck file.
  layoutsource::FileReading reading;
  if (!options.FORMAT.plain()) {
    const cardcode::CardCode& code =
        options.HOLLERITH != nullptr ? *options.HOLLERITH : cardcode::default_code();
    if (const int rc = reading.settle(options.FORMAT, options.FILE, code); rc != 0) {
      say(iolayer::visible(options.FILE) + ": " + iolayer::reason(rc));
      return commonoptions::kExitTrouble;
    }
    if (!reading.identity().card_file) {
      say(iolayer::visible(options.FILE) + ": " + identify::describe(reading.identity()));
      return commonoptions::kExitTrouble;
    }
  }
  const layoutsource::LayoutSource* layout = reading.layout_source();

  using Outcome = deckprint::Result::Outcome;
  deckprint::Result r = deckprint::run(
      options, reading.source(), out, [&say](std::int64_t image, std::int32_t length) {
        say("image " + std::to_string(image) + " has " + std::to_string(length) +
            " positions; only the first 80 are listed");
      });
  // Said before the stop's own report, which comes later in the run.
  if (r.start_failures != 0) report_start(say, options.REC1, r.start_failures);
  if (r.kept != 0) report_kept(say, r.kept, r.first_kept);
  if (r.no_character != 0) report_no_character(say, r, options.HOLLERITH->name());
  const bool damaged_columns = layout != nullptr && (layout->damage().parity.columns != 0 ||
                                                     layout->damage().mark.columns != 0);
  if (layout != nullptr) report_damage(say, layout->damage());
  switch (r.outcome) {
    case Outcome::kEndMark:
      return exit_status(false, r.cut_images != 0 || r.start_failures != 0 || r.kept != 0 ||
                                    r.no_character != 0 || damaged_columns);
    case Outcome::kDamagedRecord:
      say("stopped at damaged record " + std::to_string(r.record));
      return exit_status(false, true);
    case Outcome::kOpenFailed:
      say(iolayer::visible(options.FILE) + ": " + iolayer::reason(r.code));
      if (options.FILE[0] == '-') say.usage();
      return exit_status(true, false);
    case Outcome::kReadFailed:
      if (layout != nullptr && layout->fault()) {
        say(iolayer::visible(options.FILE) + ": " + layoutsource::fault_text(*layout));
      } else {
        say(iolayer::read_failure(options.FILE, r.record, r.code));
      }
      return exit_status(true, false);
    case Outcome::kWriteFailed:
      say("write error: " + iolayer::reason(r.code));
      return exit_status(true, false);
  }
  return commonoptions::kExitTrouble;
}

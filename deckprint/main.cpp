// deckprint: lists the card images stored in each deck file named.
//
// Exit status, the worst of the decks': 0 the listing reached the end mark
// with nothing cut, or --help or --version; 1 it stopped at a damaged record,
// went on through one (-k), an image was cut to 80 positions, or the start
// record, accepted out of sequence (or damaged, with -k), failed the marker
// or checksum check; 2 trouble (bad command line, no file name, a deck that
// cannot be opened or read, a write error). With --hollerith: 0 every card listed, 1 some column
// was no character of the code, 2 trouble as above.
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
#include "format/deck_format.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "options.hpp"
#include "read/listing.hpp"
#include "read/parallel_listing.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: deckprint [-c position] [-r record] [-d] [-k] [-u] [--hollerith[=CODE]] "
    "[--format=LAYOUT] [--threads=N] [-] [deck-file...]\n";

constexpr std::string_view kHelp =
    "List the card images stored in each deck file, one line per image; with\n"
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
    "             default), cbn, ebcdic, text, octal, or auto (identify it);\n"
    "             cbn columns with parity errors are counted on standard\n"
    "             error\n"
    "  --threads=N  decode the images, or the cards of --hollerith, on N\n"
    "             threads (default: the cores it may use, at most 8); the\n"
    "             listing is the same\n"
    "  --help     show this help and exit (-h too)\n"
    "  --version  show the version and exit\n"
    "\n"
    "Options come first (long ones may be shortened: --holl); the first other\n"
    "argument and every one after it is a deck file, \"-\" standard input\n"
    "(deckprint - - lists it). With more than one, each deck's listing comes\n"
    "after a line \"==> NAME <==\". Without a name, deckprint asks for one on\n"
    "standard input. Exit status, the worst of the decks': 0 the listing\n"
    "reached the end of the images, 1 it met damage or cut an image (with\n"
    "--hollerith: a column that is no character), 2 trouble. See deckprint(1).\n";

// The prompt line written when no file name was given.
constexpr const char* kPrompt = "Enter file name: ";

// deckprint's reports on standard error, after its standard output.
class Speaker {
 public:
  explicit Speaker(iolayer::Writer& out) : out_(out) {}
  void operator()(const std::string& text) const { iolayer::report(out_, "deckprint", text); }
  void usage() const { iolayer::report_raw(out_, kUsage); }
  // A report about the deck being listed that does not name it: with
  // several decks, after the deck's name.
  void about(const std::string& text) const { (*this)(deck_ + text); }
  void listing(const std::string& name) { deck_ = name.empty() ? "" : name + ": "; }

 private:
  iolayer::Writer& out_;
  std::string deck_;  // "NAME: " with several decks, else empty
};

// Asks for the deck file name on standard output and reads one line.
bool ask_name(iolayer::Writer& out, const Speaker& say, std::string* name) {
  out.line(kPrompt);
  if (!out.flush()) {
    say(common_options::write_error(out.error()));
    return false;
  }
  std::string line;
  int error = 0;
  switch (iolayer::read_name(out, &line, &error)) {
    case iolayer::NameLine::kName:
      break;
    case iolayer::NameLine::kEnd:
      say("standard input: end of input before a file name");
      return false;
    case iolayer::NameLine::kFailed:
      say("standard input: " + iolayer::reason(error));
      return false;
    case iolayer::NameLine::kNotAName:
      // A deck sent to standard input, most likely: its bytes are no name.
      say("standard input: not a file name; deckprint - - lists standard input");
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
  const bool marker = (failures & deck_format::kMarkerFailed) != 0;
  const bool checksum = (failures & deck_format::kChecksumFailed) != 0;
  say.about("start record " + std::to_string(record) + " failed the " +
            (marker && checksum ? "marker and checksum checks"
             : marker           ? "marker check"
                                : "checksum check"));
}

// The line after the listing when -k took it through damaged records: the
// lines after the first of them may be noise.
void report_kept(const Speaker& say, std::int64_t count, std::int32_t first) {
  say.about(count == 1 ? "listed past damaged record " + std::to_string(first)
                       : "listed past " + std::to_string(count) +
                             " damaged records, the first record " + std::to_string(first));
}

// The line after a Hollerith listing in which some columns were no
// character of the code (they are listed as U+FFFD).
void report_no_character(const Speaker& say, const listing::Result& r, std::string_view code) {
  say.about((r.no_character == 1
                 ? "1 column is no character of " + std::string(code) + ", in"
                 : std::to_string(r.no_character) + " columns are no character of " +
                       std::string(code) + ", the first in") +
            " record " + std::to_string(r.first_no_character_record) + ", column " +
            std::to_string(r.first_no_character_column));
}

// The lines after a listing of a cbn file in which some columns were
// damaged (they are listed as their bytes stand).
void report_damage(const Speaker& say, const layout_source::DamageSeen& seen) {
  const auto tell = [&say](const layout_source::Tally& t, std::string_view one,
                           std::string_view more) {
    if (t.columns == 0) return;
    say.about(
        (t.columns == 1
             ? "1 column " + std::string(one) + ", in"
             : std::to_string(t.columns) + " columns " + std::string(more) + ", the first in") +
        " record " + std::to_string(t.first_record) + ", column " + std::to_string(t.first_column));
  };
  tell(seen.parity, "fails the parity check", "fail the parity check");
  tell(seen.mark, "has a card mark out of place", "have a card mark out of place");
}

// Lists the deck options.FILE. Returns the deck's exit status;
// *write_failed when standard output failed (reported). With `headed`, the
// deck's heading is written once the deck is read, even when nothing is listed.
int list_deck(const deckprint::Options& options, iolayer::Writer& out, const Speaker& say,
              headings::HeadedOutput* headed, bool* write_failed) {
  using common_options::exit_status;
  // --format: the file read in its layout; without it, the deck file.
  layout_source::FileReading reading;
  if (!options.FORMAT.plain()) {
    const card_code::CardCode& code =
        options.HOLLERITH != nullptr ? *options.HOLLERITH : card_code::default_code();
    if (const int rc = reading.settle(options.FORMAT, options.FILE, code); rc != 0) {
      say(iolayer::shown_name(options.FILE) + ": " + iolayer::reason(rc));
      return common_options::kExitTrouble;
    }
    if (!reading.identity().card_file) {
      say(iolayer::shown_name(options.FILE) + ": " + identify::describe(reading.identity()));
      return common_options::kExitTrouble;
    }
  }
  const layout_source::LayoutSource* layout = reading.layout_source();

  using Outcome = listing::Result::Outcome;
  listing::Result r =
      listing::run(options, reading.source(), out, [&say](std::int64_t image, std::int32_t length) {
        say.about("image " + std::to_string(image) + " has " + std::to_string(length) +
                  " positions; only the first 80 are listed");
      });
  if (headed != nullptr && r.outcome != Outcome::kOpenFailed &&
      r.outcome != Outcome::kWriteFailed) {
    // A deck that was read but listed nothing still gets its heading.
    out.write(headed->take());
    if (!out.flush()) {
      r = listing::Result{};
      r.outcome = Outcome::kWriteFailed;
      r.code = out.error();
    }
  }
  // Said before the stop's own report, which comes later in the run.
  if (r.start_failures != 0) report_start(say, options.REC1, r.start_failures);
  if (r.kept != 0) report_kept(say, r.kept, r.first_kept);
  if (r.no_character != 0) report_no_character(say, r, options.HOLLERITH->name());
  const bool damaged_columns = layout != nullptr && (layout->damage().parity.columns != 0 ||
                                                     layout->damage().mark.columns != 0);
  if (layout != nullptr) report_damage(say, layout->damage());
  // The last line, after the run's own: what the deck looks like instead.
  const auto hinted = [&](int status) {
    if (r.hint) say(iolayer::shown_name(options.FILE) + ": " + card_hint::describe(r.hint));
    return status;
  };
  switch (r.outcome) {
    case Outcome::kEndMark:
      // A file that looks like something else has no end mark of its own.
      if (r.after_end_mark > 0 && !r.hint) {
        say(iolayer::shown_name(options.FILE) + ": " +
            listing::unlisted_text(r.after_end_mark, r.more_after_end_mark));
      }
      return hinted(exit_status(false, r.cut_images != 0 || r.start_failures != 0 || r.kept != 0 ||
                                           r.no_character != 0 || damaged_columns));
    case Outcome::kDamagedRecord:
      say.about("stopped at damaged record " + std::to_string(r.record));
      return hinted(exit_status(false, true));
    case Outcome::kOpenFailed:
      say(iolayer::shown_name(options.FILE) + ": " + iolayer::reason(r.code));
      if (options.FILE[0] == '-' && !iolayer::is_standard_input(options.FILE)) say.usage();
      return exit_status(true, false);
    case Outcome::kReadFailed:
      if (layout != nullptr && layout->fault()) {
        say(iolayer::shown_name(options.FILE) + ": " + layout_source::fault_text(*layout));
      } else if (r.code == iolayer::kPastLimit) {
        say(iolayer::past_limit(options.FILE, "the rest is not listed"));
      } else {
        say(iolayer::read_failure(options.FILE, r.record, r.code));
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
  Speaker say(out);
  deckprint::Options options;
  if (auto error = deckprint::scan(argc, argv, &options)) {
    say(*error);
    if (options.refused) iolayer::report_raw(out, option_scan::try_help("deckprint"));
    return common_options::kExitTrouble;
  }
  if (options.request != deckprint::Request::kRun) {
    return common_options::tell(out, "deckprint", options.request,
                                std::string(kUsage) + std::string(kHelp), DECK_VERSION);
  }
  if (options.FILE.empty() && !ask_name(out, say, &options.FILE)) {
    return common_options::kExitTrouble;
  }
  // The images, or the cards, decoded on several threads, unless one is
  // asked for.
  const int threads = options.threads != 0 ? options.threads : parallel_listing::default_threads();
  parallel_listing::Lister lister(threads);
  if (threads > 1) options.region = &lister;
  // The decks in turn, each listed as if it were named alone.
  const std::vector<std::string> later = std::move(options.more_files);
  options.more_files.clear();
  if (iolayer::is_standard_input(options.FILE) ||
      std::find_if(later.begin(), later.end(), iolayer::is_standard_input) != later.end()) {
    iolayer::hold_standard_input();
  }
  int status = common_options::kExitSuccess;
  bool write_failed = false;
  for (std::size_t k = 0; k <= later.size() && !write_failed; ++k) {
    if (k > 0) options.FILE = later[k - 1];
    if (!later.empty()) {
      stdout_sink.head(iolayer::shown_name(options.FILE));
      say.listing(iolayer::shown_name(options.FILE));
    }
    status = std::max(status, list_deck(options, out, say, later.empty() ? nullptr : &stdout_sink,
                                        &write_failed));
    stdout_sink.drop();
  }
  return status;
}

// deckdiff: compares two decks card by card and writes the difference as a
// unified diff.
//
// Exit status, as cmp and diff use it: 0 the decks are the same, or --help
// or --version; 1 they differ; 2 trouble (a bad command line, a deck that
// cannot be opened or read or that ends inside a record, a write error).
#include <unistd.h>

#include <string>

#include "cardfile/identify.hpp"
#include "cardfile/layout_source.hpp"
#include "cli/common_options.hpp"
#include "cli/option_scan.hpp"
#include "diff/comparison.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/input.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "options.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

// Ends in a newline because it is written raw after an error message and joined directly to kHelp
// for --help.
constexpr std::string_view kUsage =
    "usage: deckdiff [-q] [-u | -U N | --unified[=N]] [--color[=WHEN]] [--hollerith[=CODE] | "
    "--listing] [--format=LAYOUT] DECK1 DECK2\n";

// Plain text that nothing ties to the option table or to the lists of layouts and codes, so a
// change there has to be repeated here by hand.
constexpr std::string_view kHelp =
    "Compare two deck files card by card and show how they differ as a unified\n"
    "diff (diff -u), one line per card: its 80 column values in octal. Cards\n"
    "are the same when their column values are; the low 4 bits of each word\n"
    "never matter.\n"
    "\n"
    "  -q         only say whether the decks differ\n"
    "  -U N       N lines of context around each change (default 3)\n"
    "  --unified[=N]  the same as -U N; the output is unified with or without it\n"
    "  -u         a unified diff, which the output always is\n"
    "  --color[=WHEN]  colour the output as GNU diff does; WHEN auto (the\n"
    "             default: only on a terminal), always or never\n"
    "  --hollerith[=CODE]  show each card as its characters in card code CODE:\n"
    "             029 (the default), 026f (026 FORTRAN) or 026c (026 commercial)\n"
    "  --listing  compare what deckprint -k lists for each deck, line by line;\n"
    "             each hunk header names the record of its first line\n"
    "  --format=LAYOUT  read both files in card layout LAYOUT: bin (the\n"
    "             default), cbn, ebcdic, text, octal, or auto (identify each)\n"
    "  --help     show this help and exit (-h too)\n"
    "  --version  show the version and exit\n"
    "\n"
    "Options are read as getopt_long reads them: before or after the decks,\n"
    "letters together (-qU0), long ones shortened (--uni=1); \"--\" ends them.\n"
    "After the second @@ of a hunk that changes a card come the card and the\n"
    "columns that differ. \"-\" names standard input, for one of the decks.\n"
    "Exit status: 0 the decks are the same, 1 they differ, 2 trouble. See\n"
    "deckdiff(1).\n";

}  // namespace

// Works in a fixed order: command line, help or version, colour, layouts of the decks, comparison,
// and last the step from outcome to exit status. Output and messages are handed the same Writer.
int main(int argc, char** argv) {
  iolayer::Writer out(STDOUT_FILENO);
  auto say = [&out](const std::string& text) { iolayer::report(out, "deckdiff", text); };
  deckdiff::Command command;
  if (auto error = deckdiff::scan(argc, argv, &command)) {
    say(*error);
    // An option that cannot be read gets the short hint; a bad value or a wrong number of decks
    // gets the usage lines.
    iolayer::report_raw(out, command.refused ? option_scan::try_help("deckdiff") : kUsage);
    return common_options::kExitTrouble;
  }
  // Must come before options.names is used: scan returns early for these requests and has not
  // stored the deck names.
  if (command.request != deckdiff::Request::kRun) {
    return common_options::tell(out, "deckdiff", command.request,
                                std::string(kUsage) + std::string(kHelp), DECK_VERSION);
  }
  // --color=auto: only on a terminal.
  command.options.color = command.color == deckdiff::Color::kAlways ||
                          (command.color == deckdiff::Color::kAuto && out.to_terminal());
  const comparison::Options& options = command.options;
  if (iolayer::is_standard_input(options.names[0]) ||
      iolayer::is_standard_input(options.names[1])) {
    iolayer::hold_standard_input();
  }
  // Each deck read in its layout (--format); without the option, the deck files.
  layout_source::FileReading readings[2];
  // options.hollerith stays null without the option, and the comparison receives it that way;
  // settle needs a real code, so the default takes its place here only.
  const card_code::CardCode& code =
      options.hollerith != nullptr ? *options.hollerith : card_code::default_code();
  // One stream named twice (/dev/stdin twice) is read once, for both.
  if (iolayer::same_stream(options.names[0], options.names[1])) readings[1].share(readings[0]);
  // With a plain format the loop is skipped and the readings are used unsettled. Otherwise the
  // decks are settled in order, so when both fail only the first is reported.
  for (int s = 0; s < 2 && !command.format.plain(); ++s) {
    const std::string name = iolayer::shown_name(options.names[s]);
    if (const int rc = readings[s].settle(command.format, options.names[s], code); rc != 0) {
      say(name + ": " + iolayer::reason(rc));
      return common_options::kExitTrouble;
    }
    // A settle that returns 0 is not enough: the file may have been read and still not be a card
    // file, and the message then says what it was found to be.
    if (!readings[s].identity().card_file) {
      say(name + ": " + identify::describe(readings[s].identity()));
      return common_options::kExitTrouble;
    }
  }
  comparison::Comparison decks(options, readings[0].source(), readings[1].source(), out);
  // Which members of r count depends on the outcome: deck, an index into names and readings, and
  // fault go with kDeckFault, code with a failed spill or write.
  const comparison::Result r = decks.run();
  using Outcome = comparison::Result::Outcome;
  switch (r.outcome) {
    case Outcome::kSame:
      return common_options::kExitSuccess;
    case Outcome::kDifferent:
      if (options.quiet) {
        out.line("deckdiff: " + iolayer::visible(options.names[0]) + " and " +
                 iolayer::visible(options.names[1]) + " differ");
        // The flush is checked before the status is chosen, so a verdict that could not be written
        // ends as trouble and not as a plain difference.
        if (!out.flush()) {
          say(common_options::write_error(out.error()));
          return common_options::kExitTrouble;
        }
      }
      return common_options::kExitFound;
    case Outcome::kDeckFault:
      // The layout reader's own fault comes first, as it tells more than the comparison can see
      // through it. The pointer can be null, so it is tested before fault() is called.
      if (const layout_source::LayoutSource* layout = readings[r.deck].layout_source();
          layout != nullptr && layout->fault()) {
        say(iolayer::shown_name(options.names[r.deck]) + ": " + layout_source::fault_text(*layout));
      } else {
        say(comparison::fault_text(options.names[r.deck], r.fault));
      }
      return common_options::kExitTrouble;
    // No deck is named, since the temporary file belongs to neither.
    case Outcome::kSpillFailed:
      say("temporary file: " + iolayer::reason(r.code));
      return common_options::kExitTrouble;
    case Outcome::kWriteFailed:
      say(common_options::write_error(r.code));
      return common_options::kExitTrouble;
  }
  // Each case above returns, so only a value outside the listed ones gets here. Without this line
  // main would end with 0, which means the decks are the same.
  return common_options::kExitTrouble;
}

// deckpunch: makes a deck file from a text, one card image per line.
//
// Every line of the text is checked before the deck is written, so a line
// that cannot be stored or a damage option naming a missing record is
// refused with nothing written; then the text is read again and the deck
// streamed record by record through a fixed buffer (punch.hpp, with the text
// read twice as iolayer/text_source.hpp tells). Memory stays the same whatever the
// size of the text or of the deck. With -o the deck is an AtomicFile: it
// appears under its name only when complete and on disk, and an existing file
// is replaced only with --force; since a refused text leaves no deck behind
// anyway, the deck file is written in the same pass that checks the text.
//
// Exit status: 0 done, 2 trouble (bad command line, a line that cannot be
// stored, a file that cannot be read or written).
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/card_layout.hpp"
#include "cli/common_options.hpp"
#include "cli/option_scan.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/atomic_file.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/signals.hpp"
#include "iolayer/spool.hpp"
#include "iolayer/text_source.hpp"
#include "iolayer/writer.hpp"
#include "layout_sink.hpp"
#include "options.hpp"
#include "punch.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

namespace dp = deckpunch;

// Character arrays, not string_views: constants with no pointer to relocate.
constexpr char kHelpText[] =
    R"(usage: deckpunch [options] [--hollerith[=CODE]] [--format=LAYOUT] [-o FILE] [text-file]

Makes a deck file from a text, one card image per line. The lines are stored
as compressed card images, 156 character codes to a record, followed by the
end mark; records are numbered from 1 and carry both marker bits, the
checksum bit and the checksum; the rest of the last record holds zero codes.
The text is read from text-file, or from standard input when the name is
absent or "-".

A line holds at most 80 characters from blank to underscore: upper case,
digits and punctuation. Any other line is refused with its line number and
the first character that cannot be stored, never changed unless --upper or
--expand-tabs says how. An empty line is stored as one blank, since an image
of length 0 would read as the end mark. A carriage return that ends a line
(CRLF text) is dropped.

Options:
  -o, --output FILE    write the deck to FILE (default, and with "-":
                       standard output, which must not be a terminal); FILE
                       appears only when the deck is complete, and must be a
                       new file or, with --force, a regular file
  --force              let -o replace an existing file
  --upper              fold lower case letters to upper case
  --expand-tabs        expand each tab to blanks up to the next of columns
                       9, 17, 25, ...; the line must then fit in 80 columns
  --packed             store each line in its packed form (for deckprint -u);
                       trailing blanks are dropped, and a line whose packed
                       form needs more than 80 characters is refused
  --fill-every-gap     store every run of blanks as fill, even one blank
                       between two words, as some other encoders do (the
                       default keeps gaps of one or two blanks as text);
                       with --packed, one unit per run of blanks
  --repeat N           store the text N times over (big decks from a small
                       text)
  --noise SEED         random low 4 bits in every word, from SEED (1 to
                       4294967295); readers ignore them
  --first-seq N        sequence number of the first record, 0 to 255
                       (default 1); the numbers run on modulo 256
  --hollerith[=CODE]   punch each line as a Hollerith card instead: its
                       characters, one a column, in card code CODE: 029
                       (the default), 026f or 026c; at most 80 characters
                       (UTF-8), no control column, checksum or sequence
                       number; not with --packed, --fill-every-gap, --noise,
                       --first-seq or the damage options
  --format=LAYOUT      write the deck in card layout LAYOUT, as deckconvert
                       converts it: bin (the default), cbn, ebcdic, text
                       or octal;
                       ebcdic holds only cards of characters (--hollerith);
                       not with --tail
  -h, --help           print this help and exit
  --version            print the version and exit

Damage, applied to the finished deck; each option may be given more than once,
and a record number must name a record of the deck:
  --clear-marker N     clear both marker bits of record N
  --break-checksum N   make the checksum of record N fail
  --sequence N=S       record N carries sequence number S (0 to 255); the
                       records after it keep theirs
  --tail BYTES         append BYTES zero bytes (1 to 159): a short last piece
  --no-end-mark        leave the end mark out; the rest of the last record
                       begins an image that the deck never finishes, so a
                       reader runs out of records before any end mark

Options may come before or after the text file, and long ones may be
shortened to a unique beginning (--vers). A text file whose name begins with
"-" is given as ./-name, or after the argument "--".

Exit status: 0 done, 2 trouble (reported on standard error).
)";

constexpr char kVersionLine[] = "deckpunch " DECK_VERSION "\n";

bool from_stdin(const dp::Settings& s) {
  return s.text_file.empty() || s.text_file == "-";
}

std::string text_name(const dp::Settings& s) {
  return from_stdin(s) ? "standard input" : iolayer::visible(s.text_file);
}

bool to_stdout(const dp::Settings& s) {
  return s.output.empty() || s.output == "-";
}

// Standard output and standard error as the run uses them: the deck (or
// the help) through a buffered writer, and messages as "deckpunch: TEXT"
// lines once what is buffered has gone out, so that the two streams keep
// their order.
class Console {
 public:
  iolayer::Writer& out() { return *out_; }

  void say(const std::string& text) { iolayer::report(*out_, "deckpunch", text); }

  // Writes help or version text on standard output.
  int print(std::string_view text) {
    out_->write(text);
    if (!out_->flush()) {
      say(common_options::write_error(out_->error()));
      return common_options::kExitTrouble;
    }
    return common_options::kExitSuccess;
  }

 private:
  std::unique_ptr<iolayer::Writer> out_ = std::make_unique<iolayer::Writer>(STDOUT_FILENO);
};

// Punches the deck onto `out` in the layout of --format: as it is for bin,
// else through a LayoutSink, and flushes `out`. Returns the message of the
// trouble, if any.
std::optional<std::string> punch_in_layout(const dp::Settings& s, iolayer::TextSource& text,
                                           const dp::Names& names, iolayer::Writer& out,
                                           dp::Output output) {
  if (s.format == card_layout::Layout::kBin) return dp::punch(s, text, names, out, output);
  const card_code::CardCode& code =
      s.hollerith != nullptr ? *s.hollerith : card_code::default_code();
  auto sink = std::make_unique<layout_sink::LayoutSink>(out, s.format, code);
  auto records = std::make_unique<iolayer::Writer>(*sink);
  std::optional<std::string> trouble = dp::punch(s, text, names, *records, output);
  if (const card_layout::Fault& fault = sink->fault()) {
    return names.deck + ": card " + std::to_string(fault.card) + " column " +
           std::to_string(fault.column) + ": " + card_layout::reason(fault, code);
  }
  if (trouble) return trouble;
  if (!out.flush()) {
    return names.deck_is_stdout ? common_options::write_error(out.error())
                                : names.deck + ": " + iolayer::reason(out.error());
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write fails with EFBIG, reported like any other
  // write error, instead of the signal ending the run without a word.
  iolayer::ignore_file_size_signal();

  Console console;
  dp::Settings s;
  std::string error;
  switch (dp::scan(argc, argv, &s, &error)) {
    case dp::Parsed::kHelp:
      return console.print(kHelpText);
    case dp::Parsed::kVersion:
      return console.print(kVersionLine);
    case dp::Parsed::kBad:
      console.say(error);
      return common_options::kExitTrouble;
    case dp::Parsed::kRefused:
      console.say(error);
      iolayer::report_raw(console.out(), option_scan::try_help("deckpunch"));
      return common_options::kExitTrouble;
    case dp::Parsed::kRun:
      break;
  }

  // Where the deck goes is settled first: a refusal costs the user no typing.
  const std::string out_name = to_stdout(s) ? "standard output" : iolayer::visible(s.output);
  atomic_file::AtomicFile file("deckpunch");
  if (to_stdout(s)) {
    if (!card_layout::is_lines(s.format) && console.out().to_terminal()) {
      console.say("standard output: refusing to write a binary deck to a terminal");
      return common_options::kExitTrouble;
    }
  } else if (atomic_file::FileStatus status = file.create(s.output, s.force); !status.ok()) {
    console.say(out_name + ": " + atomic_file::problem(status));
    return common_options::kExitTrouble;
  }

  // The text is opened once the deck has somewhere to go. A text that is
  // no regular file is kept, when it is to be read again (standard output
  // is written only after a first pass has checked the whole text; --repeat
  // reads it once more for each repeat), beside the deck or in the
  // temporary folder. A deck file is written as the text is checked: a
  // refused text leaves only its temporary file, which is removed.
  const std::string spool_folder =
      to_stdout(s) ? iolayer::temp_folder() : atomic_file::folder_of(s.output);
  const dp::Names names{text_name(s), out_name,
                        to_stdout(s) ? iolayer::visible(spool_folder) : out_name, to_stdout(s)};
  iolayer::TextSource text;
  if (!text.open(s.text_file, spool_folder, to_stdout(s) || s.repeat > 1)) {
    const bool spool = text.failure().side == iolayer::TextSource::Side::kSpool;
    console.say((spool ? names.spool : names.text) + ": " + iolayer::reason(text.failure().code));
    return common_options::kExitTrouble;
  }
  std::optional<std::string> trouble;
  if (to_stdout(s)) {
    trouble = punch_in_layout(s, text, names, console.out(), dp::Output::kKept);
  } else {
    auto writer = std::make_unique<iolayer::Writer>(file.stream());
    trouble = punch_in_layout(s, text, names, *writer, dp::Output::kTakenBack);
  }
  if (trouble) {
    console.say(*trouble);
    return common_options::kExitTrouble;
  }
  if (!to_stdout(s)) {
    if (atomic_file::FileStatus status = file.commit(); !status.ok()) {
      console.say(out_name + ": " + atomic_file::problem(status));
      return common_options::kExitTrouble;
    }
  }
  return common_options::kExitSuccess;
}

// deckpunch: makes a deck file from a text, one card image per line.
//
// Every line of the text is checked before the deck is written, so a line
// that cannot be stored or a damage option naming a missing record is
// refused with nothing written; then the text is read again and the deck
// streamed record by record through a fixed buffer (punch.hpp, with the text
// read twice as text_source.hpp tells). Memory stays the same whatever the
// size of the text or of the deck. With -o the deck is an AtomicFile: it
// appears under its name only when complete and on disk, and an existing file
// is replaced only with --force; since a refused text leaves no deck behind
// anyway, the deck file is written in the same pass that checks the text.
//
// Exit status: 0 done, 2 trouble (bad command line, a line that cannot be
// stored, a file that cannot be read or written).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardcode/cardcode.hpp"
#include "cli/commonoptions.hpp"
#include "encode/imagecoder.hpp"
#include "format/deckformat.hpp"
#include "iolayer/atomic_file.hpp"
#include "iolayer/iolayer.hpp"
#include "punch.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

namespace dp = deckpunch;
namespace df = deckformat;

// Character arrays, not string_views: constants with no pointer to relocate.
constexpr char kHelpText[] =
    R"(usage: deckpunch [options] [text-file]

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
  --help               print this help and exit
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

enum class Parsed { kRun, kHelp, kVersion, kBad };

// A whole decimal number from min to max; anything else is refused.
bool parse_number(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t* value) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty() || text[0] == '-' || v < min || v > max) {
    return false;
  }
  *value = v;
  return true;
}

std::string range_error(std::string_view option, std::string_view value, std::int64_t min,
                        std::int64_t max) {
  return std::string(option) + " " + iolayer::visible(value) + ": not a whole number from " +
         std::to_string(min) + " to " + std::to_string(max);
}

enum LongOnly {
  kPacked = 1000,
  kFillEveryGap,
  kRepeat,
  kNoise,
  kFirstSeq,
  kClearMarker,
  kBreakChecksum,
  kSequence,
  kTail,
  kNoEndMark,
  kUpper,
  kExpandTabs,
  kForce,
  kHollerith,
  kHelpFlag,
  kVersionFlag,
};

// The message for an argument that getopt_long returned '?' for. optopt is
// the value of a long option given a value it does not take, or an unknown
// short option; 0 for an unknown or ambiguous long option, which the argument
// itself names.
std::string refused_option(char** argv) {
  if (optopt >= kPacked) return iolayer::visible(argv[optind - 1]) + ": takes no value";
  return (optopt > 0 ? "-" + iolayer::visible(std::string(1, static_cast<char>(optopt)))
                     : iolayer::visible(argv[optind - 1])) +
         ": not an option (deckpunch --help lists them)";
}

// The options that mean something for card images only, refused with
// --hollerith: those of the packed form, the blanks, the records' own
// columns and the damage.
bool means_images_only(int c) {
  return c == kPacked || c == kFillEveryGap || c == kNoise || c == kFirstSeq ||
         (c >= kClearMarker && c <= kNoEndMark);
}

// Keeps in *first the name of the first such option given.
void note_images_only(int c, const std::string& name, std::string* first) {
  if (first->empty() && means_images_only(c)) *first = name;
}

// With --hollerith, no option that means something for card images only
// (`first`, the first of them given, or empty).
bool hollerith_alone(const dp::Settings& s, const std::string& first, std::string* error) {
  if (s.hollerith == nullptr || first.empty()) return true;
  *error = first + ": not with --hollerith";
  return false;
}

// --hollerith or --hollerith=CODE (`value` null for the first): the code,
// or the message every program gives for a name that is no code.
bool parse_code(const char* value, dp::Settings* s, std::string* error) {
  const commonoptions::CodeChoice choice = commonoptions::hollerith_code(
      value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
  s->hollerith = choice.code;
  if (s->hollerith == nullptr) {
    *error = choice.error;
    return false;
  }
  return true;
}

Parsed parse(int argc, char** argv, dp::Settings* s, std::string* error) {
  // Made here, not kept: a kept table of pointers is an object the loader
  // writes, not a constant.
  const option long_options[] = {
      {"output", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, kForce},
      {"upper", no_argument, nullptr, kUpper},
      {"expand-tabs", no_argument, nullptr, kExpandTabs},
      {"packed", no_argument, nullptr, kPacked},
      {"fill-every-gap", no_argument, nullptr, kFillEveryGap},
      {"repeat", required_argument, nullptr, kRepeat},
      {"noise", required_argument, nullptr, kNoise},
      {"first-seq", required_argument, nullptr, kFirstSeq},
      {"clear-marker", required_argument, nullptr, kClearMarker},
      {"break-checksum", required_argument, nullptr, kBreakChecksum},
      {"sequence", required_argument, nullptr, kSequence},
      {"tail", required_argument, nullptr, kTail},
      {"no-end-mark", no_argument, nullptr, kNoEndMark},
      {"hollerith", optional_argument, nullptr, kHollerith},
      {"help", no_argument, nullptr, kHelpFlag},
      {"version", no_argument, nullptr, kVersionFlag},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // getopt's own messages do not follow our format
  int index = -1;
  int c;
  // The first option given that means nothing for a Hollerith deck.
  std::string binary_only;
  while ((c = getopt_long(argc, argv, ":o:", long_options, &index)) != -1) {
    // The option's full name, for messages.
    std::string name = index >= 0 ? "--" + std::string(long_options[index].name) : "-o";
    index = -1;
    std::string_view value = optarg != nullptr ? optarg : "";
    std::int64_t n = 0;
    note_images_only(c, name, &binary_only);
    switch (c) {
      case 'o':
        if (value.empty()) {
          *error = name + ": needs a value";
          return Parsed::kBad;
        }
        s->output = value;
        break;
      case kForce:
        s->force = true;
        break;
      case kUpper:
        s->line.upper = true;
        break;
      case kExpandTabs:
        s->line.expand_tabs = true;
        break;
      case kPacked:
        s->packed = true;
        break;
      case kFillEveryGap:
        s->blanks = encoder::Blanks::kEveryRunAsFill;
        break;
      case kRepeat:
        if (!parse_number(value, 1, INT32_MAX, &n)) {
          *error = range_error(name, value, 1, INT32_MAX);
          return Parsed::kBad;
        }
        s->repeat = n;
        break;
      case kNoise:
        if (!parse_number(value, 1, UINT32_MAX, &n)) {
          *error = range_error(name, value, 1, UINT32_MAX);
          return Parsed::kBad;
        }
        s->noise = static_cast<std::uint32_t>(n);
        break;
      case kFirstSeq:
        if (!parse_number(value, 0, 255, &n)) {
          *error = range_error(name, value, 0, 255);
          return Parsed::kBad;
        }
        s->first_seq = static_cast<int>(n);
        break;
      case kClearMarker:
      case kBreakChecksum:
        if (!parse_number(value, 1, INT64_MAX, &n)) {
          *error = name + " " + iolayer::visible(value) + ": not a record number";
          return Parsed::kBad;
        }
        s->damage.push_back(
            {c == kClearMarker ? dp::Damage::Kind::kClearMarker : dp::Damage::Kind::kBreakChecksum,
             n, 0, name + " " + iolayer::visible(value)});
        break;
      case kSequence: {
        std::size_t eq = value.find('=');
        std::int64_t seq = 0;
        if (eq == std::string_view::npos || !parse_number(value.substr(0, eq), 1, INT64_MAX, &n) ||
            !parse_number(value.substr(eq + 1), 0, 255, &seq)) {
          *error = name + " " + iolayer::visible(value) +
                   ": not RECORD=NUMBER with a record number and a number from 0 to 255";
          return Parsed::kBad;
        }
        s->damage.push_back({dp::Damage::Kind::kSequence, n, static_cast<int>(seq),
                             name + " " + iolayer::visible(value)});
        break;
      }
      case kTail:
        if (!parse_number(value, 1, df::kRecordBytes - 1, &n)) {
          *error = range_error(name, value, 1, df::kRecordBytes - 1);
          return Parsed::kBad;
        }
        s->tail = static_cast<int>(n);
        break;
      case kNoEndMark:
        s->end_mark = false;
        break;
      case kHollerith:
        if (!parse_code(optarg, s, error)) return Parsed::kBad;
        break;
      case kHelpFlag:
        return Parsed::kHelp;
      case kVersionFlag:
        return Parsed::kVersion;
      case ':':  // the option that lacks its value is the last argument taken
        *error = iolayer::visible(argv[optind - 1]) + ": needs a value";
        return Parsed::kBad;
      default:
        *error = refused_option(argv);
        return Parsed::kBad;
    }
  }
  if (!hollerith_alone(*s, binary_only, error)) return Parsed::kBad;
  if (optind < argc) s->text_file = argv[optind++];
  if (optind < argc) {
    *error = iolayer::visible(argv[optind]) + ": only one text file may be given";
    return Parsed::kBad;
  }
  return Parsed::kRun;
}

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
      say("standard output: " + std::string(std::strerror(out_->error())));
      return commonoptions::kExitTrouble;
    }
    return commonoptions::kExitSuccess;
  }

 private:
  std::unique_ptr<iolayer::Writer> out_ = std::make_unique<iolayer::Writer>(STDOUT_FILENO);
};

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write fails with EFBIG, reported like any other
  // write error, instead of the signal ending the run without a word.
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));

  Console console;
  dp::Settings s;
  std::string error;
  switch (parse(argc, argv, &s, &error)) {
    case Parsed::kHelp:
      return console.print(kHelpText);
    case Parsed::kVersion:
      return console.print(kVersionLine);
    case Parsed::kBad:
      console.say(error);
      return commonoptions::kExitTrouble;
    case Parsed::kRun:
      break;
  }

  // Where the deck goes is settled first: a refusal costs the user no typing.
  const std::string out_name = to_stdout(s) ? "standard output" : iolayer::visible(s.output);
  atomicfile::AtomicFile file("deckpunch");
  if (to_stdout(s)) {
    if (::isatty(STDOUT_FILENO) != 0) {
      console.say("standard output: refusing to write a binary deck to a terminal");
      return commonoptions::kExitTrouble;
    }
  } else if (atomicfile::FileStatus status = file.create(s.output, s.force); !status.ok()) {
    console.say(out_name + ": " + atomicfile::problem(status));
    return commonoptions::kExitTrouble;
  }

  // The text is opened once the deck has somewhere to go. A text that is
  // no regular file is kept, when it is to be read again (standard output
  // is written only after a first pass has checked the whole text; --repeat
  // reads it once more for each repeat), beside the deck or in the
  // temporary folder. A deck file is written as the text is checked: a
  // refused text leaves only its temporary file, which is removed.
  const std::string spool_folder =
      to_stdout(s) ? iolayer::temp_folder() : atomicfile::folder_of(s.output);
  const dp::Names names{text_name(s), out_name,
                        to_stdout(s) ? iolayer::visible(spool_folder) : out_name};
  dp::TextSource text;
  if (!text.open(s.text_file, spool_folder, to_stdout(s) || s.repeat > 1)) {
    const bool spool = text.failure().side == dp::TextSource::Side::kSpool;
    console.say((spool ? names.spool : names.text) + ": " + iolayer::reason(text.failure().code));
    return commonoptions::kExitTrouble;
  }
  std::optional<std::string> trouble;
  if (to_stdout(s)) {
    trouble = dp::punch(s, text, names, console.out());
  } else {
    auto writer = std::make_unique<iolayer::Writer>(file.stream());
    trouble = dp::punch(s, text, names, *writer, dp::Output::kTakenBack);
  }
  if (trouble) {
    console.say(*trouble);
    return commonoptions::kExitTrouble;
  }
  if (!to_stdout(s)) {
    if (atomicfile::FileStatus status = file.commit(); !status.ok()) {
      console.say(out_name + ": " + atomicfile::problem(status));
      return commonoptions::kExitTrouble;
    }
  }
  return commonoptions::kExitSuccess;
}

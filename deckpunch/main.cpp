// mkdeck: makes a deck file from a text, one card image per line.
//
// The whole text is read and encoded before anything is written, so a line
// that cannot be stored or a damage option naming a missing record is
// refused with nothing created. The deck itself is streamed record by record
// through a fixed buffer, so --repeat makes decks of any size in little
// memory. A deck written to a named regular file goes to FILE.tmp first and
// is renamed when complete: a failed run never leaves a half deck under the
// name.
//
// Exit status: 0 done, 2 trouble (bad command line, a line that cannot be
// stored, a file that cannot be read or written).
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deckbuilder.hpp"
#include "iolayer.hpp"

namespace {

namespace db = deckbuilder;
namespace rf = recordformat;

constexpr std::string_view kHelpText =
    R"(usage: mkdeck [options] [text-file]

Makes a deck file from a text, one card image per line. The lines are stored
as compressed card images, 156 character codes to a record, followed by the
end mark; records are numbered from 1 and carry both marker bits, the
checksum bit and the checksum; the rest of the last record holds zero codes.
The text is read from text-file, or from standard input when the name is
absent or "-".

A line holds at most 80 characters from blank to underscore (no lower case,
no tabs); any other line is refused with its line number, never changed. An
empty line is stored as one blank, since an image of length 0 would read as
the end mark. A carriage return that ends a line (CRLF text) is dropped.

Options:
  -o, --output FILE    write the deck to FILE (default: standard output,
                       which must not be a terminal)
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
  --help               print this help and exit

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

Exit status: 0 done, 2 trouble (reported on standard error).
)";

struct Damage {
  enum class Kind { kClearMarker, kBreakChecksum, kSequence };
  Kind kind;
  std::int64_t record;
  int seq = 0;
  std::string option;  // as given, for messages
};

struct Settings {
  std::string text_file;  // empty or "-": standard input
  std::string output;     // empty: standard output
  bool packed = false;
  db::Blanks blanks = db::Blanks::kLongRunsAsFill;
  std::int64_t repeat = 1;
  std::uint32_t noise = 0;
  int first_seq = 1;
  std::vector<Damage> damage;
  int tail = 0;
  bool end_mark = true;
};

enum class Parsed { kRun, kHelp, kBad };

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
  return std::string(option) + " " + std::string(value) + ": not a whole number from " +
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
  kHelpFlag,
};

Parsed parse(int argc, char** argv, Settings* s, std::string* error) {
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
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
      {"help", no_argument, nullptr, kHelpFlag},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // getopt's own messages do not follow our format
  int index = -1;
  int c;
  while ((c = getopt_long(argc, argv, ":o:", kOptions, &index)) != -1) {
    // The option's full name, for messages.
    std::string name = index >= 0 ? "--" + std::string(kOptions[index].name) : "-o";
    index = -1;
    std::string_view value = optarg != nullptr ? optarg : "";
    std::int64_t n = 0;
    switch (c) {
      case 'o':
        s->output = optarg;
        break;
      case kPacked:
        s->packed = true;
        break;
      case kFillEveryGap:
        s->blanks = db::Blanks::kEveryRunAsFill;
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
          *error = name + " " + std::string(value) + ": not a record number";
          return Parsed::kBad;
        }
        s->damage.push_back(
            {c == kClearMarker ? Damage::Kind::kClearMarker : Damage::Kind::kBreakChecksum, n, 0,
             name + " " + std::string(value)});
        break;
      case kSequence: {
        std::size_t eq = value.find('=');
        std::int64_t seq = 0;
        if (eq == std::string_view::npos || !parse_number(value.substr(0, eq), 1, INT64_MAX, &n) ||
            !parse_number(value.substr(eq + 1), 0, 255, &seq)) {
          *error = name + " " + std::string(value) +
                   ": not RECORD=NUMBER with a record number and a number from 0 to 255";
          return Parsed::kBad;
        }
        s->damage.push_back(
            {Damage::Kind::kSequence, n, static_cast<int>(seq), name + " " + std::string(value)});
        break;
      }
      case kTail:
        if (!parse_number(value, 1, rf::kRecordBytes - 1, &n)) {
          *error = range_error(name, value, 1, rf::kRecordBytes - 1);
          return Parsed::kBad;
        }
        s->tail = static_cast<int>(n);
        break;
      case kNoEndMark:
        s->end_mark = false;
        break;
      case kHelpFlag:
        return Parsed::kHelp;
      case ':':  // the option that lacks its value is the last argument taken
        *error = std::string(argv[optind - 1]) + ": needs a value";
        return Parsed::kBad;
      default:  // '?': optopt names an unknown short option, else the argument does
        *error = (optopt != 0 ? "-" + std::string(1, static_cast<char>(optopt))
                              : std::string(argv[optind - 1])) +
                 ": not an option (mkdeck --help lists them)";
        return Parsed::kBad;
    }
  }
  if (optind < argc) s->text_file = argv[optind++];
  if (optind < argc) {
    *error = std::string(argv[optind]) + ": only one text file may be given";
    return Parsed::kBad;
  }
  return Parsed::kRun;
}

bool from_stdin(const Settings& s) {
  return s.text_file.empty() || s.text_file == "-";
}

std::string text_name(const Settings& s) {
  return from_stdin(s) ? "standard input" : s.text_file;
}

bool read_text(const Settings& s, std::string* text, std::string* error) {
  int fd = from_stdin(s) ? STDIN_FILENO : ::open(s.text_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = text_name(s) + ": " + std::strerror(errno);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = text_name(s) + ": " + std::strerror(errno);
      if (fd != STDIN_FILENO) ::close(fd);
      return false;
    }
    text->append(buf, static_cast<std::size_t>(n));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return true;
}

// The codes of every line of the text, each line one image.
bool encode_text(const Settings& s, std::string_view text, std::vector<unsigned char>* codes,
                 std::string* error) {
  std::int64_t number = 0;
  std::string packed;
  std::string why;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool ok;
    if (line.size() > 80) {
      why = "longer than 80 characters (" + std::to_string(line.size()) + ")";
      ok = false;
    } else if (s.packed) {
      ok = db::pack_line(line, &packed, &why, s.blanks) &&
           db::encode_image(packed, *codes, &why, s.blanks);
    } else {
      ok = db::encode_image(line, *codes, &why, s.blanks);
    }
    if (!ok) {
      *error = text_name(s) + ": line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

// Where the deck goes: a descriptor, and the temporary file to rename when done.
struct Output {
  int fd = -1;
  std::string name;  // for messages
  std::string temp;  // nonempty: written here, renamed to name at the end
};

bool open_output(const Settings& s, Output* out, std::string* error) {
  if (s.output.empty()) {
    out->fd = STDOUT_FILENO;
    out->name = "standard output";
  } else {
    out->name = s.output;
    // A regular file (or a new one) is replaced whole; devices, FIFOs and
    // links are written in place.
    struct stat st {};
    bool replace = ::lstat(s.output.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
    if (replace) out->temp = s.output + ".tmp";
    const std::string& path = replace ? out->temp : s.output;
    out->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out->fd < 0) {
      *error = out->name + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::isatty(out->fd) != 0) {
    *error = out->name + ": refusing to write a binary deck to a terminal";
    return false;
  }
  return true;
}

// Applies the damage that falls on the records of `chunk`, whose first
// record is number `first`.
void apply_damage(const std::vector<Damage>& damage, std::int64_t first, std::string& chunk) {
  std::int64_t count = static_cast<std::int64_t>(chunk.size() / rf::kRecordBytes);
  for (const Damage& d : damage) {
    if (d.record < first || d.record >= first + count) continue;
    int n = static_cast<int>(d.record - first + 1);
    switch (d.kind) {
      case Damage::Kind::kClearMarker:
        db::clear_marker(chunk, n);
        break;
      case Damage::Kind::kBreakChecksum:
        db::break_checksum(chunk, n);
        break;
      case Damage::Kind::kSequence:
        db::set_sequence(chunk, n, d.seq);
        break;
    }
  }
}

// Writes the deck record by record; returns the errno of a failed write, or 0.
int write_deck(const Settings& s, const std::vector<unsigned char>& codes, int fd) {
  // 4096 records a write: big writes, small memory.
  constexpr std::size_t kChunkBytes = 4096 * rf::kRecordBytes;
  auto writer = std::make_unique<iolayer::Writer>(fd);
  db::RecordMaker maker(s.first_seq, {true, true, s.noise});
  std::string chunk;
  chunk.reserve(kChunkBytes);
  std::int64_t first = 1;  // number of the chunk's first record
  auto send = [&] {
    apply_damage(s.damage, first, chunk);
    first += static_cast<std::int64_t>(chunk.size() / rf::kRecordBytes);
    writer->write(chunk);
    chunk.clear();
  };
  for (std::int64_t r = 0; r < s.repeat && !writer->failed(); ++r) {
    // At most one record's codes at a time, so the chunk never outgrows its size.
    for (std::size_t at = 0; at < codes.size(); at += rf::kCodes) {
      maker.put(codes.data() + at, std::min<std::size_t>(rf::kCodes, codes.size() - at), chunk);
      if (chunk.size() >= kChunkBytes) send();
    }
  }
  if (s.end_mark) {
    unsigned char end = 0;  // group count 0
    maker.put(&end, 1, chunk);
  }
  // Without the end mark the padding begins an image of 63 groups, which
  // needs thousands of codes: no padding can finish it, none reads as a mark.
  maker.finish(chunk, s.end_mark ? 0 : 63);
  send();
  writer->write(std::string(static_cast<std::size_t>(s.tail), '\0'));
  writer->flush();
  return writer->error();
}

void say(const std::string& text) {
  iolayer::out().flush();
  std::string line = "mkdeck: " + text + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  std::string error;
  switch (parse(argc, argv, &s, &error)) {
    case Parsed::kHelp:
      iolayer::out().write(kHelpText);
      if (!iolayer::out().flush()) {
        say("write error: " + iolayer::reason(iolayer::out().error()));
        return 2;
      }
      return 0;
    case Parsed::kBad:
      say(error);
      return 2;
    case Parsed::kRun:
      break;
  }

  std::string text;
  std::vector<unsigned char> codes;
  if (!read_text(s, &text, &error) || !encode_text(s, text, &codes, &error)) {
    say(error);
    return 2;
  }
  std::uint64_t total =
      static_cast<std::uint64_t>(codes.size()) * static_cast<std::uint64_t>(s.repeat) +
      (s.end_mark ? 1 : 0);
  std::int64_t records =
      std::max<std::int64_t>(1, static_cast<std::int64_t>((total + rf::kCodes - 1) / rf::kCodes));
  for (const Damage& d : s.damage) {
    if (d.record > records) {
      say(d.option + ": the deck has " + std::to_string(records) +
          (records == 1 ? " record" : " records"));
      return 2;
    }
  }

  Output out;
  if (!open_output(s, &out, &error)) {
    say(error);
    if (!out.temp.empty() && out.fd >= 0) ::unlink(out.temp.c_str());
    return 2;
  }
  int code = write_deck(s, codes, out.fd);
  if (code == 0 && out.fd != STDOUT_FILENO && ::close(out.fd) != 0) code = errno;
  if (code == 0 && !out.temp.empty() && ::rename(out.temp.c_str(), s.output.c_str()) != 0) {
    code = errno;
  }
  if (code != 0) {
    say(out.name + ": " + std::strerror(code));
    if (!out.temp.empty()) ::unlink(out.temp.c_str());
    return 2;
  }
  return 0;
}

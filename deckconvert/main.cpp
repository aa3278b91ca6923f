// deckconvert: converts a card file from one layout to another (bin, cbn,
// ebcdic, text), and identifies the layout of card files.
//
// The conversion writes all or nothing. With -o the file is an AtomicFile,
// written as the cards are converted and put in place only when every card
// has converted. Standard output cannot be taken back, so nothing goes
// there before the whole file has been checked: the file is read once to
// check it and once to convert it, unless it is known to convert already
// (checked_already). An input that cannot be read twice (a
// pipe) is first kept in an unnamed temporary file, and read from there
// (also to identify it). Either way memory does not grow with the file.
//
// Exit status: 0 converted, every file identified (none damaged), --help or
// --version; 1 a card cannot be converted, or a file is no card file or a
// damaged one; 2 trouble (bad command line, a file that cannot be read or
// written).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "atomic_file.hpp"
#include "cardcode.hpp"
#include "cardlayout.hpp"
#include "commonoptions.hpp"
#include "convert.hpp"
#include "identify.hpp"
#include "identifyfile.hpp"
#include "layoutsource.hpp"
#include "pagebuffer.hpp"
#include "recordfile.hpp"
#include "writer.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

constexpr std::string_view kProgram = "deckconvert";

constexpr std::string_view kHelp =
    "usage: deckconvert [-f LAYOUT] -t LAYOUT [--code=CODE] [-o OUT [--force]] FILE\n"
    "       deckconvert --identify FILE...\n"
    "Convert a card file from one layout to another, or tell the layout of\n"
    "card files.\n"
    "\n"
    "  -f, --from LAYOUT  the layout of FILE: bin, cbn, ebcdic, text, or auto\n"
    "                     (the default: identify it)\n"
    "  -t, --to LAYOUT    the layout to write: bin, cbn, ebcdic or text\n"
    "  --code=CODE        the card code of text: 029 (the default), 026f or 026c\n"
    "  -o, --output OUT   write to OUT, whole or not at all (default: standard\n"
    "                     output); a new file or, with --force, a regular file\n"
    "  --force            let -o replace an existing file\n"
    "  --identify         write one line per FILE: its layout and its cards\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "FILE \"-\" is standard input.\n"
    "Layouts: bin (160 bytes a card, the deck format), cbn (160 bytes a card,\n"
    "two bytes a column with parity), ebcdic (80 bytes a card, the EBCDIC card\n"
    "code), text (a line a card in the card code, ~raw for other cards).\n"
    "Exit status: 0 done, 1 a card cannot be converted or a file is no card\n"
    "file or a damaged one, 2 trouble. See deckconvert(1).\n";

enum LongOnly { kCode = 256, kForce, kIdentify, kHelpFlag, kVersionFlag };

struct Settings {
  std::optional<cardlayout::Layout> from;  // none: identify
  std::optional<cardlayout::Layout> to;
  const cardcode::CardCode* code = &cardcode::default_code();
  std::string output;
  bool force = false;
  bool identify = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
};

std::string layouts_text(bool with_auto) {
  return with_auto ? "bin, cbn, ebcdic, text or auto" : "bin, cbn, ebcdic or text";
}

// The layout of -f or -t: one of the names, or auto for -f.
bool parse_layout(const char* value, bool from, std::optional<cardlayout::Layout>* layout,
                  std::string* error) {
  const std::string_view name(value);
  if (from && name == "auto") {
    layout->reset();
    return true;
  }
  if (const auto l = cardlayout::layout_named(name)) {
    *layout = *l;
    return true;
  }
  *error = std::string(from ? "option -f" : "option -t") + ": no such layout: '" +
           iolayer::visible(name) + "' (" + layouts_text(from) + ")";
  return false;
}

bool parse(int argc, char** argv, Settings* s, std::string* error) {
  const option long_options[] = {
      {"from", required_argument, nullptr, 'f'},
      {"to", required_argument, nullptr, 't'},
      {"output", required_argument, nullptr, 'o'},
      {"code", required_argument, nullptr, kCode},
      {"force", no_argument, nullptr, kForce},
      {"identify", no_argument, nullptr, kIdentify},
      {"help", no_argument, nullptr, kHelpFlag},
      {"version", no_argument, nullptr, kVersionFlag},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // getopt's own messages do not follow our format
  int c = 0;
  int index = -1;
  while ((c = getopt_long(argc, argv, ":f:t:o:", long_options, &index)) != -1) {
    const bool long_form = index >= 0;  // --output rather than -o, for the message
    index = -1;
    switch (c) {
      case 'f':
        if (!parse_layout(optarg, true, &s->from, error)) return false;
        break;
      case 't':
        if (!parse_layout(optarg, false, &s->to, error)) return false;
        break;
      case 'o':
        // An empty name is no file; standard output is "-" or no -o.
        if (*optarg == '\0') {
          *error = std::string(long_form ? "--output" : "-o") + ": needs a value";
          return false;
        }
        s->output = optarg;
        break;
      case kCode: {
        const commonoptions::CodeChoice choice = commonoptions::hollerith_code(optarg);
        if (choice.code == nullptr) {
          // The message every program gives, under this option's name.
          *error = "option --code" + choice.error.substr(choice.error.find(':'));
          return false;
        }
        s->code = choice.code;
        break;
      }
      case kForce:
        s->force = true;
        break;
      case kIdentify:
        s->identify = true;
        break;
      case kHelpFlag:
        s->help = true;
        return true;
      case kVersionFlag:
        s->version = true;
        return true;
      case ':':
        *error = iolayer::visible(argv[optind - 1]) + ": a value is missing";
        return false;
      default:
        *error = (optopt > 0 && optopt < 256
                      ? "-" + iolayer::visible(std::string(1, static_cast<char>(optopt)))
                      : iolayer::visible(argv[optind - 1])) +
                 ": not an option (deckconvert --help lists them)";
        return false;
    }
  }
  for (int i = optind; i < argc; ++i) s->files.emplace_back(argv[i]);
  if (s->identify) {
    if (s->files.empty()) *error = "--identify: no file named";
    return !s->files.empty();
  }
  if (!s->to) {
    *error = "no layout to write: -t LAYOUT (" + layouts_text(false) + ")";
    return false;
  }
  if (s->files.size() != 1) {
    *error = s->files.empty() ? "no file named" : "only one file may be converted at a time";
    return false;
  }
  if (s->force && s->output.empty()) {
    *error = "--force: only with -o";
    return false;
  }
  return true;
}

class Console {
 public:
  iolayer::Writer& out() { return out_; }
  void say(const std::string& text) { iolayer::report(out_, kProgram, text); }

 private:
  iolayer::Writer out_{STDOUT_FILENO};
};

// --identify: a line for each file; a file that is no card file, or one
// with damage, is a finding.
int identify_files(const Settings& s, Console& console) {
  bool unidentified = false;
  bool trouble = false;
  for (const std::string& name : s.files) {
    identify::Identity identity;
    if (const int rc = identifyfile::identify(name, *s.code, &identity); rc != 0) {
      console.say(iolayer::shown_name(name) + ": " + iolayer::reason(rc));
      trouble = true;
      continue;
    }
    if (!identity.card_file || identity.damaged()) unidentified = true;
    console.out().line(iolayer::shown_name(name) + ": " + identify::describe(identity));
  }
  if (!console.out().flush()) {
    console.say("write error: " + iolayer::reason(console.out().error()));
    return commonoptions::kExitTrouble;
  }
  return commonoptions::exit_status(trouble, unidentified);
}

std::string temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// A temporary file with no name: -1 and errno on failure.
int unnamed_temp(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  std::string path = folder + "/.deckconvert-XXXXXX";
  const int fd2 = ::mkstemp(path.data());
  if (fd2 >= 0) ::unlink(path.c_str());
  return fd2;
}

// Copies the whole input `name` (standard input for "-") into `fd`.
// Returns 0, or the errno of the side that failed (*reading: the input's).
int keep_input(const std::string& name, int fd, bool* reading) {
  *reading = true;
  const bool from_stdin = iolayer::is_standard_input(name);
  int in = STDIN_FILENO;
  while (!from_stdin) {
    in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0 || errno != EINTR) break;
  }
  if (in < 0) return errno;
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  const iolayer::PageBuffer buffer = iolayer::page_buffer(kBuffer);
  int rc = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = errno;
      break;
    }
    if (n == 0) break;
    if (const int w = iolayer::write_all(fd, reinterpret_cast<const char*>(buffer.get()),
                                         static_cast<std::size_t>(n));
        w != 0) {
      *reading = false;
      rc = w;
      break;
    }
  }
  if (!from_stdin) ::close(in);
  return rc;
}

// Standard input is always kept first: it is read from where it stands.
bool can_read_twice(const std::string& name) {
  struct stat st;
  return !iolayer::is_standard_input(name) && ::stat(name.c_str(), &st) == 0 &&
         (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// Tells what stopped a conversion; returns the exit status.
int report(const convert::Outcome& o, const std::string& file, const std::string& out_name,
           const cardcode::CardCode& code, Console& console) {
  switch (o.kind) {
    case convert::Outcome::Kind::kDone:
      return commonoptions::kExitSuccess;
    case convert::Outcome::Kind::kFault:
      console.say(file + ": card " + std::to_string(o.fault.card) + " column " +
                  std::to_string(o.fault.column) + ": " + cardlayout::reason(o.fault, code));
      return commonoptions::kExitFound;
    case convert::Outcome::Kind::kOpenFailed:
    case convert::Outcome::Kind::kReadFailed:
      console.say(file + ": " + iolayer::reason(o.code));
      return commonoptions::kExitTrouble;
    case convert::Outcome::Kind::kWriteFailed:
      console.say(out_name + ": " + iolayer::reason(o.code));
      return commonoptions::kExitTrouble;
  }
  return commonoptions::kExitTrouble;
}

int convert_file(const Settings& s, Console& console, const std::string& name,
                 const std::string& file);

// Whether every card of the file is known to convert without a pass that
// checks them first. Only writing ebcdic from another layout can refuse a
// card that reads (a column with no EBCDIC code); reading checks the rest,
// as identifying the file in the layout read checks every card of it:
//   - a file identified (-f auto) was checked so, in the layout taken,
//     unless it was found damaged (`whole` false);
//   - a bin or ebcdic file can fail only by a card cut short: its length
//     tells;
//   - a large cbn or text file is identified now in that layout alone, in
//     parts at once (faster than a pass of one reader), and is checked when
//     the layout fits.
// A file that the identification finds damaged gets the checking pass,
// which tells where.
bool checked_already(const std::string& name, const Settings& s, cardlayout::Layout from,
                     bool whole) {
  using cardlayout::Layout;
  if (*s.to == Layout::kEbcdic && from != Layout::kEbcdic) return false;
  if (!s.from) return whole;
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (from == Layout::kBin || from == Layout::kEbcdic) {
    return st.st_size % cardlayout::card_bytes(from) == 0;
  }
  return identifyfile::fits_in_parts(name, from, *s.code);
}

// Converts the file named on the command line, from a copy kept in a
// temporary file when it cannot be read twice.
int convert_input(const Settings& s, Console& console) {
  const std::string& name = s.files.front();
  const std::string file = iolayer::shown_name(name);
  if (can_read_twice(name)) return convert_file(s, console, name, file);
  const std::string folder = temp_folder();
  const int fd = unnamed_temp(folder);
  if (fd < 0) {
    console.say(iolayer::visible(folder) + ": " + std::strerror(errno));
    return commonoptions::kExitTrouble;
  }
  bool reading = true;
  int status = commonoptions::kExitSuccess;
  if (const int rc = keep_input(name, fd, &reading); rc != 0) {
    console.say((reading ? file : iolayer::visible(folder)) + ": " + std::strerror(rc));
    status = commonoptions::kExitTrouble;
  } else {
    // The kept copy, opened afresh by its descriptor's name for each read.
    status = convert_file(s, console, "/dev/fd/" + std::to_string(fd), file);
  }
  ::close(fd);
  return status;
}

// Converts `name`, a file that can be read twice; messages name it `file`.
int convert_file(const Settings& s, Console& console, const std::string& name,
                 const std::string& file) {
  const bool to_stdout = s.output.empty() || s.output == "-";
  const std::string out_name = to_stdout ? "standard output" : iolayer::visible(s.output);
  if (to_stdout && *s.to != cardlayout::Layout::kText && ::isatty(STDOUT_FILENO) != 0) {
    console.say("standard output: refusing to write a binary card file to a terminal");
    return commonoptions::kExitTrouble;
  }
  // The layout read: as given, or identified.
  cardlayout::Layout from = cardlayout::Layout::kBin;
  bool whole = true;  // identified, and no damage found
  if (s.from) {
    from = *s.from;
  } else {
    identify::Identity identity;
    if (const int rc = identifyfile::identify(name, *s.code, &identity); rc != 0) {
      console.say(file + ": " + iolayer::reason(rc));
      return commonoptions::kExitTrouble;
    }
    if (!identity.card_file) {
      console.say(file + ": " + identify::describe(identity));
      return commonoptions::kExitFound;
    }
    from = identity.layout;
    whole = !identity.damaged();
    if (identity.fitting() > 1) {
      console.say(
          file + ": " +
          identify::describe(identity).substr(identify::describe(identity).rfind("; ") + 2));
    }
  }
  iolayer::RecordFile bytes;
  layoutsource::LayoutSource in(bytes, from, *s.code);

  if (!to_stdout) {
    atomicfile::AtomicFile target("deckconvert");
    if (const atomicfile::FileStatus st = target.create(s.output, s.force); !st.ok()) {
      console.say(out_name + ": " + atomicfile::problem(st));
      return commonoptions::kExitTrouble;
    }
    auto writer = std::make_unique<iolayer::Writer>(target.stream());
    const convert::Outcome o = convert::run(in, name, *s.to, *s.code, writer.get());
    if (o.kind != convert::Outcome::Kind::kDone) {
      target.abandon();
      return report(o, file, out_name, *s.code, console);
    }
    if (const atomicfile::FileStatus st = target.commit(); !st.ok()) {
      console.say(out_name + ": " + atomicfile::problem(st));
      return commonoptions::kExitTrouble;
    }
    return commonoptions::kExitSuccess;
  }
  // First every card is checked, then the file is read again and written.
  if (!checked_already(name, s, from, whole)) {
    const convert::Outcome checked = convert::run(in, name, *s.to, *s.code, nullptr);
    if (checked.kind != convert::Outcome::Kind::kDone) {
      return report(checked, file, out_name, *s.code, console);
    }
  }
  return report(convert::run(in, name, *s.to, *s.code, &console.out()), file, out_name, *s.code,
                console);
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write fails with EFBIG, reported like any other
  // write error, instead of the signal ending the run without a word.
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
  Console console;
  Settings s;
  std::string error;
  if (!parse(argc, argv, &s, &error)) {
    console.say(error);
    return commonoptions::kExitTrouble;
  }
  if (std::find_if(s.files.begin(), s.files.end(), iolayer::is_standard_input) != s.files.end()) {
    iolayer::hold_standard_input();
  }
  if (s.help || s.version) {
    return commonoptions::tell(
        console.out(), kProgram,
        s.help ? commonoptions::Request::kHelp : commonoptions::Request::kVersion, kHelp,
        DECK_VERSION);
  }
  int status = s.identify ? identify_files(s, console) : convert_input(s, console);
  if (!console.out().flush()) {
    console.say("write error: " + iolayer::reason(console.out().error()));
    status = commonoptions::kExitTrouble;
  }
  return status;
}

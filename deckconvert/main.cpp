// deckconvert: converts card files from one layout to another (bin, cbn,
// ebcdic, text, octal), joined into one and cut to ranges of cards on
// request, and identifies the layout of card files.
//
// The conversion writes all or nothing, for all the files at once (one
// convert::Join over them). With -o the file is an AtomicFile,
// written as the cards are converted and put in place only when every card
// has converted. Standard output cannot be taken back, so the cards are
// converted into a spool (an unnamed temporary file, iolayer::Spool) and
// copied to standard output only when every card has converted: the bytes
// checked are the bytes written, whatever happens to the file meanwhile.
// The file is opened once (iolayer::Input): a pipe is read once, and what
// identification reads of it (-f auto) is kept for the conversion. Either
// way memory does not grow with the file, and a spool stops at the
// programs' limit (an endless input). --sort and --renumber are a stage
// between the reading and the writing (card_order.hpp); --sort holds the
// cards, and so takes memory as the file grows.
//
// Exit status: 0 converted, every file identified (none damaged), --help or
// --version; 1 a card cannot be converted, or a file is no card file or a
// damaged one; 2 trouble (bad command line, a file that cannot be read or
// written).
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/convert.hpp"
#include "cardfile/identify.hpp"
#include "cardfile/identify_file.hpp"
#include "cardfile/layout_source.hpp"
#include "cli/common_options.hpp"
#include "cli/option_scan.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/atomic_file.hpp"
#include "iolayer/input.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/signals.hpp"
#include "iolayer/spool.hpp"
#include "iolayer/takeback.hpp"
#include "iolayer/writer.hpp"
#include "options.hpp"

#ifndef DECK_VERSION
#error "DECK_VERSION (the project's version) must be defined by the build"
#endif

namespace {

using deckconvert::Settings;

constexpr std::string_view kProgram = "deckconvert";

constexpr std::string_view kHelp =
    "usage: deckconvert [--format=LAYOUT] -t LAYOUT [--hollerith[=CODE]] [--cards=RANGE] "
    "[--sort[=FROM-TO]] [--renumber[=FROM-TO[,START[,STEP]]]] [-o OUT [--force]] FILE...\n"
    "       deckconvert --identify [--hollerith[=CODE]] FILE...\n"
    "Convert card files from one layout to another, joined into one in the\n"
    "order given, or tell the layout of card files.\n"
    "\n"
    "  --format=LAYOUT    the layout of each FILE: bin, cbn, ebcdic, text, octal,\n"
    "                     or auto (the default: identify each); also -f, --from\n"
    "  -t, --to LAYOUT    the layout to write: bin, cbn, ebcdic, text or octal\n"
    "  --hollerith[=CODE]  the card code of text, --sort and --renumber: 029\n"
    "                     (the default), 026f or 026c; also --code=CODE\n"
    "  --cards=RANGE      only the cards in RANGE, counted from 1 over all the\n"
    "                     files: 10-20, 100- (to the end), -5 (the first five),\n"
    "                     7, or several separated by commas\n"
    "  --sort[=FROM-TO]   put the cards in the collating order of columns\n"
    "                     FROM to TO (73-80), equal fields in their order\n"
    "  --renumber[=FROM-TO[,START[,STEP]]]  write the field anew: the first\n"
    "                     card's letters, then START, START+STEP, ... (10,10)\n"
    "                     with zeros in front; column-binary cards get their\n"
    "                     sequence numbers and checksums anew\n"
    "  -o, --output OUT   write to OUT, whole or not at all (default: standard\n"
    "                     output); a new file or, with --force, a regular file\n"
    "  --force            let -o replace an existing file\n"
    "  --identify         write one line per FILE: its layout and its cards\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "FILE \"-\" is standard input. Options are read as getopt_long reads them:\n"
    "before or after FILE, letters together, values in the same argument or\n"
    "the next, long ones shortened (--iden), \"--\" ending them.\n"
    "Layouts: bin (160 bytes a card, the deck format), cbn (160 bytes a card,\n"
    "two bytes a column with parity), ebcdic (80 bytes a card, the EBCDIC card\n"
    "code), text (a line a card in the card code, ~raw for other cards, ~eor,\n"
    "~eof and ~eoi for control cards), octal (a line a card, its 80 column\n"
    "values in octal, as deckdiff shows cards).\n"
    "Exit status: 0 done, 1 a card cannot be converted or a file is no card\n"
    "file or a damaged one, 2 trouble. See deckconvert(1).\n";

class Console {
 public:
  iolayer::Writer& out() { return out_; }
  void say(const std::string& text) { iolayer::report(out_, kProgram, text); }
  // A failed write of standard output, told once however often it is met.
  void write_failed(int code) {
    if (!told_write_) say(common_options::write_error(code));
    told_write_ = true;
  }

 private:
  iolayer::Writer out_{STDOUT_FILENO};
  bool told_write_ = false;
};

// --identify: a line for each file; a file that is no card file, or one
// with damage, is a finding.
int identify_files(const Settings& s, Console& console) {
  bool unidentified = false;
  bool trouble = false;
  for (const std::string& name : s.files) {
    identify::Identity identity;
    if (const int rc = identify_file::identify(name, *s.code, &identity); rc != 0) {
      console.say(iolayer::shown_name(name) + ": " + iolayer::reason(rc));
      trouble = true;
      continue;
    }
    if (!identity.card_file || identity.damaged()) unidentified = true;
    console.out().line(iolayer::shown_name(name) + ": " + identify::describe(identity));
  }
  if (!console.out().flush()) {
    console.write_failed(console.out().error());
    return common_options::kExitTrouble;
  }
  return common_options::exit_status(trouble, unidentified);
}

// What stopped a join: the exit status, and the message of a file's
// failure, or a failure of the writer (`write`, its code) for the caller
// to tell, since that depends on where the cards go. Told after the output
// is dropped, so that nothing of it reaches standard output first.
struct Failure {
  int status = common_options::kExitSuccess;
  std::string message;
  bool write = false;
  int code = 0;
  explicit operator bool() const { return status != common_options::kExitSuccess; }
};

Failure trouble(std::string message) {
  return {common_options::kExitTrouble, std::move(message)};
}

// A card --sort or --renumber refuses, counted over the cards they are
// given: named with its file when there is one file.
Failure refused(const Settings& s, const convert::Outcome& o) {
  const std::string where = s.files.size() == 1 ? iolayer::shown_name(s.files.front()) + ": " : "";
  return {common_options::kExitFound, where + "card " + std::to_string(o.fault.card) + " column " +
                                          std::to_string(o.fault.column) + ": " + o.why};
}

// Converts the file `name`, read once, onto the join.
Failure add_file(const std::string& name, const Settings& s, convert::Join& join,
                 Console& console) {
  const std::string file = iolayer::shown_name(name);
  iolayer::Input input;
  if (const int rc = input.open(name); rc != 0) return trouble(file + ": " + iolayer::reason(rc));
  // Made before identification reads: on a stream, what it reads is kept
  // for this reader.
  iolayer::RecordFile bytes(input);
  // A failure of the input, or of keeping its bytes (named by the folder).
  auto input_failure = [&](int rc) {
    return trouble((input.keeping_failed() ? iolayer::visible(input.spool_folder()) : file) + ": " +
                   iolayer::reason(rc));
  };
  // The layout read: as given, or identified.
  card_layout::Layout from = card_layout::Layout::kBin;
  if (s.from) {
    from = *s.from;
  } else {
    identify::Identity identity;
    if (const int rc = identify_file::identify(input, name, *s.code, &identity); rc != 0) {
      return input_failure(rc);
    }
    const std::string described = identify::describe(identity);
    if (!identity.card_file) return {common_options::kExitFound, file + ": " + described};
    from = identity.layout;
    if (identity.fitting() > 1)
      console.say(file + ": " + described.substr(described.rfind("; ") + 2));
  }
  layout_source::LayoutSource in(bytes, from, *s.code);
  const convert::Outcome o = join.add(in, name);
  switch (o.kind) {
    case convert::Outcome::Kind::kDone:
      break;
    case convert::Outcome::Kind::kFault:
      if (!o.why.empty()) return refused(s, o);
      return {common_options::kExitFound, file + ": card " + std::to_string(o.fault.card) +
                                              " column " + std::to_string(o.fault.column) + ": " +
                                              card_layout::reason(o.fault, *s.code)};
    case convert::Outcome::Kind::kOpenFailed:
      return trouble(file + ": " + iolayer::reason(o.code));
    case convert::Outcome::Kind::kReadFailed:
      return input_failure(o.code);
    case convert::Outcome::Kind::kWriteFailed:
      return {common_options::kExitTrouble, "", true, o.code};
  }
  return {};
}

// Converts the files one after the other onto `out` as one card file, each
// read once; the files after the last card --cards keeps are not read.
Failure join_files(const Settings& s, iolayer::Writer* out, Console& console) {
  // --sort and --renumber: the stage between reading and writing.
  std::optional<card_order::CardOrder> stage;
  if (s.order.any()) stage.emplace(s.order, *s.code);
  convert::Join join(*s.to, *s.code, out, &s.cards, stage ? &*stage : nullptr);
  for (const std::string& name : s.files) {
    if (join.complete()) break;
    if (Failure f = add_file(name, s, join, console)) return f;
  }
  if (const convert::Outcome o = join.finish(); o.kind != convert::Outcome::Kind::kDone) {
    if (o.kind == convert::Outcome::Kind::kFault) return refused(s, o);
    return {common_options::kExitTrouble, "", true, o.code};
  }
  return {};
}

// Converts the files named on the command line, all or nothing.
int convert_files(const Settings& s, Console& console) {
  const bool to_stdout = s.output.empty() || s.output == "-";
  const std::string out_name = to_stdout ? "standard output" : iolayer::visible(s.output);
  if (to_stdout && !card_layout::is_lines(*s.to) && console.out().to_terminal()) {
    console.say("standard output: refusing to write a binary card file to a terminal");
    return common_options::kExitTrouble;
  }
  // A failure of a file, or of the writer named `writing`.
  auto tell = [&console](const Failure& f, const std::string& writing) {
    if (!f.write) {
      console.say(f.message);
    } else if (writing == "standard output") {
      console.write_failed(f.code);
    } else {
      console.say(writing + ": " + iolayer::reason(f.code));
    }
    return f.status;
  };

  if (!to_stdout) {
    atomic_file::AtomicFile target("deckconvert");
    if (const atomic_file::FileStatus st = target.create(s.output, s.force); !st.ok()) {
      console.say(out_name + ": " + atomic_file::problem(st));
      return common_options::kExitTrouble;
    }
    auto writer = std::make_unique<iolayer::Writer>(target.stream());
    if (const Failure f = join_files(s, writer.get(), console)) {
      target.abandon();
      return tell(f, out_name);
    }
    if (const atomic_file::FileStatus st = target.commit(); !st.ok()) {
      console.say(out_name + ": " + atomic_file::problem(st));
      return common_options::kExitTrouble;
    }
    return common_options::kExitSuccess;
  }
  // A regular file written at its end gets the cards as they convert, and
  // is cut back to where it began when one does not: the cost of a second
  // copy of the output is saved where the file can be taken back. So does
  // the null device, which keeps nothing.
  if (iolayer::TakeBack back; back.begin(STDOUT_FILENO)) {
    const Failure f = join_files(s, &console.out(), console);
    if (!f) return common_options::kExitSuccess;
    console.out().reset();
    if (const int rc = back.take_back(); rc != 0) {
      console.say("standard output: cannot be cut back: " + iolayer::reason(rc));
    }
    return tell(f, out_name);
  }
  // Anything else gets the cards converted into the spool in one pass, and
  // only when every card has converted.
  iolayer::Spool held;
  auto writer = std::make_unique<iolayer::Writer>(held);
  if (const Failure f = join_files(s, writer.get(), console)) {
    return tell(f, iolayer::visible(held.folder()));
  }
  if (const int rc = held.copy_to(console.out()); rc != 0) {
    console.say(iolayer::visible(held.folder()) + ": " + iolayer::reason(rc));
    return common_options::kExitTrouble;
  }
  return common_options::kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write fails with EFBIG, reported like any other
  // write error, instead of the signal ending the run without a word.
  iolayer::ignore_file_size_signal();
  Console console;
  Settings s;
  std::string error;
  if (!deckconvert::scan(argc, argv, &s, &error)) {
    console.say(error);
    if (s.refused) iolayer::report_raw(console.out(), option_scan::try_help(kProgram));
    return common_options::kExitTrouble;
  }
  if (std::find_if(s.files.begin(), s.files.end(), iolayer::is_standard_input) != s.files.end()) {
    iolayer::hold_standard_input();
  }
  if (s.help || s.version) {
    return common_options::tell(
        console.out(), kProgram,
        s.help ? common_options::Request::kHelp : common_options::Request::kVersion, kHelp,
        DECK_VERSION);
  }
  int status = s.identify ? identify_files(s, console) : convert_files(s, console);
  if (!console.out().flush()) {
    console.write_failed(console.out().error());
    status = common_options::kExitTrouble;
  }
  return status;
}

// The five programs' command lines side by side: the forms of an option each
// takes, and the one set of messages for an option that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

const std::string kExamples = std::string(TEST_DATA_DIR) + "/../../examples/";

struct Program {
  std::string name;
  std::string path;
};

const Program kPrint{"deckprint", DECKPRINT_PATH};
const Program kAudit{"deckaudit", DECKAUDIT_PATH};
const Program kPunch{"deckpunch", DECKPUNCH_PATH};
const Program kDiff{"deckdiff", DECKDIFF_PATH};
const Program kConvert{"deckconvert", DECKCONVERT_PATH};

std::string refused(const Program& p, const std::string& message) {
  return p.name + ": " + message + "\nTry '" + p.name + " --help' for more information.\n";
}

// A command line refused for an option it cannot read: the message, then
// where to learn the options; nothing on standard output, status 2.
TEST(CommandLine, AnOptionThatCannotBeReadIsRefusedAlike) {
  const std::string deck = kExamples + "sample.deck";
  const std::string text = kExamples + "sample.txt";
  const struct {
    const Program& program;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {kPunch, {"-x", text}, "unknown option '-x'"},
      {kPunch, {"--bogus", text}, "unknown option '--bogus'"},
      {kPunch, {"--upper", "-qx", text}, "unknown option '-q'"},
      {kPunch, {"--n", text}, "ambiguous option '--n' (could be --noise or --no-end-mark)"},
      {kPunch, {"--packed=yes", text}, "option '--packed' takes no value"},
      {kPunch, {text, "--repeat"}, "option '--repeat' needs a value"},
      {kPunch, {"--output=", text}, "option '--output' needs a value"},
      {kDiff, {"-x", deck, deck}, "unknown option '-x'"},
      {kDiff, {"-qx", deck, deck}, "unknown option '-x'"},
      {kDiff, {"--bogus=1", deck, deck}, "unknown option '--bogus=1'"},
      {kDiff, {"--h", deck, deck}, "ambiguous option '--h' (could be --hollerith or --help)"},
      {kDiff, {deck, deck, "-U"}, "option '-U' needs a value"},
      {kDiff, {"--listing=1", deck, deck}, "option '--listing' takes no value"},
      {kConvert, {"-x", deck}, "unknown option '-x'"},
      {kConvert,
       {"--f=bin", "-t", "cbn", deck},
       "ambiguous option '--f' (could be --from, --format or --force)"},
      {kConvert, {"-t"}, "option '-t' needs a value"},
      {kConvert, {"--identify=yes", deck}, "option '--identify' takes no value"},
      // deckprint and deckaudit take an argument that is no option as a
      // deck; only a long option that begins several names is refused.
      {kPrint, {"--h", deck}, "ambiguous option '--h' (could be --help or --hollerith)"},
      {kAudit, {"--h", deck}, "ambiguous option '--h' (could be --help or --hollerith)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.name + " " + testing::PrintToString(c.args));
    const RunResult r = run_program(c.program.path, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused(c.program, c.message));
    EXPECT_EQ(r.status, 2);
  }
}

// -h is --help, and long options may be shortened, in every program.
TEST(CommandLine, HelpAndShortenedLongOptions) {
  for (const Program* p : {&kPrint, &kAudit, &kPunch, &kDiff, &kConvert}) {
    SCOPED_TRACE(p->name);
    const RunResult help = run_program(p->path, {"--help"});
    EXPECT_EQ(help.out.rfind("usage: " + p->name + " ", 0), 0U);
    EXPECT_EQ(help.status, 0);
    for (const char* form : {"-h", "--he", "--hel"}) {
      const RunResult r = run_program(p->path, {form});
      EXPECT_EQ(r.out, help.out) << form;
      EXPECT_EQ(r.err, "") << form;
      EXPECT_EQ(r.status, 0) << form;
    }
    const RunResult version = run_program(p->path, {"--vers"});
    EXPECT_EQ(version.out, p->name + " " DECK_VERSION "\n");
    EXPECT_EQ(version.status, 0);
  }
}

// Each form of an option gives what its plain form gives.
TEST(CommandLine, EveryFormOfAnOptionDoesTheSame) {
  const std::string deck = kExamples + "sample.deck";
  const std::string damaged = kExamples + "damaged.deck";
  const std::string hollerith = kExamples + "hollerith.deck";
  const std::string text = kExamples + "sample.txt";
  const TempDir dir;
  const struct {
    const Program& program;
    std::vector<std::string> args;
    std::vector<std::string> plain;
  } cases[] = {
      // getopt_long's grammar: values attached or apart, "=" or not,
      // letters together, shortened names, "--" ending the options.
      {kPunch, {"--rep=2", text}, {"--repeat", "2", text}},
      {kPunch, {text, "--repeat=2"}, {"--repeat", "2", text}},
      {kPunch, {"--upp", "--", text}, {"--upper", text}},
      {kDiff, {"-qU0", deck, damaged}, {"-q", "-U", "0", deck, damaged}},
      {kDiff, {"-U", "-0", deck, damaged}, {"-U0", deck, damaged}},
      {kDiff, {"--unified=0", deck, damaged}, {"-U", "0", deck, damaged}},
      {kDiff, {"-u", deck, damaged}, {deck, damaged}},
      {kDiff, {"--unified", deck, damaged}, {deck, damaged}},
      {kDiff, {"--holl", deck, hollerith}, {"--hollerith=029", deck, hollerith}},
      {kDiff, {"--format", "bin", deck, damaged}, {"--format=bin", deck, damaged}},
      {kConvert, {"-tcbn", deck}, {"--to=cbn", deck}},
      {kConvert, {"--to", "cbn", "--format", "bin", deck}, {"-f", "bin", "-t", "cbn", deck}},
      {kConvert,
       {"--hollerith=026f", "-t", "text", hollerith},
       {"--code=026f", "-ttext", hollerith}},
      // deckprint's and deckaudit's own scan: whole arguments, long names
      // shortened.
      {kPrint, {"--holl", hollerith}, {"--hollerith", hollerith}},
      {kPrint, {"--form=bin", deck}, {"--format=bin", deck}},
      {kAudit, {"-f", "--holl=029", hollerith}, {"-f", "--hollerith=029", hollerith}},
      {kAudit, {"--form=auto", damaged}, {"--format=auto", damaged}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.name + " " + testing::PrintToString(c.args));
    RunOptions options;
    options.stdout_path = dir.path() + "/out";
    const RunResult plain = run_program(c.program.path, c.plain, options);
    const std::string plain_out = read_file(options.stdout_path);
    const RunResult r = run_program(c.program.path, c.args, options);
    EXPECT_EQ(read_file(options.stdout_path), plain_out);
    EXPECT_FALSE(plain_out.empty());
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_NE(plain.status, 2) << plain.err;
  }
}

// After "--" every argument is a file; in deckprint and deckaudit every
// argument that is no option is, whatever it looks like.
TEST(CommandLine, ArgumentsThatAreFiles) {
  const std::string deck = kExamples + "sample.deck";
  const struct {
    const Program& program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {kPrint,
       {"-x"},
       "deckprint: -x: No such file or directory\n"
       "usage: deckprint [-c position] [-r record] [-d] [-k] [-u] [--hollerith[=CODE]] "
       "[--format=LAYOUT] [--threads=N] [-] [deck-file...]\n"},
      {kAudit,
       {"--bogus"},
       "deckaudit: --bogus: No such file or directory\n"
       "usage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] [--sequence[=FROM-TO]] "
       "[--format=LAYOUT] deck-file...\n"},
      {kAudit,
       {"-af"},
       "deckaudit: -af: No such file or directory\n"
       "usage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] [--sequence[=FROM-TO]] "
       "[--format=LAYOUT] "
       "deck-file...\n"},
      {kPunch, {"--", "--upper"}, "deckpunch: --upper: No such file or directory\n"},
      {kDiff, {"--", "-q", deck}, "deckdiff: -q: No such file or directory\n"},
      {kConvert, {"-t", "bin", "--", "-x"}, "deckconvert: -x: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.name + " " + testing::PrintToString(c.args));
    const RunResult r = run_program(c.program.path, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace

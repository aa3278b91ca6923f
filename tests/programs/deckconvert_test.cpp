// deckconvert end to end: conversions that refuse a card and write
// nothing, to a file or to standard output, whatever the input; the
// example decks through every layout; --identify over many files, damaged
// ones and streams that never end among them; and deckprint, deckaudit and
// deckdiff reading a converted or damaged file with --format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "deckconvert/options.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

const std::string kExamples = std::string(TEST_DATA_DIR) + "/../../examples/";

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

RunResult convert(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(DECKCONVERT_PATH, args, options);
}

// A cbn file of the sample deck, made by deckconvert.
std::string sample_cbn(const TempDir& dir) {
  const std::string path = dir.path() + "/sample.cbn";
  const RunResult r = convert({"-t", "cbn", "-o", path, kExamples + "sample.deck"});
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

TEST(Deckconvert, ACardThatCannotBeConvertedIsNamedAndNothingIsWritten) {
  TempDir dir;
  std::string parity = read_file(sample_cbn(dir));
  parity[3 * 160 + 2 * 9] ^= 0x04;  // card 4 column 10
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a cbn parity error",
       "parity.cbn",
       parity,
       {"-f", "cbn", "-t", "bin"},
       "card 4 column 10: parity"},
      // Identified as a damaged cbn file: checked before a card is written.
      {"a cbn parity error, the layout identified",
       "parity.cbn",
       parity,
       {"-t", "text"},
       "card 4 column 10: parity"},
      {"a cbn card cut short",
       "short.cbn",
       parity.substr(0, 2 * 160 + 31),
       {"-f", "cbn", "-t", "text"},
       "card 3 column 16: card cut short"},
      // bin and ebcdic cards fail only so, and their length tells it.
      {"a bin card cut short",
       "short.deck",
       read_file(kExamples + "sample.deck") + "abc",
       {"-f", "bin", "-t", "cbn"},
       "card 9 column 2: card cut short"},
      {"an ebcdic card cut short",
       "short.ebc",
       std::string(2 * 80 + 5, '\xC1'),
       {"-f", "ebcdic", "-t", "text"},
       "card 3 column 6: card cut short"},
      {"a column with no EBCDIC code",
       "sample.deck",
       read_file(kExamples + "sample.deck"),
       {"-t", "ebcdic"},
       "card 1 column 2: no EBCDIC code"},
      {"a line too long",
       "long.txt",
       "HELLO\n" + std::string(81, 'A') + "\n",
       {"-f", "text", "-t", "cbn"},
       "card 2 column 81: line too long"},
      {"a character the code lacks",
       "amp.txt",
       "A\nB\nX = A & B\n",
       {"-f", "text", "--code=026f", "-t", "bin"},
       "card 3 column 7: no character of 026f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.write(c.name, c.bytes);
    const std::string expected = "deckconvert: " + in + ": " + c.message + "\n";
    std::vector<std::string> args = c.args;
    args.push_back(in);
    RunResult r = convert(args);  // to standard output, the file read twice
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    // From a pipe: kept in a temporary file, identified and checked there.
    args.back() = "/dev/stdin";
    RunOptions piped;
    piped.input = c.bytes;
    r = convert(args, piped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "deckconvert: /dev/stdin: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    // To a file: none is made.
    const std::string out = dir.path() + "/out";
    args.back() = in;
    args.insert(args.begin(), {"-o", out});
    r = convert(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(exists(out));
  }
}

// Each example deck through every layout it can take and back to bin,
// also from a pipe; the first conversion from bin is identified.
TEST(Deckconvert, TheExampleDecksThroughEveryLayoutComeBack) {
  TempDir dir;
  for (const std::string deck : {"sample.deck", "damaged.deck", "packed.deck", "hollerith.deck"}) {
    const std::string original = read_file(kExamples + deck);
    for (const std::string layout : {"cbn", "ebcdic", "text"}) {
      SCOPED_TRACE(deck + " as " + layout);
      const std::string there = dir.path() + "/there";
      RunResult r = convert({"--force", "-t", layout, "-o", there, kExamples + deck});
      if (layout == "ebcdic" && deck != "hollerith.deck") {
        EXPECT_EQ(r.status, 1);  // column-binary cards have no EBCDIC code
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      r = convert({"-f", layout, "-t", "bin", there});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == original);
      RunOptions piped;
      piped.input = read_file(there);
      r = convert({"-f", layout, "-t", "bin", "/dev/stdin"}, piped);
      EXPECT_TRUE(r.out == original);
    }
  }
}

// Standard output gets the bytes that were checked, whatever happens to the
// file after the check: a read that fails in the middle, a file cut short or
// grown by another program while it is read (the shim does both, at a byte
// a megabyte in). Nothing is written, and the run says why.
TEST(Deckconvert, StandardOutputGetsNothingWhenTheFileFailsOrChangesDuringTheRun) {
  TempDir dir;
  std::string bytes;
  while (bytes.size() < 2300000) bytes += read_file(kExamples + "sample.deck");
  const std::string deck = dir.write("big.deck", bytes);
  const struct {
    const char* what;
    std::vector<std::string> fault;  // the shim's settings
    std::string message;             // after the file's name
    int status;
  } cases[] = {
      {"a read fails", {"DECK_FAIL_BYTE=100000"}, "Input/output error", 2},
      {"cut short",
       {"DECK_RESIZE_BYTE=1000000", "DECK_RESIZE_TO=1500007"},
       "card 9376 column 4: card cut short",
       1},
      {"grown",
       {"DECK_RESIZE_BYTE=1000000", "DECK_RESIZE_TO=" + std::to_string(bytes.size() + 7)},
       "card " + std::to_string(bytes.size() / 160 + 1) + " column 4: card cut short",
       1},
  };
  for (const auto& c : cases) {
    for (const std::string to : {"cbn", "text"}) {
      SCOPED_TRACE(std::string(c.what) + ", to " + to);
      dir.write("big.deck", bytes);
      RunOptions options;
      options.env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "DECK_FAIL_PATH=" + deck,
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
      options.env.insert(options.env.end(), c.fault.begin(), c.fault.end());
      const RunResult r = convert({"-f", "bin", "-t", to, deck}, options);
      EXPECT_EQ(r.out.size(), 0U);
      EXPECT_EQ(r.err, "deckconvert: " + deck + ": " + c.message + "\n");
      EXPECT_EQ(r.status, c.status);
      // Standard output a file, new (>) or appended to (>>): cut back to
      // what it held before the run.
      for (const std::string redirect : {">", ">>"}) {
        SCOPED_TRACE(redirect);
        dir.write("big.deck", bytes);
        const std::string out = dir.write("out", "before\n");
        const RunResult into =
            run_program("/bin/sh",
                        {"-c", "\"$0\" -f bin -t " + to + " \"$1\" " + redirect + " \"$2\"",
                         DECKCONVERT_PATH, deck, out},
                        options);
        EXPECT_EQ(read_file(out), redirect == ">" ? "" : "before\n");
        EXPECT_EQ(into.err, "deckconvert: " + deck + ": " + c.message + "\n");
        EXPECT_EQ(into.status, c.status);
      }
    }
  }
  // A file written in its middle (1<>) is not cut: the output is held back
  // instead, and what stood in the file stays.
  dir.write("big.deck", bytes);
  const std::string middle = dir.write("middle", "unchanged\n");
  RunOptions failing;
  failing.env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "DECK_FAIL_PATH=" + deck,
                 "ASAN_OPTIONS=verify_asan_link_order=0", "DECK_FAIL_BYTE=100000"};
  const RunResult r = run_program(
      "/bin/sh", {"-c", "\"$0\" -f bin -t cbn \"$1\" 1<> \"$2\"", DECKCONVERT_PATH, deck, middle},
      failing);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(middle), "unchanged\n");
}

// Standard output the null device: nothing stays there, so the cards go
// straight to it and no temporary file is made (a folder for one that
// does not exist is never met); a card that fails still fails the run.
TEST(Deckconvert, StandardOutputTheNullDeviceNeedsNoTemporaryFile) {
  TempDir dir;
  std::string parity = read_file(sample_cbn(dir));
  parity[2 * 160 + 2 * 4] ^= 0x01;  // card 3 column 5
  const std::string damaged = dir.write("parity.cbn", parity);
  RunOptions options;
  options.stdout_path = "/dev/null";
  options.env = {"TMPDIR=" + dir.path() + "/missing"};
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-f", "bin", "-t", "cbn", kExamples + "sample.deck"}, 0, ""},
      {{"-t", "text", kExamples + "hollerith.deck"}, 0, ""},
      {{"-f", "cbn", "-t", "bin", damaged},
       1,
       "deckconvert: " + damaged + ": card 3 column 5: parity\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = convert(c.args, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// Standard output a regular file: the cards go straight to it, the same
// bytes as through a pipe, after what the file held when it was appended to.
TEST(Deckconvert, StandardOutputAFileGetsTheSameBytes) {
  TempDir dir;
  const std::string deck = kExamples + "sample.deck";
  const std::string piped = convert({"-t", "cbn", deck}).out;
  ASSERT_FALSE(piped.empty());
  const std::string out = dir.write("out", "before\n");
  const RunResult r =
      run_program("/bin/sh", {"-c", "\"$0\" -t cbn \"$1\" >> \"$2\"", DECKCONVERT_PATH, deck, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(out) == "before\n" + piped);
}

TEST(Deckconvert, OutputReplacesAFileOnlyWithForce) {
  TempDir dir;
  const std::string out = dir.write("out.cbn", "keep");
  RunResult r = convert({"-t", "cbn", "-o", out, kExamples + "sample.deck"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "deckconvert: " + out + ": the file exists (--force replaces it)\n");
  EXPECT_EQ(read_file(out), "keep");
  r = convert({"-t", "cbn", "--force", "-o", out, kExamples + "sample.deck"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out).size(), read_file(kExamples + "sample.deck").size());
}

TEST(Deckconvert, IdentifyWritesALinePerFileAndFailsWhenOneIsNoCardFile) {
  TempDir dir;
  const std::string cbn = sample_cbn(dir);
  const std::string noise = dir.write("noise", std::string("\x01\x02\x03", 3));
  RunResult r = convert({"--identify", cbn, noise, kExamples + "hollerith.deck"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            cbn + ": cbn, 8 cards: 8 column binary\n" + noise +
                ": not a card file: bin: card 1 column 1: low bits set; cbn: card 1 column 2: "
                "card cut short; 1 damaged card, 0 sound; ebcdic: 0% of the bytes are "
                "characters; text: card 1 column 1: no character of 029; octal: card 1 column 1: "
                "not four octal digits\n" +
                kExamples +
                "hollerith.deck: bin, 10 cards: 0 column binary; characters of 029 10, "
                "026f 10, 026c 10; 029 fits best\n");
  r = convert({"--identify", cbn});
  EXPECT_EQ(r.status, 0);
  r = convert({"--identify", dir.path() + "/missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "deckconvert: " + dir.path() + "/missing: No such file or directory\n");
}

// "-" is standard input, to convert or identify; a file named "-" is
// reached by a path.
TEST(Deckconvert, StandardInputIsNamedDash) {
  TempDir dir;
  const std::string cbn = sample_cbn(dir);
  const std::string deck = read_file(kExamples + "sample.deck");
  const std::string dash = dir.write("-", read_file(kExamples + "hollerith.deck"));
  RunOptions piped;
  piped.input = read_file(cbn);
  RunResult r = convert({"-t", "bin", "-"}, piped);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == deck);
  EXPECT_EQ(r.status, 0);
  r = convert({"--identify", "-", dash}, piped);
  EXPECT_EQ(r.out,
            "standard input: cbn, 8 cards: 8 column binary\n" + dash +
                ": bin, 10 cards: 0 column binary; characters of 029 10, 026f 10, 026c 10; 029 "
                "fits best\n");
  EXPECT_EQ(r.status, 0);
  RunOptions closed;
  closed.close_stdin = true;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "bin", "-"}, {"--identify", "-"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    r = convert(args, closed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deckconvert: standard input: Bad file descriptor\n");
    EXPECT_EQ(r.status, 2);
  }
}

// A damaged card file is named with its damage, exit status 1; with
// --format=auto the programs read it in that layout, as --format=LAYOUT does.
TEST(Deckconvert, DamagedCardFilesAreToldAndReadInTheirLayout) {
  TempDir dir;
  const std::string sound = sample_cbn(dir);
  std::string bytes = read_file(sound);
  bytes[3 * 160 + 2 * 6 + 1] ^= 0x10;  // card 4, column 7
  const std::string cbn = dir.write("parity.cbn", bytes);
  const std::string sample = read_file(kExamples + "sample.deck");
  const std::string cut = dir.write("cut.deck", sample + std::string(100, '\0'));
  RunResult r = convert({"--identify", cbn, cut});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, cbn + ": cbn, 8 cards: card 4 column 7 fails its parity check\n" + cut +
                       ": bin, 8 cards and 100 bytes: cut inside card 9\n");
  EXPECT_EQ(r.err, "");
  struct Case {
    std::string program;
    std::vector<std::string> args;  // before the layout and the file(s)
    std::string file;
    std::string layout;
  };
  const std::vector<Case> cases = {
      {DECKAUDIT_PATH, {}, cbn, "cbn"}, {DECKAUDIT_PATH, {"-f", "-a"}, cut, "bin"},
      {DECKPRINT_PATH, {}, cbn, "cbn"}, {DECKPRINT_PATH, {"--hollerith"}, cut, "bin"},
      {DECKDIFF_PATH, {}, cbn, "cbn"},  {DECKDIFF_PATH, {}, cut, "bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.file);
    std::vector<std::string> args = c.args;
    args.push_back("--format=" + c.layout);
    if (c.program == DECKDIFF_PATH)
      args.push_back(c.layout == "cbn" ? sound : kExamples + "sample.deck");
    args.push_back(c.file);
    const RunResult want = run_program(c.program, args);
    EXPECT_NE(want.status, 0);
    args[c.args.size()] = "--format=auto";
    const RunResult got = run_program(c.program, args);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
  }
}

// A file that no layout fits is refused with the reasons, by every program.
TEST(Format, NotACardFileIsRefusedWithItsReasons) {
  TempDir dir;
  const std::string noise = dir.write("noise", std::string("\x01\x02\x03", 3));
  const std::string reasons =
      ": not a card file: bin: card 1 column 1: low bits set; cbn: card 1 column 2: card cut "
      "short; 1 damaged card, 0 sound; ebcdic: 0% of the bytes are characters; text: card 1 "
      "column 1: no character of 029; octal: card 1 column 1: not four octal digits\n";
  for (const auto& [program, name] :
       std::vector<std::pair<std::string, std::string>>{{DECKAUDIT_PATH, "deckaudit"},
                                                        {DECKPRINT_PATH, "deckprint"},
                                                        {DECKDIFF_PATH, "deckdiff"}}) {
    std::vector<std::string> args = {"--format=auto", noise};
    if (name == "deckdiff") args.insert(args.begin() + 1, kExamples + "sample.deck");
    const RunResult r = run_program(program, args);
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, name + ": " + noise + reasons);
    EXPECT_EQ(r.out, "");
  }
}

// A stream that no layout can fit any more is told at once, not read to an
// end it may never have; a regular file of the same bytes is told the same.
// The timeout only catches a run that hangs.
TEST(Deckconvert, AStreamThatNoLayoutCanFitEndsAtOnce) {
  static_cast<void>(::signal(SIGPIPE, SIG_IGN));  // the feeder of a pipe no one reads on
  TempDir dir;
  std::mt19937 random(3);
  std::string bytes(8 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string file = dir.write("random", bytes);
  const RunResult whole = convert({"--identify", file});
  EXPECT_EQ(whole.status, 1);
  ASSERT_EQ(whole.out.rfind(file + ": not a card file: bin: card 1 column ", 0), 0U) << whole.out;
  const std::string line = whole.out.substr(file.size());
  RunOptions piped;
  piped.input = bytes;
  RunResult r = convert({"--identify", "/dev/stdin"}, piped);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "/dev/stdin" + line);
  // Noise that never ends, from a pipe and from a FIFO named as a file. It
  // begins with a byte that cannot begin a cbn file: noise that began with
  // cbn's end-of-file mark would be a cbn file of no cards (tested below).
  const std::string timeout = "/usr/bin/timeout";
  const std::string noise = "(printf x; cat /dev/urandom)";
  const std::string fifo = dir.path() + "/noise";
  for (const auto& [program, args, named, status] :
       {std::tuple{DECKCONVERT_PATH, std::string("--identify /dev/stdin"),
                   std::string("/dev/stdin"), 1},
        {DECKCONVERT_PATH, "--identify " + fifo, fifo, 1},
        {DECKAUDIT_PATH, "--format=auto " + fifo, fifo, 2}}) {
    const std::string command =
        named == fifo ? "mkfifo " + fifo + " && { " + noise + " >" + fifo + " & } && \"$0\" " + args
                      : noise + " | \"$0\" " + args;
    SCOPED_TRACE(command);
    r = run_program(timeout, {"600", "/bin/sh", "-c", command, program});
    EXPECT_EQ(r.status, status);
    const std::string& said = status == 1 ? r.out : r.err;
    const std::string who = status == 1 ? "" : "deckaudit: ";
    EXPECT_EQ(said.rfind(who + named + ": not a card file: bin: card 1 column ", 0), 0U) << said;
    static_cast<void>(std::remove(fifo.c_str()));
  }
  // cbn's end-of-file mark, then noise that never ends: what follows the
  // mark is no card, so the stream is told at once, as the file of the mark
  // and a little noise is.
  const std::string marked = dir.write("marked", "\217" + bytes.substr(0, 1 << 20));
  const RunResult file_said = convert({"--identify", marked});
  r = run_program(timeout, {"600", "/bin/sh", "-c",
                            "(printf '\\217'; cat /dev/urandom) | \"$0\" --identify /dev/stdin",
                            DECKCONVERT_PATH});
  EXPECT_EQ(r.status, file_said.status);
  EXPECT_EQ("/dev/stdin" + file_said.out.substr(marked.size()), r.out);
}

// The bin records of a card file, as deckconvert converts it alone.
std::string bin_of(const std::string& file) {
  const RunResult r = convert({"-t", "bin", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Cards `first` to `last` (1-based, inclusive) of bin records, as far as
// there are any.
std::string cards_of(const std::string& records, std::size_t first, std::size_t last) {
  const std::size_t cards = records.size() / 160;
  if (first > cards) return "";
  return records.substr((first - 1) * 160, (std::min(last, cards) - first + 1) * 160);
}

// Files of every layout joined, and the joins cut to ranges of cards: the
// bin records of each file, one after the other, and of those the cards
// that the ranges keep, counted over them all; the same to a file (-o) and
// to a regular file on standard output as through a pipe.
TEST(Deckconvert, JoinsAndRangesOverFilesOfMixedLayouts) {
  TempDir dir;
  const std::string deck = kExamples + "sample.deck";           // bin, 8 cards
  const std::string cbn = sample_cbn(dir);                      // cbn, 8 cards
  const std::string text = kExamples + "hollerith.txt";         // text, 10 cards
  const std::string ebcdic = dir.path() + "/hollerith.ebcdic";  // ebcdic, 10 cards
  ASSERT_EQ(convert({"-t", "ebcdic", "-o", ebcdic, kExamples + "hollerith.deck"}).status, 0);
  const std::string octal = dir.write("sample.octal", convert({"-t", "octal", deck}).out);
  const std::string all =
      bin_of(deck) + bin_of(cbn) + bin_of(text) + bin_of(ebcdic) + bin_of(octal);
  ASSERT_EQ(all.size(), 44U * 160);
  const std::vector<std::string> files = {deck, cbn, text, ebcdic, octal};
  const struct {
    std::string cards;  // --cards, or none
    std::string want;
  } cases[] = {
      {"", all},
      {"1", cards_of(all, 1, 1)},
      {"44", cards_of(all, 44, 44)},
      {"44-", cards_of(all, 44, 44)},
      {"-1", cards_of(all, 1, 1)},
      {"8-9", cards_of(all, 8, 9)},  // the last card of one file, the first of the next
      {"17-26,37-", cards_of(all, 17, 26) + cards_of(all, 37, 44)},  // text whole, octal whole
      {"30-50", cards_of(all, 30, 44)},  // past the end: the cards there are
      {"45-", ""},                       // past the end: none
      {"100-200", ""},
      {"40-41,3,2", cards_of(all, 2, 3) + cards_of(all, 40, 41)},  // in the files' order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("--cards=" + c.cards);
    std::vector<std::string> args = {"-t", "bin"};
    if (!c.cards.empty()) args.push_back("--cards=" + c.cards);
    args.insert(args.end(), files.begin(), files.end());
    RunResult r = convert(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == c.want) << r.out.size() << " bytes, not " << c.want.size();
    const std::string out = dir.path() + "/out.deck";
    std::vector<std::string> to_file = args;
    to_file.insert(to_file.begin(), {"--force", "-o", out});
    r = convert(to_file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(out) == c.want);
    RunOptions file_out;
    file_out.stdout_path = dir.path() + "/stdout.deck";
    r = convert(args, file_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(file_out.stdout_path) == c.want);
  }
  // -f names the layout of every file.
  const RunResult r = convert({"-f", "text", "-t", "bin", "--cards=10-11", text, text});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == cards_of(bin_of(text) + bin_of(text), 10, 11));
}

// A join is all or nothing: a file that fails leaves nothing of the files
// before it, and its message names it and counts its cards from its own
// first; a file that is missing or no card file fails the join too.
TEST(Deckconvert, AJoinWritesNothingWhenAFileFails) {
  TempDir dir;
  const std::string deck = kExamples + "sample.deck";
  std::string parity = read_file(sample_cbn(dir));
  parity[2 * 160 + 2 * 4] ^= 0x04;  // card 3 column 5
  const std::string bad = dir.write("bad.cbn", parity);
  const std::string noise = dir.write("noise", std::string("\x01\x02\x03", 3));
  const struct {
    std::vector<std::string> files;
    std::string message;
    int status;
  } cases[] = {
      {{deck, deck, bad}, bad + ": card 3 column 5: parity", 1},
      {{deck, dir.path() + "/missing", deck},
       dir.path() + "/missing: No such file or directory",
       2},
      {{deck, noise},
       noise + ": not a card file: bin: card 1 column 1: low bits set; cbn: card 1 "
               "column 2: card cut short; 1 damaged card, 0 sound; ebcdic: 0% of the "
               "bytes are characters; text: card 1 column 1: no character of 029; "
               "octal: card 1 column 1: not four octal digits",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"-t", "text"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    RunResult r = convert(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deckconvert: " + c.message + "\n");
    EXPECT_EQ(r.status, c.status);
    const std::string out = dir.path() + "/out";
    args.insert(args.begin(), {"-o", out});
    r = convert(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(exists(out));
    const std::string appended = dir.write("appended", "before\n");
    r = run_program("/bin/sh", {"-c", "\"$0\" \"$@\" >> " + appended, DECKCONVERT_PATH, "-t",
                                "text", c.files[0], c.files[1], c.files.back()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(appended), "before\n");
  }
}

// Each input of a join is read once, whatever it is: a pipe (standard
// input, as "-" and as /dev/stdin) and a FIFO among regular files; "-"
// named twice is read on where it stopped, as cat reads it.
TEST(Deckconvert, AJoinReadsPipesAndFifosOnce) {
  TempDir dir;
  const std::string deck = kExamples + "sample.deck";
  const std::string cbn = sample_cbn(dir);
  const std::string text = kExamples + "hollerith.txt";
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string stdin_name : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(stdin_name);
    const RunResult r =
        run_program("/bin/sh", {"-c",
                                "cat \"$3\" > \"$1\" & \"$0\" -t bin \"$2\" \"$4\" \"$1\" \"$5\" < "
                                "\"$6\"; s=$?; wait; exit $s",
                                DECKCONVERT_PATH, fifo, deck, text, stdin_name, deck, cbn});
    // The order: deck, standard input (cbn), the FIFO (text), deck.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == bin_of(deck) + bin_of(cbn) + bin_of(text) + bin_of(deck)) << r.out.size();
  }
  // Standard input twice: the second time at its end, no cards, which
  // every layout fits.
  RunOptions piped;
  piped.input = read_file(cbn);
  const RunResult r = convert({"-t", "bin", "-", "-", deck}, piped);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "deckconvert: standard input: also fits cbn, text, octal: bin taken\n");
  EXPECT_TRUE(r.out == bin_of(cbn) + bin_of(deck));
}

// Once past the last range, nothing more is read: not the rest of a stream
// that never ends, nor the files after it, which are not even opened.
// The timeout only catches a run that hangs.
TEST(Deckconvert, NothingIsReadPastTheLastRange) {
  static_cast<void>(::signal(SIGPIPE, SIG_IGN));
  const std::string deck = kExamples + "sample.deck";
  RunResult r = convert({"-t", "bin", "--cards=2-3", deck, "/nonexistent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == cards_of(read_file(deck), 2, 3));
  r = run_program("/usr/bin/timeout",
                  {"600", "/bin/sh", "-c", "cat /dev/zero | \"$0\" -f bin -t bin --cards=3,5 -",
                   DECKCONVERT_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == std::string(2 * 160, '\0'));
  TempDir dir;
  const std::string two =
      convert({"-f", "ebcdic", "-t", "text", dir.write("zeros", std::string(2 * 80, '\0'))}).out;
  r = run_program("/usr/bin/timeout", {"600", DECKCONVERT_PATH, "-f", "ebcdic", "-t", "text",
                                       "--cards=-2", "/dev/zero"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, two);
}

// bin and ebcdic cards before a range are passed over without being read
// in a regular file: a read that fails in them does not stop the run. cbn
// cards are read and checked to get there (a cbn file may end at its
// end-of-file mark), and so is text.
TEST(Deckconvert, BinAndEbcdicCardsBeforeARangeAreNotRead) {
  TempDir dir;
  std::string bytes;
  while (bytes.size() < 2300000) bytes += read_file(kExamples + "sample.deck");
  const std::string deck = dir.write("big.deck", bytes);
  const std::string cbn = dir.path() + "/big.cbn";
  ASSERT_EQ(convert({"-t", "cbn", "-o", cbn, deck}).status, 0);
  const std::string ebcdic = dir.write("big.ebcdic", std::string(bytes.size(), '\xC1'));
  const struct {
    std::string file;
    std::string layout;
    int status;
  } cases[] = {
      {deck, "bin", 0},
      {ebcdic, "ebcdic", 0},
      {cbn, "cbn", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    // The last 11 cards.
    const std::size_t cards = bytes.size() / (c.layout == "ebcdic" ? 80 : 160);
    const std::string range = "--cards=" + std::to_string(cards - 10) + "-";
    const std::string want = convert({"-f", c.layout, "-t", "octal", range, c.file}).out;
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 11);
    RunOptions failing;
    failing.env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "DECK_FAIL_PATH=" + c.file,
                   "ASAN_OPTIONS=verify_asan_link_order=0", "DECK_FAIL_BYTE=100000"};
    for (const std::string& from : {c.layout, std::string("auto")}) {
      if (from == "auto" && c.status != 0) continue;
      SCOPED_TRACE(from);
      const RunResult r = convert({"-f", from, "-t", "octal", range, c.file}, failing);
      EXPECT_EQ(r.status, from == "auto" ? 2 : c.status) << r.err;  // identification reads all
      EXPECT_TRUE(r.out == (r.status == 0 ? want : ""));
    }
  }
}

// The octal lines of a deck, patched with what deckdiff writes for it and
// another deck, are that other deck's: on random pairs, as deckdiff's own
// test makes them.
TEST(Deckconvert, PatchedOctalLinesMakeTheOtherDeck) {
  const std::string patch = "/usr/bin/patch";
  if (!exists(patch)) GTEST_SKIP() << "no patch";
  std::mt19937 random(2027);
  TempDir dir;
  const auto card = [](int v) {
    std::string record(160, '\0');
    for (int k = 0; k < 80; ++k) {
      const int value = (v * 1031 + k * 13) % 4096;
      record[static_cast<std::size_t>(2 * k)] = static_cast<char>((value << 4) & 0xF0);
      record[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>(value >> 4);
    }
    return record;
  };
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const int values = 1 + static_cast<int>(random() % 10);
    std::vector<int> a(random() % 60);
    for (int& v : a) v = static_cast<int>(random() % static_cast<unsigned>(values));
    std::vector<int> b = a;
    for (int edits = 1 + static_cast<int>(random() % 8); edits > 0; --edits) {
      const std::size_t at = b.empty() ? 0 : random() % b.size();
      const int v = static_cast<int>(random() % static_cast<unsigned>(values + 1)) + 1000;
      switch (random() % 3) {
        case 0:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), v);
          break;
        case 1:
          if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          if (!b.empty()) b[at] = v;
          break;
      }
    }
    std::string deck_a;
    std::string deck_b;
    for (const int v : a) deck_a += card(v);
    for (const int v : b) deck_b += card(v);
    const std::string first = dir.write("a.deck", deck_a);
    const std::string second = dir.write("b.deck", deck_b);
    const std::string context = std::to_string(random() % 4);
    const RunResult diff = run_program(DECKDIFF_PATH, {"-U", context, first, second});
    ASSERT_EQ(diff.status, a == b ? 0 : 1) << diff.err;
    const std::string lines = dir.path() + "/a.lines";
    ASSERT_EQ(convert({"--force", "-t", "octal", "-o", lines, first}).status, 0);
    const RunResult patched =
        run_program(patch, {"-s", lines, dir.write("changes.diff", diff.out)});
    ASSERT_EQ(patched.status, 0) << patched.out << patched.err;
    const RunResult back = convert({"-f", "octal", "-t", "bin", lines});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == deck_b);
  }
}

TEST(Deckconvert, BadCommandLines) {
  // An option that cannot be read is followed by where to learn the options.
  const std::string kTry = "\nTry 'deckconvert --help' for more information.";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-t", "card", "x"}, "option -t: no such layout: 'card' (bin, cbn, ebcdic, text or octal)"},
      {{"-f", "x", "-t", "bin", "x"},
       "option -f: no such layout: 'x' (bin, cbn, ebcdic, text, octal or auto)"},
      {{"-t", "auto", "x"}, "option -t: no such layout: 'auto' (bin, cbn, ebcdic, text or octal)"},
      {{"--code=027", "-t", "text", "x"},
       "option --code: no such card code: '027' (029, 026f or 026c)"},
      {{"x"}, "no layout to write: -t LAYOUT (bin, cbn, ebcdic, text or octal)"},
      {{"-t", "bin"}, "no file named"},
      // A range of cards that is none.
      {{"--cards=3-x", "-t", "bin", "x"},
       "option --cards: not a range of cards: '3-x' (such as 10-20, 100-, -5 or 1,7-9)"},
      {{"--cards=", "-t", "bin", "x"},
       "option --cards: not a range of cards: '' (such as 10-20, 100-, -5 or 1,7-9)"},
      {{"--cards=1,,3", "-t", "bin", "x"},
       "option --cards: not a range of cards: '' (such as 10-20, 100-, -5 or 1,7-9)"},
      {{"--cards=-", "-t", "bin", "x"},
       "option --cards: not a range of cards: '-' (such as 10-20, 100-, -5 or 1,7-9)"},
      {{"--cards=1-2-3", "-t", "bin", "x"},
       "option --cards: not a range of cards: '1-2-3' (such as 10-20, 100-, -5 or 1,7-9)"},
      {{"--cards=99999999999999999999", "-t", "bin", "x"},
       "option --cards: not a range of cards: '99999999999999999999' (such as 10-20, 100-, -5 "
       "or 1,7-9)"},
      {{"--cards=0-5", "-t", "bin", "x"}, "option --cards: cards count from 1: '0-5'"},
      {{"--cards=5,-0", "-t", "bin", "x"}, "option --cards: cards count from 1: '-0'"},
      {{"--cards=20-10", "-t", "bin", "x"},
       "option --cards: the range ends before it begins: '20-10'"},
      {{"--cards=1", "--identify", "x"}, "--cards: not with --identify"},
      {{"--identify"}, "--identify: no file named"},
      // An empty name is no file: standard output is "-" or no -o at all.
      {{"-t", "bin", "-o", "", kExamples + "sample.deck"}, "option '-o' needs a value" + kTry},
      {{"-t", "bin", "--output=", kExamples + "sample.deck"},
       "option '--output' needs a value" + kTry},
      {{"-t", "bin", "--force", "-o", "", kExamples + "sample.deck"},
       "option '-o' needs a value" + kTry},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = convert(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deckconvert: " + message + "\n");
  }
}

// A binary layout is refused on a terminal, before the file is read; text
// goes there as anywhere.
TEST(Deckconvert, NoBinaryLayoutToATerminal) {
  const TempDir dir;
  const std::string text = dir.write("cards.txt", "HELLO\n");
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  RunOptions terminal;
  terminal.stdout_path = ptsname(master);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-t", "cbn", text},
       2,
       "deckconvert: standard output: refusing to write a binary card file to a terminal\n"},
      {{"-f", "text", "-t", "bin", "-o", "-", text},
       2,
       "deckconvert: standard output: refusing to write a binary card file to a terminal\n"},
      {{"-t", "ebcdic", dir.path() + "/missing"},
       2,
       "deckconvert: standard output: refusing to write a binary card file to a terminal\n"},
      {{"-f", "text", "-t", "text", text}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = convert(c.args, terminal);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  close(master);
}

// The scan reads one command line after another in-process, each as if it
// were the first.
TEST(Deckconvert, EachScanReadsItsOwnCommandLine) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::string error;
    std::vector<std::string> files;
  } cases[] = {
      {{"deckconvert", "-t", "cbn", "--code=026f", "a.deck"}, true, "", {"a.deck"}},
      {{"deckconvert", "b.deck", "-f", "ebcdic", "-t", "bin"}, true, "", {"b.deck"}},
      {{"deckconvert", "-t", "bin", "x", "-", "y"}, true, "", {"x", "-", "y"}},
      {{"deckconvert", "--identify", "c", "d"}, true, "", {"c", "d"}},
      {{"deckconvert", "-q"}, false, "unknown option '-q'", {}},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args));
      std::vector<std::string> words = c.args;
      std::vector<char*> argv;
      argv.reserve(words.size() + 1);
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      deckconvert::Settings s;
      std::string error;
      EXPECT_EQ(deckconvert::scan(static_cast<int>(words.size()), argv.data(), &s, &error), c.ok);
      EXPECT_EQ(error, c.error);
      if (c.ok) {
        EXPECT_EQ(s.files, c.files);
      }
    }
  }
}

// The listing of a converted deck read in its layout is the deck's own.
TEST(Format, DeckprintAndDeckauditReadAConvertedDeckAsTheDeck) {
  TempDir dir;
  const std::string cbn = sample_cbn(dir);
  const std::string deck = kExamples + "sample.deck";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-d"}, {"-u"}, {"--hollerith=026f"}}) {
    std::vector<std::string> bin_args = options;
    bin_args.push_back(deck);
    const RunResult want = run_program(DECKPRINT_PATH, bin_args);
    for (const std::string format : {"--format=cbn", "--format=auto"}) {
      std::vector<std::string> args = options;
      args.push_back(format);
      args.push_back(cbn);
      const RunResult got = run_program(DECKPRINT_PATH, args);
      EXPECT_EQ(got.out, want.out) << format;
      EXPECT_EQ(got.status, want.status);
    }
  }
  const RunResult audit = run_program(DECKAUDIT_PATH, {"-f", deck});
  EXPECT_EQ(run_program(DECKAUDIT_PATH, {"-f", "--format=cbn", cbn}).out, audit.out);
}

TEST(Format, ParityErrorsAreDamage) {
  TempDir dir;
  std::string bytes = read_file(sample_cbn(dir));
  bytes[160 + 2 * 6 + 1] ^= 0x10;   // record 2, column 7
  bytes[4 * 160 + 2 * 79] ^= 0x01;  // record 5, column 80
  const std::string cbn = dir.write("parity.cbn", bytes);
  RunResult r = run_program(DECKAUDIT_PATH, {"--format=cbn", cbn});
  EXPECT_EQ(r.status, 1);
  // The value read as the bytes stand fails the checksum too.
  EXPECT_NE(r.out.find("Record 2 column 7: parity\nRecord 2 checksum does not check\nRecord 2:\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Record 5 column 80: parity\nRecord 5 checksum does not check\n"),
            std::string::npos)
      << r.out;
  r = run_program(DECKPRINT_PATH, {"--format=cbn", "--hollerith", cbn});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("deckprint: 2 columns fail the parity check, the first in record 2, column 7\n"),
      std::string::npos)
      << r.err;
  r = run_program(DECKPRINT_PATH, {"--format=bogus", cbn});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "deckprint: option --format: no such layout: 'bogus' (bin, cbn, ebcdic, text, octal or "
            "auto)\n");
}

}  // namespace

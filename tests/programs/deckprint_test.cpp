// deckprint end to end: the built program on small decks.
#include <gtest/gtest.h>

#include "deck_views.hpp"
#include "deckbuilder.hpp"
#include "iolayer/iolayer.hpp"
#include "read/listing.hpp"
#include "reference_cards.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;
using Codes = std::vector<unsigned char>;

const std::string kUsage =
    "usage: deckprint [-c position] [-r record] [-d] [-k] [-u] [--hollerith[=CODE]] "
    "[--format=LAYOUT] [--threads=N] [-] [deck-file...]\n";

// Images of the lines, then the end mark, then zero padding.
std::string image_deck(const std::vector<std::string>& lines, bool end_mark = true) {
  Codes codes;
  for (const std::string& line : lines) EXPECT_TRUE(db::encode_image(line, codes)) << line;
  if (end_mark) codes.push_back(0);
  return db::deck_from_codes(codes);
}

RunResult print(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(DECKPRINT_PATH, args, options);
}

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void check(const Case& c, const RunOptions& options = {}) {
  SCOPED_TRACE(testing::PrintToString(c.args));
  RunResult r = print(c.args, options);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

TEST(Deckprint, CommandLineScan) {
  TempDir dir;
  // Three images of 5 codes each: positions 1, 6 and 11 of record 1.
  std::string path = dir.write("deck", image_deck({"AB", "CD", "EF"}));
  const std::string all = "AB\nCD\nEF\n";
  const Case cases[] = {
      {{path}, all, "", 0},
      {{"-c6", path}, "CD\nEF\n", "", 0},
      {{"-c", "6", path}, "CD\nEF\n", "", 0},
      {{"-c 6", "11", path}, "EF\n", "", 0},  // a blank third character: the value is next
      {{"-c", "  +11  ", path}, "EF\n", "", 0},
      {{"-c", "11,5", path}, "EF\n", "", 0},
      {{"-c", "3", "-c", "6", path}, "CD\nEF\n", "", 0},
      {{"-c", "0", "-c", "6", path}, "CD\nEF\n", "", 0},  // only the value in force is checked
      {{"-c6", "-c", ",", path}, "CD\nEF\n", "", 0},      // a comma first keeps the value
      {{"-r1", "-c/", path}, all, "", 0},
      {{"-d", "-d ", path}, dump_of(image_deck({"AB", "CD", "EF"}), 1) + all, "", 0},
      {{"-k", "-k ", path}, all, "", 0},  // a sound deck: as without -k
      // After the first name every argument is a deck file, options too.
      {{path, "-u", "-c6"},
       "==> " + path + " <==\n" + all,
       "deckprint: -u: No such file or directory\n" + kUsage +
           "deckprint: -c6: No such file or directory\n" + kUsage,
       2},
      {{"-c"}, "", "deckprint: option -c: a value is missing\n", 2},
      {{"-r", "   "}, "", "deckprint: option -r: a value is missing\n", 2},
      {{"-c", "-u", path}, "", "deckprint: option -c: not a number: '-u'\n", 2},
      {{"-rx", path}, "", "deckprint: option -r: not a number: 'x'\n", 2},
      {{"-r", "2147483648", path}, "", "deckprint: option -r: out of range: '2147483648'\n", 2},
      {{"-c", "-99999999999", path}, "", "deckprint: option -c: out of range: '-99999999999'\n", 2},
      {{"-c0", path},
       "",
       "deckprint: option -c: the start position must be at least 1, not 0\n",
       2},
      {{"-r", "-4", path},
       "",
       "deckprint: option -r: the start record must be at least 1, not -4\n",
       2},
      {{"-dx"}, "", "deckprint: -dx: No such file or directory\n" + kUsage, 2},
      {{"-ux", path},
       "==> " + path + " <==\n" + all,
       "deckprint: -ux: No such file or directory\n" + kUsage,
       2},
      {{"-kx", path},
       "==> " + path + " <==\n" + all,
       "deckprint: -kx: No such file or directory\n" + kUsage,
       2},
      {{"-K", path},
       "==> " + path + " <==\n" + all,
       "deckprint: -K: No such file or directory\n" + kUsage,
       2},
      {{"--"}, "", "deckprint: --: No such file or directory\n" + kUsage, 2},
      {{"--help "}, "", "deckprint: --help: No such file or directory\n" + kUsage, 2},
      {{"--Help"}, "", "deckprint: --Help: No such file or directory\n" + kUsage, 2},
      {{"-", "-u"}, "", "deckprint: -u: No such file or directory\n" + kUsage, 2},
      {{"-", path, "x"},
       "==> " + path + " <==\n" + all,
       "deckprint: x: No such file or directory\n",
       2},
      {{path + "  "}, all, "", 0},
      {{" " + path}, "", "deckprint:  " + path + ": No such file or directory\n", 2},
      {{dir.path()}, "", "deckprint: " + dir.path() + ": Is a directory\n", 2},
      {{"-r", "9", path},
       "",
       "deckprint: " + path + ": record 9 cannot be read: past the end of the deck\n",
       2},
      {{"-r", "2147483647", path},
       "",
       "deckprint: " + path + ": record 2147483647 cannot be read: past the end of the deck\n",
       2},
      {{"/dev/null"},
       "",
       "deckprint: /dev/null: record 1 cannot be read: past the end of the deck\n",
       2},
  };
  for (const Case& c : cases) check(c);
}

// --help and --version are recognised only as whole arguments where an
// option may stand; elsewhere they are values or file names as before.
TEST(Deckprint, HelpAndVersionWhereAnOptionMayStand) {
  TempDir dir;
  const std::string deck = image_deck({"AB"});
  const std::string path = dir.write("deck", deck);
  const std::string named_help = dir.write("--help", deck);  // a deck named --help
  const std::string version = "deckprint " DECK_VERSION "\n";
  const std::string help = print({"--help"}).out;
  ASSERT_TRUE(help.starts_with(kUsage)) << help;
  for (const char* option :
       {"-c N ", "-r N ", "-d ", "-k ", "-u ", "- ", "--help ", "--version "}) {
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
  }
  const std::string no_help = "deckprint: --help: No such file or directory\n" + kUsage;
  const Case cases[] = {
      {{"--version"}, version, "", 0},
      {{"-u", "-d", "-r", "3", "--help"}, help, "", 0},
      {{"-c0", "--version"}, version, "", 0},  // the scan ends there: no value is checked
      {{"--version", "--help"}, version, "", 0},
      {{"--help", path}, help, "", 0},
      {{"-c", "--help", path}, "", "deckprint: option -c: not a number: '--help'\n", 2},
      {{"-", "--help"}, "", no_help, 2},
      {{path, "--help"}, "==> " + path + " <==\nAB\n", no_help, 2},
      {{named_help}, "AB\n", "", 0},
      {{"--version=1"}, "", "deckprint: --version=1: No such file or directory\n" + kUsage, 2},
  };
  for (const Case& c : cases) check(c);
  // Never a prompt, whatever standard input holds.
  RunOptions input;
  input.input = path + "\n";
  check({{"-r1"}, "Enter file name: \nAB\n", "", 0}, input);
  check({{"-r1", "--version"}, version, "", 0}, input);
  RunOptions full;
  full.stdout_path = "/dev/full";
  for (const char* ask : {"--help", "--version"}) {
    check({{ask}, "", "deckprint: write error: No space left on device\n", 2}, full);
  }
}

TEST(Deckprint, PromptsForTheNameWhenNoneIsGiven) {
  TempDir dir;
  std::string path = dir.write("deck", image_deck({"AB"}));
  const std::string prompt = "Enter file name: \n";
  const std::string not_a_name =
      "deckprint: standard input: not a file name; deckprint - - lists standard input\n";
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    Case expect;
  } cases[] = {
      {{}, path + "\n", {{}, prompt + "AB\n", "", 0}},
      {{}, path, {{}, prompt + "AB\n", "", 0}},  // no line end before the end of input
      {{}, path + "   \nmore\n", {{}, prompt + "AB\n", "", 0}},
      {{"-r", "2"},
       path + "\n",
       {{},
        prompt,
        "deckprint: " + path + ": record 2 cannot be read: past the end of the deck\n",
        2}},
      {{""}, path + "\n", {{}, prompt + "AB\n", "", 0}},
      // A blank name asks for the first deck; the names after it are decks too.
      {{"   ", "-u"},
       path + "\n",
       {{},
        prompt + "==> " + path + " <==\nAB\n",
        "deckprint: -u: No such file or directory\n" + kUsage,
        2}},
      {{}, path + "\r\n", {{}, prompt + "AB\n", "", 0}},  // a CRLF line end
      // A deck sent to standard input is no name: refused in one line,
      // whatever it holds, and so is a name with a control character.
      {{}, image_deck({"AB", "CD"}), {{}, prompt, not_a_name, 2}},
      {{}, std::string(40000, '\0') + "\n", {{}, prompt, not_a_name, 2}},
      {{}, path + std::string(1, '\0') + "x\n", {{}, prompt, not_a_name, 2}},
      {{}, path + "\r \n", {{}, prompt, not_a_name, 2}},
      {{}, "a\tb\n", {{}, prompt, not_a_name, 2}},
      // Longer than any path: no name either (and not held in memory whole).
      {{}, std::string(100000, 'a') + "\n", {{}, prompt, not_a_name, 2}},
      {{"-"}, path + "\n", {{}, prompt + "AB\n", "", 0}},
      {{},
       std::nullopt,
       {{}, prompt, "deckprint: standard input: end of input before a file name\n", 2}},
      {{}, "   \n", {{}, prompt, "deckprint: no file name given\n", 2}},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.input = c.input;
    Case expect = c.expect;
    expect.args = c.args;
    check(expect, options);
  }
  RunOptions closed;
  closed.close_stdin = true;
  check({{}, prompt, "deckprint: standard input: Bad file descriptor\n", 2}, closed);
}

// Every deck named is listed in turn. With more than one, each listing comes
// after a heading, as head(1) writes them, also when it is empty; a deck that
// cannot be opened gets none. A report that does not name its deck begins
// with the deck's name; the exit status is the worst of the decks'.
TEST(Deckprint, EveryDeckNamedIsListed) {
  TempDir dir;
  const std::string a = dir.write("a.deck", image_deck({"AB", "CD"}));
  const std::string b = dir.write("b.deck", image_deck({"EF"}));
  const std::string none = dir.write("none.deck", image_deck({}));  // the end mark at once
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) lines.push_back("LINE " + std::to_string(i));
  std::string damaged = image_deck(lines);
  db::clear_marker(damaged, 2);
  const std::string d = dir.write("d.deck", damaged);
  const std::string dash = dir.write("-", image_deck({"DASH"}));  // a file named "-"
  const std::string missing = dir.path() + "/missing.deck";
  const RunResult alone = print({d});
  ASSERT_EQ(alone.err, "deckprint: stopped at damaged record 2\n");
  const RunResult kept = print({"-k", d});
  ASSERT_EQ(kept.err, "deckprint: listed past damaged record 2\n");
  RunOptions piped;
  piped.input = image_deck({"PIPED"});
  const struct {
    std::vector<std::string> args;
    const RunOptions* options;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{a, b}, nullptr, "==> " + a + " <==\nAB\nCD\n\n==> " + b + " <==\nEF\n", "", 0},
      {{a, none, b},
       nullptr,
       "==> " + a + " <==\nAB\nCD\n\n==> " + none + " <==\n\n==> " + b + " <==\nEF\n",
       "",
       0},
      {{missing, d, dir.path(), "/dev/null", a},
       nullptr,
       "==> " + d + " <==\n" + alone.out + "\n==> /dev/null <==\n\n==> " + a + " <==\nAB\nCD\n",
       "deckprint: " + missing + ": No such file or directory\ndeckprint: " + d +
           ": stopped at damaged record 2\ndeckprint: " + dir.path() +
           ": Is a directory\ndeckprint: /dev/null: record 1 cannot be read: past the end of the "
           "deck\n",
       2},
      {{d, b},
       nullptr,
       "==> " + d + " <==\n" + alone.out + "\n==> " + b + " <==\nEF\n",
       "deckprint: " + d + ": stopped at damaged record 2\n",
       1},
      {{"-k", "-r", "1", b, d},
       nullptr,
       "==> " + b + " <==\nEF\n\n==> " + d + " <==\n" + kept.out,
       "deckprint: " + d + ": listed past damaged record 2\n",
       1},
      // "-" is standard input, after the options' "-" (alone: the prompt).
      {{"-", "-"}, &piped, "PIPED\n", "", 0},
      {{b, "-"}, &piped, "==> " + b + " <==\nEF\n\n==> standard input <==\nPIPED\n", "", 0},
      {{"-", dash, "-"},
       &piped,
       "==> " + dash + " <==\nDASH\n\n==> standard input <==\nPIPED\n",
       "",
       0},
      {{"-", "-", b}, &piped, "==> standard input <==\nPIPED\n\n==> " + b + " <==\nEF\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = print(c.args, c.options != nullptr ? *c.options : RunOptions{});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Deckprint, ListsImagesAcrossRecordsWithTheirBlanks) {
  TempDir dir;
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string line =
        "      CARD " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7), ' ');
    if (i % 50 == 0) line = std::string(80, static_cast<char>('A' + i / 50));
    lines.push_back(line);
    expected += line + "\n";
  }
  std::string path = dir.write("deck", image_deck(lines));
  check({{path}, expected, "", 0});
}

TEST(Deckprint, PackedLinesAreExpanded) {
  TempDir dir;
  const std::vector<std::string> text = {"      PROGRAM MAIN", "", "C     A COMMENT   ",
                                         "  100 FORMAT (1X, 'DONE')"};
  std::vector<std::string> packed;
  std::string expected;
  for (const std::string& line : text) {
    std::string p;
    ASSERT_TRUE(db::pack_line(line, &p));
    packed.push_back(p.empty() ? "@@" : p);  // an empty packed line: two zero counts
    expected += std::string(iolayer::trim_trailing(line)) + "\n";
  }
  std::string path = dir.write("deck", image_deck(packed));
  check({{"-u", path}, expected, "", 0});
  // Without -u the packed lines themselves are listed.
  std::string raw;
  for (const std::string& p : packed) raw += p + "\n";
  check({{path}, raw, "", 0});
}

TEST(Deckprint, UnpackSeesOnlyTheCurrentImage) {
  TempDir dir;
  // A long packed line, then a short one. Were the tail of the first still in
  // the buffer ("CDE@ VWXYZ" from position 5 on), it would be expanded too.
  std::string path = dir.write("deck", image_deck({"@ ABCDE@ VWXYZ", "@]XY"}));
  check({{"-u", path}, "ABCDEVWXYZ\nXY\n", "", 0});
}

TEST(Deckprint, StartRecordOutOfSequenceIsReportedThenListed) {
  TempDir dir;
  Codes codes(156, 0);  // record 1: an end mark at once
  Codes rest;
  for (int i = 0; i < 60; ++i) db::encode_image("LINE " + std::to_string(i), rest);
  rest.push_back(0);
  codes.insert(codes.end(), rest.begin(), rest.end());
  std::string deck = db::deck_from_codes(codes);
  std::string path = dir.write("deck", deck);
  RunResult r = print({"-r2", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Record 2 out of sequence.  Expected 1, got 2\n" +
                                dump_of(deck, 2) + "LINE 0\nLINE 1\n"));
  EXPECT_TRUE(r.out.ends_with("LINE 59\n"));
  EXPECT_EQ(print({path}).out, "");  // from record 1 the stream ends at once

  // With -d every record read is dumped, before the line whose decoding read it.
  r = print({"-d", "-r", "2", path});
  EXPECT_TRUE(r.out.starts_with(dump_of(deck, 2) +
                                "Record 2 out of sequence.  Expected 1, got 2\n" +
                                dump_of(deck, 2) + "LINE 0\n"));
  EXPECT_NE(r.out.find(dump_of(deck, 3) + "LINE "), std::string::npos);
}

TEST(Deckprint, DamagedRecordStopsTheListing) {
  TempDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back("LINE " + std::to_string(i));
  std::string deck = image_deck(lines);
  db::break_checksum(deck, 3);
  db::clear_marker(deck, 3);
  std::string path = dir.write("deck", deck);
  RunResult r = print({path});
  std::string tail = "Record 3 is not column binary\n" + dump_of(deck, 3);
  ASSERT_TRUE(r.out.ends_with(tail));
  EXPECT_TRUE(r.out.starts_with("LINE 0\nLINE 1\n"));
  EXPECT_EQ(r.out.find("checksum"), std::string::npos);  // the first failure stops
  EXPECT_EQ(r.err, "deckprint: stopped at damaged record 3\n");
  EXPECT_EQ(r.status, 1);

  // Started there, a record that is out of sequence too would be accepted;
  // one carrying sequence number 1 is refused for its marker.
  std::string marked = image_deck(lines);
  db::clear_marker(marked, 3);
  db::set_sequence(marked, 3, 1);
  path = dir.write("marked", marked);
  check({{"-r3", path},
         "Record 3 is not column binary\n" + dump_of(marked, 3),
         "deckprint: stopped at damaged record 3\n",
         1});
}

// The start record is accepted out of sequence even when it fails the marker
// or checksum check: the listing stands, and a line after it says so.
TEST(Deckprint, DamagedStartRecordAcceptedOutOfSequenceEndsWithStatusOne) {
  TempDir dir;
  Codes codes(156, 0);  // record 1: an end mark at once; the listing starts at record 2
  std::string listing;
  for (int i = 0; i < 100; ++i) {
    db::encode_image("LINE " + std::to_string(i), codes);
    listing += "LINE " + std::to_string(i) + "\n";
  }
  codes.push_back(0);
  const std::string sound = db::deck_from_codes(codes);
  const int records = static_cast<int>(sound.size() / 160);
  ASSERT_GE(records, 5);
  const std::string path = dir.path() + "/deck";
  const std::string marker = "Record 2 is not column binary\n";
  const std::string checksum = "Record 2 checksum does not check\n";
  const std::string sequence = "Record 2 out of sequence.  Expected 1, got 2\n";
  const std::string start = "deckprint: start record 2 failed the ";
  const struct {
    const char* what;
    bool clear_marker, break_checksum;
    int later_damage;                   // a record damaged later on, or 0
    bool cut_short;                     // the deck loses its last record
    std::vector<std::string> messages;  // of record 2, each followed by its dump
    std::string err;
    int status;
  } cases[] = {
      {"marker", true, false, 0, false, {marker, sequence}, start + "marker check\n", 1},
      {"checksum", false, true, 0, false, {checksum, sequence}, start + "checksum check\n", 1},
      {"both",
       true,
       true,
       0,
       false,
       {marker, checksum, sequence},
       start + "marker and checksum checks\n",
       1},
      {"sequence alone", false, false, 0, false, {sequence}, "", 0},
      // A later stop is reported after the start record's line, with its own status.
      {"then a damaged record",
       true,
       false,
       4,
       false,
       {marker, sequence},
       start + "marker check\ndeckprint: stopped at damaged record 4\n",
       1},
      {"then a missing record",
       false,
       true,
       0,
       true,
       {checksum, sequence},
       start + "checksum check\ndeckprint: " + path + ": record " + std::to_string(records) +
           " cannot be read: past the end of the deck\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string deck = sound;
    if (c.clear_marker) db::clear_marker(deck, 2);
    if (c.break_checksum) db::break_checksum(deck, 2);
    if (c.later_damage != 0) db::clear_marker(deck, c.later_damage);
    if (c.cut_short) deck.resize(deck.size() - 160);
    ASSERT_EQ(dir.write("deck", deck), path);
    std::string head;
    for (const std::string& message : c.messages) head += message + dump_of(deck, 2);
    RunResult r = print({"-r2", path});
    // The listing is what it always was, from the start record on.
    if (c.later_damage == 0 && !c.cut_short) {
      EXPECT_EQ(r.out, head + listing);
    } else {
      EXPECT_TRUE(r.out.starts_with(head + "LINE 0\nLINE 1\n")) << r.out.substr(0, 400);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// -k lists on through damaged records, each reported in its place as a
// start record is, and says so after the listing. The fixture is the sample
// deck with a cleared marker, a broken checksum, a gap in the numbers and a
// repeated card (tests/data/keep/make-fixture); its listing, whole.
TEST(Deckprint, KeepListsThroughDamagedRecords) {
  const std::string dir = std::string(TEST_DATA_DIR) + "/keep/";
  const RunResult r = print({"-k", dir + "damaged.deck"});
  EXPECT_EQ(r.out, read_file(dir + "damaged.out"));
  EXPECT_EQ(r.err, read_file(dir + "damaged.err"));
  EXPECT_EQ(std::to_string(r.status) + "\n", read_file(dir + "damaged.status"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
            "deckprint: listed past 4 damaged records, the first record 2\n");
  // Without -k the same deck stops at its first damaged record.
  const RunResult stopped = print({dir + "damaged.deck"});
  EXPECT_EQ(stopped.err, "deckprint: stopped at damaged record 2\n");
  EXPECT_TRUE(r.out.starts_with(stopped.out));
}

TEST(Deckprint, KeepPassesDamageButNeverMissingRecords) {
  TempDir dir;
  std::vector<std::string> lines;
  std::string listing;
  for (int i = 0; i < 100; ++i) {
    lines.push_back("LINE " + std::to_string(i));
    listing += lines.back() + "\n";
  }
  const std::string sound = image_deck(lines);
  const int records = static_cast<int>(sound.size() / 160);
  ASSERT_GE(records, 5);
  const std::string path = dir.path() + "/deck";
  const std::string marker3 = "Record 3 is not column binary\n";
  const std::string checksum3 = "Record 3 checksum does not check\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    int damaged;           // the record whose marker and checksum break, or 0
    bool cut_short;        // the deck loses its last record
    bool dump;             // -d
    std::string messages;  // of the damaged record, each followed by its dump
    std::string err;
    int status;
  } cases[] = {
      {"sound", {"-k"}, 0, false, false, "", "", 0},
      {"marker and checksum",
       {"-k"},
       3,
       false,
       false,
       marker3 + "@" + checksum3 + "@",
       "deckprint: listed past damaged record 3\n",
       1},
      {"with -d: dumped before its checks too",
       {"-d", "-k"},
       3,
       false,
       true,
       "@" + marker3 + "@" + checksum3 + "@",
       "deckprint: listed past damaged record 3\n",
       1},
      {"then a missing record",
       {"-k"},
       3,
       true,
       false,
       marker3 + "@" + checksum3 + "@",
       "deckprint: listed past damaged record 3\ndeckprint: " + path + ": record " +
           std::to_string(records) + " cannot be read: past the end of the deck\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string deck = sound;
    if (c.damaged != 0) {
      db::clear_marker(deck, c.damaged);
      db::break_checksum(deck, c.damaged);
    }
    if (c.cut_short) deck.resize(deck.size() - 160);
    ASSERT_EQ(dir.write("deck", deck), path);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    const RunResult r = print(args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // Each "@" stands for the damaged record's dump.
    std::string messages;
    for (char ch : c.messages)
      messages += ch == '@' ? dump_of(deck, c.damaged) : std::string(1, ch);
    if (c.dump) {
      // Every record is dumped when read; only the damaged record's part is checked.
      EXPECT_NE(r.out.find(messages), std::string::npos);
      continue;
    }
    // The listing is the whole listing, or up to the missing record, with
    // the damaged record's report where its first code was needed.
    const std::size_t at = r.out.find(messages);
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 800);
    std::string without = r.out;
    without.erase(at, messages.size());
    if (c.cut_short) {
      EXPECT_TRUE(listing.starts_with(without)) << without;
      EXPECT_GT(without.size(), 200u);
    } else {
      EXPECT_EQ(without, listing);
    }
  }

  // The start record is accepted whatever it fails, as without -k only when
  // out of sequence, and it is not counted among the records listed past.
  Codes codes(2 * 156, 0);  // records 1 and 2, never read: the listing starts at record 3
  for (const std::string& line : lines) db::encode_image(line, codes);
  codes.push_back(0);
  // Numbered from 255, so that record 3 carries 1: in sequence, and refused
  // without -k for its marker.
  std::string deck = db::deck_from_codes(codes, 255);
  db::clear_marker(deck, 3);
  db::break_checksum(deck, 3);
  ASSERT_EQ(dir.write("deck", deck), path);
  const std::string dump = dump_of(deck, 3);
  check({{"-k", "-r3", path},
         marker3 + dump + checksum3 + dump + listing,
         "deckprint: start record 3 failed the marker and checksum checks\n",
         1});
  check({{"-r3", path},
         marker3 + dump + checksum3 + dump,
         "deckprint: stopped at damaged record 3\n",
         1});
}

TEST(Deckprint, DeckEndingBeforeTheEndMark) {
  TempDir dir;
  Codes codes;
  for (int i = 0; i < 78; ++i) db::encode_image("AB", codes);  // 5 codes each: 390
  codes.resize(468);  // then 26 images of one blank: three full records
  for (std::size_t i = 390; i < 468; i += 3) {
    codes[i] = 1;
    codes[i + 1] = 1;
    codes[i + 2] = 0;
  }
  std::string path = dir.write("deck", db::deck_from_codes(codes));
  RunResult r = print({path});
  EXPECT_EQ(r.err, "deckprint: " + path + ": record 4 cannot be read: past the end of the deck\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.starts_with("AB\nAB\n"));
  EXPECT_NE(r.out.find("AB\n \n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(" \n \n"));

  std::string tailed = dir.write("tailed", db::deck_from_codes(codes) + "12345");
  r = print({tailed});
  EXPECT_EQ(r.err, "deckprint: " + tailed +
                       ": record 4 cannot be read: the deck ends inside the record\n");
  EXPECT_EQ(r.status, 2);
}

TEST(Deckprint, LongImagesAreCutWithAWarning) {
  TempDir dir;
  const Codes codes = {1, 0,  1, 33,      // "A"
                       2, 50, 0, 50, 0,   // 100 blanks
                       1, 0,  1, 34, 0};  // "B", end mark
  std::string path = dir.write("deck", db::deck_from_codes(codes));
  check({{path},
         "A\n" + std::string(80, ' ') + "\nB\n",
         "deckprint: image 2 has 100 positions; only the first 80 are listed\n",
         1});
}

TEST(Deckprint, WriteErrors) {
  TempDir dir;
  std::string path = dir.write("deck", image_deck({"AB"}));
  RunOptions full;
  full.stdout_path = "/dev/full";
  check({{path}, "", "deckprint: write error: No space left on device\n", 2}, full);
  RunOptions closed;
  closed.close_stdout = true;
  check({{path}, "", "deckprint: write error: Bad file descriptor\n", 2}, closed);
  RunOptions prompt_full = full;
  prompt_full.input = path + "\n";
  check({{}, "", "deckprint: write error: No space left on device\n", 2}, prompt_full);
}

// A listing that ends at the end mark of a deck that goes on (decks joined
// end to end) says how many records it did not reach, with status 0: from
// the file's length, or from a pipe read to its end. Blank records count;
// a piece shorter than a record does not.
TEST(Deckprint, RecordsAfterTheEndMarkAreCounted) {
  TempDir dir;
  const std::string a = image_deck({"FIRST", "DECK"});
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) lines.push_back("SECOND DECK LINE " + std::to_string(i));
  const std::string b = image_deck(lines);
  const auto records = [](const std::string& deck) { return std::to_string(deck.size() / 160); };
  const std::string joined = dir.write("joined.deck", a + b);
  const std::string blank = dir.write("blank.deck", a + std::string(160, '\0'));
  const std::string tail = dir.write("tail.deck", a + std::string(159, '\0'));
  const std::string after = " records after the end mark were not listed\n";
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string out, err;
  } cases[] = {
      {{joined}, {}, "FIRST\nDECK\n", "deckprint: " + joined + ": " + records(b) + after},
      {{"/dev/stdin"}, a + b, "FIRST\nDECK\n", "deckprint: /dev/stdin: " + records(b) + after},
      {{"-k", joined}, {}, "FIRST\nDECK\n", "deckprint: " + joined + ": " + records(b) + after},
      {{"-c9", joined}, {}, "DECK\n", "deckprint: " + joined + ": " + records(b) + after},
      {{blank},
       {},
       "FIRST\nDECK\n",
       "deckprint: " + blank + ": 1 record after the end mark was not listed\n"},
      {{tail}, {}, "FIRST\nDECK\n", ""},
      {{"/dev/stdin"}, a + std::string(159, '\0'), "FIRST\nDECK\n", ""},
      {{dir.write("a.deck", a)}, {}, "FIRST\nDECK\n", ""},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.input = c.input;
    check({c.args, c.out, c.err, 0}, options);
  }
  // The second deck's first record holds its first codes: listed from
  // there, the listing ends in b's last record.
  const std::string from_b = "-r" + std::to_string(a.size() / 160 + 1);
  EXPECT_EQ(print({from_b, joined}).err, "");
  // --hollerith lists every record.
  EXPECT_EQ(print({"--hollerith", joined}).err.find("end mark"), std::string::npos);
  // A stream that never ends after the end mark is counted only so far.
  const RunResult endless = run_program(
      "/bin/sh", {"-c", "cat /dev/zero | \"$0\" /dev/stdin 2>&1 >/dev/null", DECKPRINT_PATH});
  EXPECT_NE(endless.out.find("deckprint: /dev/stdin: more than 1048576 records after the end mark "
                             "were not listed\n"),
            std::string::npos)
      << endless.out;
}

// After a run that found damage, a last line on standard error tells what
// the file looks like when its records leave no doubt: Hollerith cards, or
// cards of another layout; read once, from a pipe as from a file. Not for
// a damaged deck, nor with --hollerith or --format.
TEST(Deckprint, SaysWhatADamagedFileLooksLike) {
  TempDir dir;
  const std::string cards = reference::hollerith_deck("029", {"C     lower case", "      END"});
  const std::string images = image_deck({"HELLO", "WORLD"});
  std::string damaged = image_deck(std::vector<std::string>(100, "A LINE"));
  db::clear_marker(damaged, 2);
  const std::string hollerith = dir.write("cards.deck", cards);
  const std::string cbn = dir.write("images.cbn", in_layout("cbn", images));
  const std::string ebcdic = dir.write("cards.ebcdic", in_layout("ebcdic", cards));
  const std::string text = dir.write("cards.txt", "      X = 1.0\n      END\n");
  const std::string bad = dir.write("damaged.deck", damaged);
  const std::string as_cards =
      ": looks like Hollerith cards (characters of 029): --hollerith=029 reads it\n";
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string last;  // the last line of standard error, "" for one that is no hint
    int status;
  } cases[] = {
      {{hollerith}, {}, "deckprint: " + hollerith + as_cards, 1},
      {{"-k", "-d", hollerith}, {}, "deckprint: " + hollerith + as_cards, 1},
      {{"/dev/stdin"}, cards, "deckprint: /dev/stdin" + as_cards, 1},
      {{cbn},
       {},
       "deckprint: " + cbn + ": looks like cards in the cbn layout: --format=cbn reads it\n",
       2},
      {{ebcdic},
       {},
       "deckprint: " + ebcdic +
           ": looks like Hollerith cards in the ebcdic layout (characters of 029): "
           "--format=ebcdic --hollerith=029 reads it\n",
       2},
      {{text},
       {},
       "deckprint: " + text +
           ": looks like Hollerith cards in the text layout (characters of 029): "
           "--format=text --hollerith=029 reads it\n",
       2},
      {{bad}, {}, "", 1},
      {{"--hollerith", hollerith}, {}, "", 0},
      {{"--format=cbn", cbn}, {}, "", 0},
      {{"--format=auto", ebcdic}, {}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunOptions options;
    options.input = c.input;
    const RunResult r = print(c.args, options);
    EXPECT_EQ(r.status, c.status);
    const std::string body = r.err.substr(0, r.err.size() - std::min(r.err.size(), c.last.size()));
    if (c.last.empty()) {
      EXPECT_EQ(r.err.find("looks like"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(r.err.ends_with(c.last)) << r.err;
      EXPECT_EQ(body.find("looks like"), std::string::npos) << r.err;  // one line, the last
      // What stopped such a listing was no deck's end mark.
      EXPECT_EQ(r.err.find("after the end mark"), std::string::npos) << r.err;
    }
    // Standard output is the listing alone.
    EXPECT_EQ(r.out.find("looks like"), std::string::npos);
  }
}

// ---------------------------------------------------------------- --hollerith

// Lines of every character of a code, at most 80 to a line, and lines that
// show the trailing blanks dropped and a blank card.
std::vector<std::string> every_character_lines(const std::string& code) {
  std::vector<std::string> lines = {"", "  HELLO, WORLD  ", std::string(80, ' '), "X"};
  std::string line;
  int columns = 0;
  for (const auto& entry : reference::card_characters(code)) {
    if (columns == 80) {
      lines.push_back(line);
      line.clear();
      columns = 0;
    }
    line += entry.second;
    ++columns;
  }
  lines.push_back(line);
  return lines;
}

std::string listing_of(const std::vector<std::string>& lines) {
  std::string listing;
  for (const std::string& line : lines) listing += std::string(iolayer::trim_trailing(line)) + "\n";
  return listing;
}

TEST(DeckprintHollerith, ListsEveryCharacterOfEachCode) {
  TempDir dir;
  for (const std::string& code : reference::kCardCodes) {
    const std::vector<std::string> lines = every_character_lines(code);
    const std::string path = dir.write(code + ".deck", reference::hollerith_deck(code, lines));
    check({{"--hollerith=" + code, path}, listing_of(lines), "", 0});
  }
  // 029 is the default; a later --hollerith replaces an earlier one.
  const std::vector<std::string> lines = every_character_lines("029");
  const std::string path = dir.write("default.deck", reference::hollerith_deck("029", lines));
  check({{"--hollerith", path}, listing_of(lines), "", 0});
  check({{"--hollerith=026c", "--hollerith", path}, listing_of(lines), "", 0});
}

// Columns that are no character: listed as U+FFFD, counted in one line at
// the end, status 1. A deck of column-binary records read as cards is one.
TEST(DeckprintHollerith, ColumnsThatAreNoCharacterAreCounted) {
  TempDir dir;
  const std::string good = reference::hollerith_deck("029", {"GOOD CARD", "lower case"});
  std::vector<std::int32_t> values(80, 0);
  values[2] = 07777;   // column 3: every row
  values[3] = 04101;   // column 4: 12-3-9
  values[78] = 05000;  // column 79: 12-0
  const std::string bad = reference::record_of_values(values);
  const std::string deck = good + bad + good;
  const std::string path = dir.write("deck", deck);
  const std::string bad_line = "  \xEF\xBF\xBD\xEF\xBF\xBD" + std::string(74, ' ') + "\xEF\xBF\xBD";
  ASSERT_EQ(reference::read_card("029", bad).line, bad_line);
  const std::string good_lines = "GOOD CARD\nlower case\n";
  check({{"--hollerith", path},
         good_lines + bad_line + "\n" + good_lines,
         "deckprint: 3 columns are no character of 029, the first in record 3, column 3\n",
         1});
  // In 026 FORTRAN lower case is no character either.
  const std::string lower = "lower case";
  const std::string in_026f = reference::read_card("026f", deck.substr(160, 160)).line;
  ASSERT_EQ(in_026f.size(), (lower.size() - 1) * 3 + 1);
  check({{"--hollerith=026f", "-r2", path},
         in_026f + "\n" + bad_line + "\n" + "GOOD CARD\n" + in_026f + "\n",
         "deckprint: 21 columns are no character of 026f, the first in record 2, column 1\n",
         1});

  std::string cards;
  int expected = 0;
  const std::string column_binary = image_deck({"AB", "CD"});
  for (std::size_t at = 0; at < column_binary.size(); at += 160) {
    const reference::Card card = reference::read_card("029", column_binary.substr(at, 160));
    cards += card.line + "\n";
    expected += card.no_character;
  }
  const reference::Card first = reference::read_card("029", column_binary.substr(0, 160));
  check({{"--hollerith", dir.write("cb.deck", column_binary)},
         cards,
         "deckprint: " + std::to_string(expected) +
             " columns are no character of 029, the first in record 1, column " +
             std::to_string(first.first) + "\n",
         1});
}

TEST(DeckprintHollerith, StartRecordDumpAndTheEndOfTheDeck) {
  TempDir dir;
  const std::string deck = reference::hollerith_deck("029", {"ONE", "TWO", "THREE"});
  const std::string path = dir.write("deck", deck);
  const std::string cut = dir.write("cut.deck", deck + std::string(37, '\x55'));
  const std::string past_end = ": record 4 cannot be read: past the end of the deck\n";
  const Case cases[] = {
      {{"--hollerith", "-r", "2", path}, "TWO\nTHREE\n", "", 0},
      {{"-r3", "--hollerith", path}, "THREE\n", "", 0},
      {{"--hollerith", "-d", "-r2", path},
       dump_of(deck, 2) + "TWO\n" + dump_of(deck, 3) + "THREE\n",
       "",
       0},
      // The start record must be there; the end of the file after it ends the listing.
      {{"--hollerith", "-r4", path}, "", "deckprint: " + path + past_end, 2},
      {{"--hollerith", "/dev/null"},
       "",
       "deckprint: /dev/null: record 1 cannot be read: past the end of the deck\n",
       2},
      // A deck cut inside a record: the lines before it stand.
      {{"--hollerith", "-r2", cut},
       "TWO\nTHREE\n",
       "deckprint: " + cut + ": record 4 cannot be read: the deck ends inside the record\n",
       2},
      {{"--hollerith", "missing"}, "", "deckprint: missing: No such file or directory\n", 2},
  };
  for (const Case& c : cases) check(c);

  // The count of columns that are no character comes before the stop's report.
  std::vector<std::int32_t> values(80, 0);
  values[9] = 06000;  // 12-11
  const std::string bad = deck + reference::record_of_values(values) + "x";
  const std::string bad_path = dir.write("bad.deck", bad);
  check({{"--hollerith", bad_path},
         "ONE\nTWO\nTHREE\n" + std::string(9, ' ') + "\xEF\xBF\xBD\n",
         "deckprint: 1 column is no character of 029, in record 4, column 10\n"
         "deckprint: " +
             bad_path + ": record 5 cannot be read: the deck ends inside the record\n",
         2});

  // The prompt, and standard output that cannot be written.
  RunOptions input;
  input.input = path + "\n";
  check({{"--hollerith"}, "Enter file name: \nONE\nTWO\nTHREE\n", "", 0}, input);
  RunOptions full;
  full.stdout_path = "/dev/full";
  check({{"--hollerith", path}, "", "deckprint: write error: No space left on device\n", 2}, full);
}

// -c, -k and -u mean nothing for Hollerith cards; a code must be one of the
// three. --hollerith is an option only as a whole argument where an option
// may stand, as --help is.
TEST(DeckprintHollerith, UsageErrors) {
  TempDir dir;
  const std::string path = dir.write("deck", reference::hollerith_deck("029", {"CARD"}));
  const std::string images = dir.write("images.deck", image_deck({"AB"}));
  const std::string codes = " (029, 026f or 026c)\n";
  const Case cases[] = {
      {{"--hollerith", "-c5", path}, "", "deckprint: option -c: not with --hollerith\n", 2},
      {{"-c", "1", "--hollerith", path}, "", "deckprint: option -c: not with --hollerith\n", 2},
      {{"-k", "--hollerith", path}, "", "deckprint: option -k: not with --hollerith\n", 2},
      {{"--hollerith=026f", "-u", "-k", path},
       "",
       "deckprint: option -u: not with --hollerith\n",
       2},
      {{"--hollerith=027", path},
       "",
       "deckprint: option --hollerith: no such card code: '027'" + codes,
       2},
      {{"--hollerith=", path},
       "",
       "deckprint: option --hollerith: no such card code: ''" + codes,
       2},
      {{"--hollerith=029", "--hollerith=029 ", path},
       "",
       "deckprint: option --hollerith: no such card code: '029 '" + codes,
       2},
      {{"--hollerith=\x1b", path},
       "",
       "deckprint: option --hollerith: no such card code: '\\033'" + codes,
       2},
      {{"-c", "--hollerith", path}, "", "deckprint: option -c: not a number: '--hollerith'\n", 2},
      {{"--hollerith", "-r0", path},
       "",
       "deckprint: option -r: the start record must be at least 1, not 0\n",
       2},
      {{"--Hollerith"}, "", "deckprint: --Hollerith: No such file or directory\n" + kUsage, 2},
      {{"--hollerith "}, "", "deckprint: --hollerith: No such file or directory\n" + kUsage, 2},
      {{"-", "--hollerith"}, "", "deckprint: --hollerith: No such file or directory\n" + kUsage, 2},
      {{images, "--hollerith"},
       "==> " + images + " <==\nAB\n",
       "deckprint: --hollerith: No such file or directory\n" + kUsage,
       2},
      {{"--hollerith", "--help"}, print({"--help"}).out, "", 0},
  };
  for (const Case& c : cases) check(c);
}

// Record numbers are 32-bit: a listing that needs a record after 2147483647
// stops with kPastLimit where the deck goes on, and reads past the end
// where it ends; a listing of cards lists record 2147483647 last.
TEST(Deckprint, TheListingStopsAtTheLast32BitRecordNumber) {
  // Lines of 80 characters, about 85 codes each: the images run on through
  // six records, and those of the first three are whole in them.
  std::vector<std::string> lines;
  Codes codes;
  std::string in_three;  // the lines whose codes lie in the first three records
  for (int i = 0; i < 10; ++i) {
    lines.push_back(std::string(75, static_cast<char>('A' + i)) + "CARD" + std::to_string(i));
    ASSERT_TRUE(db::encode_image(lines.back(), codes));
    if (codes.size() <= 3 * 156) in_three += lines.back() + "\n";
  }
  const std::string deck = image_deck(lines);
  ASSERT_EQ(deck.size(), 6u * 160);
  ASSERT_EQ(std::count(in_three.begin(), in_three.end(), '\n'), 5);
  const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data());
  constexpr std::int32_t kFirst = INT32_MAX - 2;
  using Outcome = listing::Result::Outcome;
  const struct {
    const char* what;
    bool cards;          // --hollerith
    std::int64_t count;  // records from kFirst on
    std::string out;
    Outcome outcome;
    int code;
  } cases[] = {
      {"images, the deck goes on", false, 6, in_three, Outcome::kReadFailed, iolayer::kPastLimit},
      {"images, the deck ends", false, 3, in_three, Outcome::kReadFailed, iolayer::kPastEnd},
      {"cards, the deck goes on", true, 6, "", Outcome::kReadFailed, iolayer::kPastLimit},
      {"cards, the deck ends", true, 3, "", Outcome::kEndMark, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    iolayer::RecordPieces pieces;
    pieces.supply({bytes, kFirst, c.count, true, 0});
    listing::Options options;
    options.FILE = "near the end";
    options.REC1 = kFirst;
    if (c.cards) options.HOLLERITH = &card_code::default_code();
    std::string out;
    iolayer::Writer writer(&out);
    const listing::Result r = listing::run(options, pieces, writer);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.code, c.code);
    if (c.outcome == Outcome::kReadFailed) {
      EXPECT_EQ(r.record, std::int64_t{INT32_MAX} + 1);
    }
    if (c.cards) {
      EXPECT_EQ(r.images, 3);
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    } else {
      EXPECT_EQ(out, c.out);
    }
  }
}

}  // namespace

// deckaudit end to end: the built program on small decks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deck_views.hpp"
#include "deckbuilder.hpp"
#include "iolayer/record_file.hpp"
#include "read/audit_run.hpp"
#include "reference_cards.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;

// A sound deck of n records numbered from 1, data columns from a pattern.
std::string sound_deck(int n) {
  std::vector<unsigned char> codes;
  for (int i = 0; i < n * 156; ++i) codes.push_back(static_cast<unsigned char>((i * 7) % 64));
  return db::deck_from_codes(codes);
}

RunResult audit(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(DECKAUDIT_PATH, args, options);
}

TEST(Deckaudit, SoundDeckPrintsNothing) {
  TempDir dir;
  std::string path = dir.write("deck", sound_deck(300));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{path}, {"-q", path}, {"-a", path}, {"-a", "-q", "-a", path}}) {
    RunResult r = audit(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Deckaudit, DamagedRecordsAreReportedAndDumpedOnce) {
  TempDir dir;
  std::string deck = sound_deck(6);
  db::clear_marker(deck, 2);
  db::break_checksum(deck, 4);
  db::clear_marker(deck, 5);
  db::break_checksum(deck, 5);
  db::set_sequence(deck, 5, 9);  // then record 6 (number 6) is out of sequence too
  std::string path = dir.write("deck", deck);
  RunResult r = audit({path});
  EXPECT_EQ(r.out, "Record 2 is not column binary\n" + audit_dump_of(deck, 2) +
                       "Record 4 checksum does not check\n" + audit_dump_of(deck, 4) +
                       "Record 5 is not column binary\n"
                       "Record 5 checksum does not check\n"
                       "Record 5 out of sequence.  Expected 5, got 9\n" +
                       audit_dump_of(deck, 5) + "Record 6 out of sequence.  Expected 10, got 6\n" +
                       audit_dump_of(deck, 6));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  RunResult chars = audit({"-a", path});
  EXPECT_EQ(chars.out.substr(0, 31 + 9 + 10 * 81),
            "Record 2 is not column binary\n" + audit_dump_of(deck, 2, true));
  EXPECT_EQ(chars.status, 1);

  RunResult quiet = audit({"-q", path});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.status, 0);

  std::string all_dumps;
  for (int n = 1; n <= 6; ++n) all_dumps += audit_dump_of(deck, n);
  RunResult every = audit({"-f", "-q", path});
  EXPECT_EQ(every.out, all_dumps);
  EXPECT_EQ(every.status, 0);
}

TEST(Deckaudit, AllRecordsWithCharacterRows) {
  TempDir dir;
  std::string deck = sound_deck(3);
  std::string path = dir.write("deck", deck);
  RunResult r = audit({"-f", "-a", path});
  EXPECT_EQ(r.out, audit_dump_of(deck, 1, true) + audit_dump_of(deck, 2, true) +
                       audit_dump_of(deck, 3, true));
  EXPECT_EQ(r.status, 0);
}

TEST(Deckaudit, FirstRecordNumberedFiveSetsTheExpectation) {
  TempDir dir;
  std::string deck = db::deck_from_codes(std::vector<unsigned char>(3 * 156, 1), 5);
  RunResult r = audit({dir.write("deck", deck)});
  EXPECT_EQ(r.out, "Record 1 out of sequence.  Expected 1, got 5\n" + audit_dump_of(deck, 1));
  EXPECT_EQ(r.status, 1);
}

TEST(Deckaudit, ShortTailIsReportedAfterTheWholeRecords) {
  TempDir dir;
  std::string deck = sound_deck(2);
  db::clear_marker(deck, 2);
  std::string path = dir.write("deck", deck + std::string(37, '\x55'));
  RunResult r = audit({path});
  EXPECT_EQ(r.out, "Record 2 is not column binary\n" + audit_dump_of(deck, 2));
  EXPECT_EQ(r.err, "deckaudit: " + path + ": 37 bytes after record 2 do not make a whole record\n");
  EXPECT_EQ(r.status, 1);

  std::string one_byte = dir.write("one", "x");
  r = audit({"-q", one_byte});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "deckaudit: " + one_byte + ": 1 byte after record 0 does not make a whole record\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Deckaudit, CommandLineScan) {
  TempDir dir;
  std::string deck = sound_deck(1);
  std::string path = dir.write("deck", deck);
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{},
       "",
       "deckaudit: no deck file named\nusage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] "
       "[--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...\n",
       2},
      {{"-f", "-q"},
       "",
       "deckaudit: no deck file named\nusage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] "
       "[--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...\n",
       2},
      {{""},
       "",
       "deckaudit: no deck file named\nusage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] "
       "[--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...\n",
       2},
      {{"   ", path},
       "",
       "deckaudit: no deck file named\nusage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] "
       "[--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...\n",
       2},
      // After the first name every argument is a deck file, options too.
      {{"-f", path, "-x"},
       "==> " + path + " <==\n" + audit_dump_of(deck, 1),
       "deckaudit: -x: No such file or directory\nusage: deckaudit [-a] [-f] [-q] "
       "[--hollerith[=CODE]] [--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...\n",
       2},
      {{"-f ", path}, audit_dump_of(deck, 1), "", 0},  // an option followed by blanks
      {{"-f", "-f", path}, audit_dump_of(deck, 1), "", 0},
      {{path + "   "}, "", "", 0},  // trailing blanks are dropped
      {{"--help "},
       "",
       "deckaudit: --help: No such file or directory\nusage: deckaudit [-a] [-f] [-q] "
       "[--hollerith[=CODE]] [--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...\n",
       2},
      {{"-F", path},
       "",
       "deckaudit: -F: No such file or directory\nusage: deckaudit [-a] [-f] [-q] "
       "[--hollerith[=CODE]] [--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...\n",
       2},
      {{"-fq", path},
       "",
       "deckaudit: -fq: No such file or directory\nusage: deckaudit [-a] [-f] [-q] "
       "[--hollerith[=CODE]] [--sequence[=FROM-TO]] [--format=LAYOUT] deck-file...\n",
       2},
      {{dir.path() + "/none"},
       "",
       "deckaudit: " + dir.path() + "/none: No such file or directory\n",
       2},
      {{dir.path()}, "", "deckaudit: " + dir.path() + ": Is a directory\n", 2},
      {{"  " + path},
       "",
       "deckaudit:   " + path + ": No such file or directory\n",
       2},  // leading blanks stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = audit(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// --help and --version are recognised only as whole arguments where an
// option may stand; after the first file name they are deck files.
TEST(Deckaudit, HelpAndVersionWhereAnOptionMayStand) {
  TempDir dir;
  std::string deck = sound_deck(1);
  db::clear_marker(deck, 1);
  const std::string path = dir.write("deck", deck);
  const std::string named_help = dir.write("--help", deck);  // a deck named --help
  const std::string usage =
      "usage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] [--sequence[=FROM-TO]] "
      "[--format=LAYOUT] deck-file...\n";
  const std::string version = "deckaudit " DECK_VERSION "\n";
  const std::string help = audit({"--help"}).out;
  ASSERT_TRUE(help.starts_with(usage)) << help;
  for (const char* option : {"-a ", "-f ", "-q ", "--help ", "--version "}) {
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
  }
  const std::string damage = "Record 1 is not column binary\n" + audit_dump_of(deck, 1);
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{"--help"}, help, "", 0},
      {{"--version"}, version, "", 0},
      {{"-a", "-q", "--version", path}, version, "", 0},
      {{"-f", "--help", "--version"}, help, "", 0},
      {{path, "--help"},
       "==> " + path + " <==\n" + damage,
       "deckaudit: --help: No such file or directory\n" + usage,
       2},
      {{named_help}, damage, "", 1},
      {{"-version"}, "", "deckaudit: -version: No such file or directory\n" + usage, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = audit(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  RunOptions full;
  full.stdout_path = "/dev/full";
  for (const char* ask : {"--help", "--version"}) {
    SCOPED_TRACE(ask);
    RunResult r = audit({ask}, full);
    EXPECT_EQ(r.err, "deckaudit: write error: No space left on device\n");
    EXPECT_EQ(r.status, 2);
  }
}

// Every deck named is audited in turn. With more than one, a deck that has
// something to say on standard output says it after a heading, as head(1)
// writes them; a deck that cannot be read is reported and the run goes on;
// the exit status is the worst of the decks'.
TEST(Deckaudit, EveryDeckNamedIsAudited) {
  TempDir dir;
  const std::string sound = sound_deck(2);
  std::string damaged = sound_deck(3);
  db::clear_marker(damaged, 2);
  std::string other = sound_deck(2);
  db::break_checksum(other, 1);
  const std::string a = dir.write("a.deck", sound);
  const std::string b = dir.write("b.deck", sound);
  const std::string d = dir.write("d.deck", damaged);
  const std::string o = dir.write("o.deck", other);
  const std::string cut = dir.write("cut.deck", sound + "12345");
  const std::string dash = dir.write("-", damaged);  // a file named "-", reached by its path
  const std::string missing = dir.path() + "/missing.deck";
  const std::string d_says = "Record 2 is not column binary\n" + audit_dump_of(damaged, 2);
  const std::string o_says = "Record 1 checksum does not check\n" + audit_dump_of(other, 1);
  const std::string usage =
      "usage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] [--sequence[=FROM-TO]] "
      "[--format=LAYOUT] deck-file...\n";
  RunOptions piped;
  piped.input = damaged;
  const struct {
    std::vector<std::string> args;
    const RunOptions* options;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      // A folder of sound decks prints nothing.
      {{a, b}, nullptr, "", "", 0},
      {{a, d, b}, nullptr, "==> " + d + " <==\n" + d_says, "", 1},
      {{d, a, o},
       nullptr,
       "==> " + d + " <==\n" + d_says + "\n==> " + o + " <==\n" + o_says,
       "",
       1},
      // Trouble with one deck: said, and the next deck is audited; status 2.
      {{d, missing, dir.path(), o},
       nullptr,
       "==> " + d + " <==\n" + d_says + "\n==> " + o + " <==\n" + o_says,
       "deckaudit: " + missing + ": No such file or directory\ndeckaudit: " + dir.path() +
           ": Is a directory\n",
       2},
      {{missing, a}, nullptr, "", "deckaudit: " + missing + ": No such file or directory\n", 2},
      {{cut, a},
       nullptr,
       "",
       "deckaudit: " + cut + ": 5 bytes after record 2 do not make a whole record\n",
       1},
      // Options apply to every deck; after the first deck an option is a deck.
      {{"-f", "-q", a, b},
       nullptr,
       "==> " + a + " <==\n" + audit_dump_of(sound, 1) + audit_dump_of(sound, 2) + "\n==> " + b +
           " <==\n" + audit_dump_of(sound, 1) + audit_dump_of(sound, 2),
       "",
       0},
      {{a, "-f", d},
       nullptr,
       "==> " + d + " <==\n" + d_says,
       "deckaudit: -f: No such file or directory\n" + usage,
       2},
      // "-" is standard input; a file named "-" is reached by a path.
      {{"-"}, &piped, d_says, "", 1},
      {{a, "-"}, &piped, "==> standard input <==\n" + d_says, "", 1},
      {{dash}, nullptr, d_says, "", 1},
      {{dash, "-"},
       &piped,
       "==> " + dash + " <==\n" + d_says + "\n==> standard input <==\n" + d_says,
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = audit(c.args, c.options != nullptr ? *c.options : RunOptions{});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Deckaudit, LongNamesAreNeverCut) {
  TempDir dir;
  std::string name(200, 'n');
  std::string path = dir.write(name, sound_deck(1));
  ASSERT_GT(path.size(), 160u);
  RunResult r = audit({"-f", path});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 10), "Record 1:\n");
}

TEST(Deckaudit, EmptyDeckAndDevNull) {
  TempDir dir;
  for (const std::string& path : {dir.write("empty", ""), std::string("/dev/null")}) {
    RunResult r = audit({"-f", path});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Deckaudit, ReadsDeckFromStandardInputPipe) {
  std::string deck = sound_deck(5000);
  db::break_checksum(deck, 4500);
  RunOptions piped;
  piped.input = deck;
  RunResult r = audit({"/dev/stdin"}, piped);
  EXPECT_EQ(r.out, "Record 4500 checksum does not check\n" + audit_dump_of(deck, 4500));
  EXPECT_EQ(r.status, 1);
}

TEST(Deckaudit, WriteErrorsAreTrouble) {
  TempDir dir;
  std::string path = dir.write("deck", sound_deck(3));
  RunOptions full;
  full.stdout_path = "/dev/full";
  RunResult r = audit({"-f", path}, full);
  EXPECT_EQ(r.err, "deckaudit: write error: No space left on device\n");
  EXPECT_EQ(r.status, 2);

  RunOptions closed;
  closed.close_stdout = true;
  r = audit({"-f", path}, closed);
  EXPECT_EQ(r.err, "deckaudit: write error: Bad file descriptor\n");
  EXPECT_EQ(r.status, 2);
}

TEST(Deckaudit, DeckIsNeverChanged) {
  TempDir dir;
  std::string deck = sound_deck(4);
  db::clear_marker(deck, 3);
  std::string path = dir.write("deck", deck);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  audit({"-f", "-a", path});
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_file(path), deck);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// After the audit of a file that fails as a deck, a last line tells what
// it looks like, from every record, when they leave no doubt; as deckprint
// words it. Not for a damaged deck, nor with -q, --hollerith or --format.
TEST(Deckaudit, SaysWhatADamagedFileLooksLike) {
  TempDir dir;
  const std::string cards = reference::hollerith_deck("029", {"C     lower case", "      END"});
  std::string damaged = sound_deck(3);
  db::clear_marker(damaged, 2);
  const std::string hollerith = dir.write("cards.deck", cards);
  // One column-binary record among 3000 cards, in a later chunk of the file.
  std::string mixed;
  for (int i = 0; i < 1500; ++i) mixed += cards;
  mixed += sound_deck(1);
  const std::string cbn = dir.write("deck.cbn", in_layout("cbn", sound_deck(3)));
  const std::string text = dir.write("cards.txt", "      X = 1.0\n      END\n");
  const std::string as_cards =
      ": looks like Hollerith cards (characters of 029): --hollerith=029 reads it\n";
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string err;
    int status;
  } cases[] = {
      {{hollerith}, {}, "deckaudit: " + hollerith + as_cards, 1},
      {{"-a", "/dev/stdin"}, cards, "deckaudit: /dev/stdin" + as_cards, 1},
      {{cbn},
       {},
       "deckaudit: " + cbn + ": looks like cards in the cbn layout: --format=cbn reads it\n",
       1},
      {{text},
       {},
       "deckaudit: " + text +
           ": 24 bytes after record 0 do not make a whole record\ndeckaudit: " + text +
           ": looks like Hollerith cards in the text layout (characters of 029): "
           "--format=text --hollerith=029 reads it\n",
       1},
      {{dir.write("mixed.deck", mixed)}, {}, "", 1},
      {{dir.write("damaged.deck", damaged)}, {}, "", 1},
      {{"-q", hollerith}, {}, "", 0},
      {{"--hollerith", hollerith}, {}, "", 0},
      {{"--format=cbn", cbn}, {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunOptions options;
    options.input = c.input;
    const RunResult r = audit(c.args, options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.find("looks like"), std::string::npos);
  }
  // The same line as deckprint's.
  const RunResult listed = run_program(DECKPRINT_PATH, {hollerith});
  EXPECT_TRUE(listed.err.ends_with("deckprint: " + hollerith + as_cards)) << listed.err;
}

// ---------------------------------------------------------------- --hollerith

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void check(const Case& c) {
  SCOPED_TRACE(testing::PrintToString(c.args));
  RunResult r = audit(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

// The dump of a Hollerith card under -a: header, its 80 characters as one
// row, octal dump.
std::string card_dump_of(const std::string& deck, int n, const std::string& code) {
  const std::string record = deck.substr(static_cast<std::size_t>(n - 1) * 160, 160);
  std::string row;
  for (std::size_t k = 0; k < 80; ++k) {
    const std::string& pair = record.substr(2 * k, 2);
    const std::int32_t value =
        (static_cast<unsigned char>(pair[0]) | static_cast<unsigned char>(pair[1]) << 8) >> 4;
    const std::string character = reference::card_character(code, value);
    row += character.empty() ? "\xEF\xBF\xBD" : character;
  }
  return "Record " + std::to_string(n) + ":\n" + row + "\n" + dump_of(deck, n);
}

// Every column is checked against the code instead of the column-binary
// checks: each that is no character is a line of its own, and the record is
// dumped once.
TEST(DeckauditHollerith, ColumnsThatAreNoCharacterAreReported) {
  TempDir dir;
  std::vector<std::int32_t> values(80, 0);
  values[0] = 07777;   // column 1: every row
  values[2] = 06000;   // column 3: 12-11
  values[79] = 01202;  // column 80: 0-8-2
  const std::string deck = reference::hollerith_deck("029", {"FIRST", "lower case, 12\xC2\xA2"}) +
                           reference::record_of_values(values) +
                           reference::hollerith_deck("029", {"LAST"});
  const std::string path = dir.write("deck", deck);
  const std::string failures =
      "Record 3 column 1: punches 12-11-0-9-8-1-2-3-4-5-6-7 are no character of 029\n"
      "Record 3 column 3: punches 12-11 are no character of 029\n"
      "Record 3 column 80: punches 0-8-2 are no character of 029\n";
  std::string every;
  for (int n = 1; n <= 4; ++n) every += card_dump_of(deck, n, "029");
  const Case cases[] = {
      {{"--hollerith", path}, failures + audit_dump_of(deck, 3), "", 1},
      {{"--hollerith=029", "-a", path}, failures + card_dump_of(deck, 3, "029"), "", 1},
      {{"-f", "-a", "--hollerith", path},
       card_dump_of(deck, 1, "029") + card_dump_of(deck, 2, "029") + failures +
           card_dump_of(deck, 3, "029") + card_dump_of(deck, 4, "029"),
       "",
       1},
      {{"--hollerith", "-q", path}, "", "", 0},
      {{"-q", "-f", "-a", "--hollerith", path}, every, "", 0},
      // Cards like these fail the column-binary checks; as cards they pass.
      {{"--hollerith", dir.write("good.deck", deck.substr(0, 320) + deck.substr(480))}, "", "", 0},
  };
  for (const Case& c : cases) check(c);

  // In 026 commercial: lower case, the comma and the cent sign are no character.
  const RunResult r = audit({"--hollerith=026c", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("Record 2 column 1: punches 12-11-3 are no character of 026c\n"))
      << r.out;
  EXPECT_NE(r.out.find("Record 2 column 15: punches 12-8-2 are no character of 026c\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("Record 2 column 11:"), std::string::npos);  // the comma is 0-8-3 in both
}

TEST(DeckauditHollerith, UsageErrorsAndTheEndOfTheDeck) {
  TempDir dir;
  const std::string deck = reference::hollerith_deck("026f", {"A=B+C", "X(1)=Y*2.0"});
  const std::string path = dir.write("deck", deck);
  const std::string usage =
      "usage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] [--sequence[=FROM-TO]] "
      "[--format=LAYOUT] deck-file...\n";
  const Case cases[] = {
      {{"--hollerith=026f", path}, "", "", 0},
      {{"--hollerith=026x", path},
       "",
       "deckaudit: option --hollerith: no such card code: '026x' (029, 026f or 026c)\n" + usage,
       2},
      {{"--hollerith=", "-f", path},
       "",
       "deckaudit: option --hollerith: no such card code: '' (029, 026f or 026c)\n" + usage,
       2},
      {{"--hollerith"}, "", "deckaudit: no deck file named\n" + usage, 2},
      {{"--hollerith "}, "", "deckaudit: --hollerith: No such file or directory\n" + usage, 2},
      {{"--hollerith", dir.write("cut.deck", deck + "x")},
       "",
       "deckaudit: " + dir.path() +
           "/cut.deck: 1 byte after record 2 does not make a whole record\n",
       1},
  };
  for (const Case& c : cases) check(c);
}

// The records are checked a chunk of the file at a time, the sound ones
// many at once: damage in the first and the last record of a chunk, a
// sequence number whose expectation crosses into the next chunk, and a last
// chunk of three records, each reported in its place as one by one.
TEST(Deckaudit, DamageAtTheEdgesOfTheChunks) {
  TempDir dir;
  constexpr int kChunk = iolayer::RecordFile::kChunkRecords;
  constexpr int kRecords = 2 * kChunk + 3;
  std::string deck = sound_deck(kRecords);
  db::clear_marker(deck, 1);
  db::break_checksum(deck, kChunk - 1);
  db::set_sequence(deck, kChunk, 77);  // then record kChunk + 1 is expected to carry 78
  db::clear_marker(deck, 2 * kChunk);
  db::break_checksum(deck, 2 * kChunk + 1);
  db::clear_marker(deck, kRecords);
  const auto record = [&deck](int n) { return "Record " + std::to_string(n); };
  const std::string out =
      record(1) + " is not column binary\n" + audit_dump_of(deck, 1) + record(kChunk - 1) +
      " checksum does not check\n" + audit_dump_of(deck, kChunk - 1) + record(kChunk) +
      " out of sequence.  Expected " + std::to_string(kChunk % 256) + ", got 77\n" +
      audit_dump_of(deck, kChunk) + record(kChunk + 1) + " out of sequence.  Expected 78, got " +
      std::to_string((kChunk + 1) % 256) + "\n" + audit_dump_of(deck, kChunk + 1) +
      record(2 * kChunk) + " is not column binary\n" + audit_dump_of(deck, 2 * kChunk) +
      record(2 * kChunk + 1) + " checksum does not check\n" + audit_dump_of(deck, 2 * kChunk + 1) +
      record(kRecords) + " is not column binary\n" + audit_dump_of(deck, kRecords);
  const std::string path = dir.write("deck", deck);
  RunResult r = audit({path});
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // Through a pipe the pieces are of other sizes: the same report.
  RunOptions piped;
  piped.input = deck;
  r = audit({"-"}, piped);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.status, 1);

  // Hollerith cards: a column that is no character in the first and last
  // card of the first chunk, the first of the second and the last card.
  std::vector<std::string> lines;
  for (int n = 1; n <= kChunk + 5; ++n) lines.push_back("      CARD " + std::to_string(n));
  std::string cards = reference::hollerith_deck("029", lines);
  std::vector<std::int32_t> values(80, 0);
  values[4] = 06000;  // column 5: 12-11
  const std::string bad = reference::record_of_values(values);
  std::string failures;
  for (const int n : {1, kChunk, kChunk + 1, kChunk + 5}) {
    cards.replace(static_cast<std::size_t>(n - 1) * 160, 160, bad);
    failures +=
        record(n) + " column 5: punches 12-11 are no character of 029\n" + audit_dump_of(cards, n);
  }
  r = audit({"--hollerith", dir.write("cards", cards)});
  EXPECT_EQ(r.out, failures);
  EXPECT_EQ(r.status, 1);
}

// Record numbers are 32-bit: an audit that reaches record 2147483647 checks
// it and stops there when the deck goes on, with kPastLimit; a deck that
// ends there, or with a piece after it, ends as any deck does.
TEST(Deckaudit, TheAuditStopsAtTheLast32BitRecordNumber) {
  const std::string deck = sound_deck(5) + "xyz";
  const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data());
  constexpr std::int64_t kFirst = INT32_MAX - 2;
  using Outcome = audit_run::Result::Outcome;
  const struct {
    const char* what;
    std::int64_t count;
    int tail;
    Outcome outcome;
    std::int64_t record;
    int code;
  } cases[] = {
      {"records after the last number", 5, 0, Outcome::kReadFailed, std::int64_t{INT32_MAX} + 1,
       iolayer::kPastLimit},
      {"the deck ends at the last number", 3, 0, Outcome::kSound, INT32_MAX, 0},
      {"a piece after the last number", 3, 3, Outcome::kShortTail, INT32_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    iolayer::RecordPieces pieces;
    pieces.supply({bytes, kFirst, c.count, true, c.tail, bytes + 5 * 160});
    audit_run::Options options;
    options.SHOWALL = true;
    options.file = "near the end";
    std::string out;
    iolayer::Writer writer(&out);
    const audit_run::Result r = audit_run::run(options, pieces, writer, nullptr, kFirst);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.record, c.record);
    EXPECT_EQ(r.code, c.code);
    // The three records up to the limit are dumped, and none after them.
    std::string headers;
    for (std::size_t at = 0; (at = out.find("Record ", at)) != std::string::npos; ++at) {
      headers += out.substr(at, out.find('\n', at) - at) + "\n";
    }
    EXPECT_EQ(headers, "Record 2147483645:\nRecord 2147483646:\nRecord 2147483647:\n");
  }
}

}  // namespace

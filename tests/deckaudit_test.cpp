// deckaudit end to end: the built program on small decks.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "deck_views.hpp"
#include "deckbuilder.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;

// A sound deck of n records numbered from 1, data columns from a pattern.
std::string sound_deck(int n) {
  std::vector<unsigned char> codes;
  // Each record takes 156 codes. As 7 and 64 share no factor, the pattern runs through all 64
  // codes before it repeats, and neighbouring records differ: the first starts with code 0, the
  // second with 156 * 7 % 64 = 4.
  for (int i = 0; i < n * 156; ++i) codes.push_back(static_cast<unsigned char>((i * 7) % 64));
  return db::deck_from_codes(codes);
}

RunResult audit(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(DECKAUDIT_PATH, args, options);
}

TEST(Deckaudit, SoundDeckPrintsNothing) {
  TempDir dir;
  std::string path = dir.write("deck", sound_deck(300));
  // Options may be repeated and come in either order. With no damage there is nothing to dump, so
  // -a makes no difference.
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
  // After a mismatch the next number expected is the one found plus one. Record 5 says 9, so 10 is
  // expected next and the untouched record 6 is reported too.
  db::set_sequence(deck, 5, 9);  // then record 6 (number 6) is out of sequence too
  std::string path = dir.write("deck", deck);
  RunResult r = audit({path});
  // A record's messages come in a fixed order, marker, checksum, sequence, and its single dump
  // follows the last of them, even for record 5 with three faults.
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
  // The prefix is 850 bytes: 30 for the message line, 10 for the "Record 2:" line that heads the
  // dump, and 10 * 81 for the rows below it.
  EXPECT_EQ(chars.out.substr(0, 31 + 9 + 10 * 81),
            "Record 2 is not column binary\n" + audit_dump_of(deck, 2, true));
  EXPECT_EQ(chars.status, 1);

  // -q drops the messages, the dumps they bring and the status 1: a deck with damaged records then
  // ends with 0.
  RunResult quiet = audit({"-q", path});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.status, 0);

  std::string all_dumps;
  for (int n = 1; n <= 6; ++n) all_dumps += audit_dump_of(deck, n);
  // -f dumps each record whether damaged or not, so with -q the dumps remain and only the messages
  // go.
  RunResult every = audit({"-f", "-q", path});
  EXPECT_EQ(every.out, all_dumps);
  EXPECT_EQ(every.status, 0);
}

TEST(Deckaudit, AllRecordsWithCharacterRows) {
  TempDir dir;
  std::string deck = sound_deck(3);
  std::string path = dir.write("deck", deck);
  RunResult r = audit({"-f", "-a", path});
  EXPECT_EQ(r.out, audit_dump_of(deck, 1, true) + audit_dump_of(deck, 2, true) + audit_dump_of(deck, 3, true));
  EXPECT_EQ(r.status, 0);
}

TEST(Deckaudit, FirstRecordNumberedFiveSetsTheExpectation) {
  TempDir dir;
  // The records carry 5, 6 and 7. The first is measured against 1 and reported; from then on the
  // count follows the deck, so 6 and 7 pass.
  std::string deck = db::deck_from_codes(std::vector<unsigned char>(3 * 156, 1), 5);
  RunResult r = audit({dir.write("deck", deck)});
  EXPECT_EQ(r.out, "Record 1 out of sequence.  Expected 1, got 5\n" + audit_dump_of(deck, 1));
  EXPECT_EQ(r.status, 1);
}

TEST(Deckaudit, ShortTailIsReportedAfterTheWholeRecords) {
  TempDir dir;
  std::string deck = sound_deck(2);
  db::clear_marker(deck, 2);
  // The 37 bytes left over are reported on standard error, apart from the findings on standard
  // output, but they too make the status 1.
  std::string path = dir.write("deck", deck + std::string(37, '\x55'));
  RunResult r = audit({path});
  EXPECT_EQ(r.out, "Record 2 is not column binary\n" + audit_dump_of(deck, 2));
  EXPECT_EQ(r.err, "deckaudit: " + path + ": 37 bytes after record 2 do not make a whole record\n");
  EXPECT_EQ(r.status, 1);

  std::string one_byte = dir.write("one", "x");
  // -q does not silence a short tail or its status, unlike damage within a record. "Record 0"
  // means that no whole record came before it.
  r = audit({"-q", one_byte});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "deckaudit: " + one_byte + ": 1 bytes after record 0 do not make a whole record\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Deckaudit, CommandLineScan) {
  TempDir dir;
  std::string deck = sound_deck(1);
  std::string path = dir.write("deck", deck);
  // The first argument that is not an option is the deck's name and ends the scan, so a blank one
  // is refused even when a good path follows. Trailing blanks are dropped before the lookup, yet
  // "--help " is still taken as a name, not as a request. The usage line follows a failed open
  // only where the name begins with '-'; a missing "/none" gets the error alone.
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{}, "", "deckaudit: no deck file named\nusage: deckaudit [-a] [-f] [-q] deck-file\n", 2},
      {{"-f", "-q"}, "", "deckaudit: no deck file named\nusage: deckaudit [-a] [-f] [-q] deck-file\n", 2},
      {{""}, "", "deckaudit: no deck file named\nusage: deckaudit [-a] [-f] [-q] deck-file\n", 2},
      {{"   ", path}, "", "deckaudit: no deck file named\nusage: deckaudit [-a] [-f] [-q] deck-file\n", 2},
      {{"-f", path, "-x"}, audit_dump_of(deck, 1), "", 0},            // after the name nothing is read
      {{"-f ", path}, audit_dump_of(deck, 1), "", 0},                 // an option followed by blanks
      {{"-f", "-f", path}, audit_dump_of(deck, 1), "", 0},
      {{path + "   "}, "", "", 0},                              // trailing blanks are dropped
      {{"--help "}, "", "deckaudit: --help: No such file or directory\nusage: deckaudit [-a] [-f] [-q] deck-file\n", 2},
      {{"-F", path}, "", "deckaudit: -F: No such file or directory\nusage: deckaudit [-a] [-f] [-q] deck-file\n", 2},
      {{"-fq", path}, "", "deckaudit: -fq: No such file or directory\nusage: deckaudit [-a] [-f] [-q] deck-file\n", 2},
      {{dir.path() + "/none"}, "", "deckaudit: " + dir.path() + "/none: No such file or directory\n", 2},
      {{dir.path()}, "", "deckaudit: " + dir.path() + ": Is a directory\n", 2},
      {{"  " + path}, "", "deckaudit:   " + path + ": No such file or directory\n", 2},  // leading blanks stay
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
// option may stand; after the file name nothing is read, as before.
TEST(Deckaudit, HelpAndVersionWhereAnOptionMayStand) {
  TempDir dir;
  std::string deck = sound_deck(1);
  // The damage makes an audit visible: a row that reads the deck shows a finding and status 1, one
  // that answers a request shows neither.
  db::clear_marker(deck, 1);
  const std::string path = dir.write("deck", deck);
  // The argument passed is the whole path, directory included, so it is not equal to "--help" and
  // the deck is audited.
  const std::string named_help = dir.write("--help", deck);  // a deck named --help
  const std::string usage = "usage: deckaudit [-a] [-f] [-q] deck-file\n";
  const std::string version = "deckaudit " DECK_VERSION "\n";
  // The expected help is the program's own output, so the table below checks only when it appears;
  // the checks that follow look at the text itself, for the usage line first and each option at
  // the start of an indented line.
  const std::string help = audit({"--help"}).out;
  ASSERT_TRUE(help.starts_with(usage)) << help;
  for (const char* option : {"-a ", "-f ", "-q ", "--help ", "--version "}) {
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
  }
  const std::string damage = "Record 1 is not column binary\n" + audit_dump_of(deck, 1);
  // The first request met wins, so "--help --version" prints the help, and options ahead of a
  // request do not matter.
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
      {{path, "--help"}, damage, "", 1},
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
  // On Linux each write to /dev/full fails with ENOSPC, so a request whose answer is lost must end
  // with 2 and not 0.
  full.stdout_path = "/dev/full";
  for (const char* ask : {"--help", "--version"}) {
    SCOPED_TRACE(ask);
    RunResult r = audit({ask}, full);
    EXPECT_EQ(r.err, "deckaudit: write error: No space left on device\n");
    EXPECT_EQ(r.status, 2);
  }
}

TEST(Deckaudit, LongNamesAreNeverCut) {
  TempDir dir;
  std::string name(200, 'n');
  std::string path = dir.write(name, sound_deck(1));
  // The file name alone has 200 characters, so the path is past 160 wherever the temporary
  // directory lies.
  ASSERT_GT(path.size(), 160u);
  RunResult r = audit({"-f", path});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 10), "Record 1:\n");
}

TEST(Deckaudit, EmptyDeckAndDevNull) {
  TempDir dir;
  // No bytes means no records and no short tail, so even -f prints nothing and the status is 0.
  for (const std::string& path : {dir.write("empty", ""), std::string("/dev/null")}) {
    RunResult r = audit({"-f", path});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Deckaudit, ReadsDeckFromStandardInputPipe) {
  // The deck is far larger than one read from a pipe is likely to return, so records may be split
  // between reads; the right number and dump for record 4500 show that the count and the bytes
  // survive this.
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
  // With descriptor 1 closed, the next file opened may be given that number. If it is the deck,
  // opened for reading, a write to it fails with the same EBADF.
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
  // The mode is set before the first stat, so both stats see the file in the same state; chmod
  // leaves the modification time alone.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  audit({"-f", "-a", path});
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_file(path), deck);
  // Equal contents would not reveal a rewrite with the same bytes, but the modification time
  // would, so it is compared down to the nanoseconds.
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

}  // namespace

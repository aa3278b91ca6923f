// The sequence field end to end: deckconvert --sort putting a shuffled
// deck back byte for byte and --renumber writing fields that deckaudit
// --hollerith --sequence then passes; equal fields kept in order; a field
// too small refused by card and column with nothing written; deckaudit
// --sequence finding cards out of order and blank fields; a column-binary
// deck renumbered into one deckaudit passes; the command lines refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "deck_views.hpp"
#include "reference_cards.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

const std::string kExamples = std::string(TEST_DATA_DIR) + "/../../examples/";
constexpr std::size_t kRecord = 160;

RunResult convert(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(DECKCONVERT_PATH, args, options);
}
RunResult audit(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(DECKAUDIT_PATH, args, options);
}

// Card i of a program: its text, then its sequence field PROG and a number.
std::string program_line(int i) {
  std::string number = std::to_string(10 * (i + 1));
  number.insert(0, 4 - std::min<std::size_t>(4, number.size()), '0');
  std::string text = "      X" + std::to_string(i % 97) + " = Y(" + std::to_string(i) + ") + 1.5";
  text.resize(72, ' ');
  return text + "PROG" + number;
}

// Cards of these lines in a code, as a deck file holds them: the low 4 bits
// of every word 0, so that the file is identified as one.
std::string deck_of(const std::string& code, const std::vector<std::string>& lines) {
  std::string deck = reference::hollerith_deck(code, lines);
  for (std::size_t i = 0; i < deck.size(); i += 2) deck[i] = static_cast<char>(deck[i] & 0xF0);
  return deck;
}

std::string shuffled(const std::string& deck, unsigned seed) {
  std::vector<std::string> cards;
  for (std::size_t at = 0; at < deck.size(); at += kRecord)
    cards.push_back(deck.substr(at, kRecord));
  std::mt19937 random(seed);
  std::shuffle(cards.begin(), cards.end(), random);
  std::string out;
  for (const std::string& c : cards) out += c;
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(Sequence, AShuffledDeckSortsBackByteForByteAndRenumberedPassesTheCheck) {
  TempDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < 999; ++i) lines.push_back(program_line(i));
  const std::string sorted = deck_of("029", lines);
  const std::string mixed = shuffled(sorted, 7);
  ASSERT_NE(mixed, sorted);
  const std::string in = dir.write("mixed.deck", mixed);
  const std::string text = dir.write("mixed.txt", in_layout("text", mixed));

  // Every way out: a pipe (held back in a spool), a regular file on
  // standard output, -o; and a text read, sorted the same.
  RunResult r = convert({"-t", "bin", "--sort", in});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == sorted) << "sorted to a pipe";
  RunOptions to_file;
  to_file.stdout_path = dir.path() + "/stdout.deck";
  r = convert({"-t", "bin", "--sort=73-80", in}, to_file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(to_file.stdout_path) == sorted) << "sorted to a file on standard output";
  r = convert({"-t", "bin", "--sort", "-o", dir.path() + "/o.deck", in});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.path() + "/o.deck") == sorted) << "sorted by -o";
  r = convert({"--sort", "-f", "text", "-t", "text", text});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, in_layout("text", sorted));

  // The shuffled deck fails the check; renumbered in its shuffled order it
  // passes, and sorted again it is in that order.
  r = audit({"--hollerith", "--sequence", in});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" out of sequence: '"), std::string::npos);
  EXPECT_EQ(r.err, "");
  const std::string renumbered = dir.path() + "/renumbered.deck";
  r = convert({"-t", "bin", "--renumber=73-80,5,5", "-o", renumbered, in});
  ASSERT_EQ(r.status, 0) << r.err;
  r = audit({"--hollerith", "--sequence", renumbered});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(convert({"-t", "bin", "--sort", renumbered}).out == read_file(renumbered));
  // Only the field changed: the first card's is PROG0005.
  const std::string first =
      reference::read_card("029", read_file(renumbered).substr(0, kRecord)).line;
  EXPECT_EQ(first,
            reference::read_card("029", mixed.substr(0, kRecord)).line.substr(0, 72) + "PROG0005");
  // Sorted and renumbered at once: the numbers in the sorted order.
  r = convert({"-t", "bin", "--sort", "--renumber", in});
  EXPECT_TRUE(r.out == sorted) << "the fields were already 10, 20, ...";
  r = audit({"--hollerith", "--sequence", dir.write("sorted.deck", sorted)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Sequence, CardsWithEqualFieldsKeepTheirOrder) {
  TempDir dir;
  const auto line = [](const std::string& text, const std::string& field) {
    return text + std::string(72 - text.size(), ' ') + field;
  };
  const std::string deck =
      deck_of("026f", {line("FIRST", "B0020"), line("SECOND", "B0010"), line("THIRD", "B0020"),
                       line("FOURTH", ""), line("FIFTH", "B0010"), line("SIXTH", "A0020"),
                       line("SEVENTH", "B0020")});
  const RunResult r = convert({"--hollerith=026f", "--sort", "-t", "text", dir.write("d", deck)});
  EXPECT_EQ(r.status, 0) << r.err;
  // The blank field first, then A before B, equal fields as they came.
  EXPECT_EQ(r.out, "FOURTH\n" + line("SIXTH", "A0020") + "\n" + line("SECOND", "B0010") + "\n" +
                       line("FIFTH", "B0010") + "\n" + line("FIRST", "B0020") + "\n" +
                       line("THIRD", "B0020") + "\n" + line("SEVENTH", "B0020") + "\n");
}

TEST(Sequence, AFieldTooSmallIsRefusedByCardAndColumnAndNothingIsWritten) {
  TempDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) lines.push_back(program_line(i));
  const std::string in = dir.write("prog.deck", deck_of("029", lines));
  // 1000 cards: PROG9990 is the 999th card's number.
  lines.clear();
  for (int i = 0; i < 1000; ++i) lines.push_back(program_line(i % 12));
  const std::string big = dir.write("big.deck", deck_of("029", lines));
  const struct {
    const char* renumber;
    const std::string& file;
    const char* message;
  } cases[] = {
      {"--renumber", big, "card 1000 column 73: columns 73-80 cannot hold PROG10000"},
      {"--renumber=77-80,9900,10", in, "card 11 column 77: columns 77-80 cannot hold 10000"},
      {"--renumber=73-76", in, "card 1 column 73: columns 73-76 cannot hold PROG10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renumber);
    const std::string& file = c.file;
    RunResult r = convert({"-t", "bin", c.renumber, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "deckconvert: " + file + ": " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    const std::string out = dir.path() + "/out.deck";
    r = convert({"-t", "bin", c.renumber, "-o", out, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(out));
  }
}

TEST(Sequence, DeckauditFindsCardsOutOfOrderAndBlankFields) {
  TempDir dir;
  const auto line = [](const std::string& field) { return std::string(72, '*') + field; };
  const std::string deck =
      deck_of("029", {line("PAY00710"), line("PAY00790"), line("PAY00730"), line(""),
                      line("PAY00740"), line("PAY00740"), line("PAY00750")});
  const std::string path = dir.write("pay.deck", deck);
  const std::string messages =
      "Card 3 out of sequence: 'PAY00730' after 'PAY00790'\n" + audit_dump_of(deck, 3) +
      "Card 4 has no sequence number\n" + audit_dump_of(deck, 4) +
      "Card 6 out of sequence: 'PAY00740' after 'PAY00740'\n" + audit_dump_of(deck, 6);
  const std::string in_order =
      dir.write("sorted.deck", deck_of("029", {line("PAY00710"), line("PAY00790")}));
  // The label alone: every field equal to the one before, and one blank.
  std::string labels;
  for (int n = 2; n <= 7; ++n) {
    labels += (n == 4 ? "Card 4 has no sequence number\n"
                      : "Card " + std::to_string(n) + " out of sequence: 'PAY' after 'PAY'\n") +
              audit_dump_of(deck, n);
  }
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"--hollerith", "--sequence", path}, messages, 1},
      {{"--sequence", "--hollerith=029", path}, messages, 1},
      {{"--hollerith", "--sequence", "-q", path}, "", 0},
      {{"--hollerith", path}, "", 0},  // no --sequence, no such check
      {{"--hollerith", "--sequence=73-75", path}, labels, 1},
      {{"--hollerith", "--sequence=73-80", in_order}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const RunResult r = audit(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Sequence, AColumnBinaryDeckRenumberedPassesDeckaudit) {
  TempDir dir;
  // Records 2 and 8 lost their marker bits, 4 its checksum, 6 to 8 are
  // numbered one too high.
  const std::string damaged = kExamples + "damaged.deck";
  ASSERT_EQ(audit({damaged}).status, 1);
  const std::string out = dir.path() + "/renumbered.deck";
  RunResult r = convert({"-t", "bin", "--renumber", "-o", out, damaged});
  ASSERT_EQ(r.status, 0) << r.err;
  r = audit({out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The codes are as they were: the listing is the sample's.
  r = run_program(DECKPRINT_PATH, {out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_file(kExamples + "sample.txt"));
  // Its order is its sequence numbers: --sort refuses it.
  r = convert({"-t", "bin", "--sort", damaged});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "deckconvert: " + damaged +
                       ": card 1 column 1: column binary (--sort sorts Hollerith cards)\n");
  EXPECT_EQ(r.out, "");
}

TEST(Sequence, CommandLinesThatAreRefused) {
  const std::string deck = kExamples + "hollerith.deck";
  const std::string usage =
      "usage: deckaudit [-a] [-f] [-q] [--hollerith[=CODE]] [--sequence[=FROM-TO]] "
      "[--format=LAYOUT] deck-file...\n";
  const struct {
    bool deckaudit;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {false,
       {"-t", "bin", "--sort=0-8", deck},
       "deckconvert: option --sort: not a field FROM-TO of columns 1 to 80: '0-8'\n"},
      {false,
       {"-t", "bin", "--sort=", deck},
       "deckconvert: option --sort: not a field FROM-TO of columns 1 to 80: ''\n"},
      {false,
       {"-t", "bin", "--renumber=1-8,1,0", deck},
       "deckconvert: option --renumber: STEP must be at least 1: '1-8,1,0'\n"},
      {false,
       {"-t", "bin", "--renum=1-8,x", deck},
       "deckconvert: option --renumber: not FROM-TO[,START[,STEP]]: '1-8,x'\n"},
      {false, {"--identify", "--sort", deck}, "deckconvert: --sort: not with --identify\n"},
      {false, {"--identify", "--renumber", deck}, "deckconvert: --renumber: not with --identify\n"},
      {true, {"--sequence", deck}, "deckaudit: option --sequence: only with --hollerith\n" + usage},
      {true,
       {"--hollerith", "--sequence=80-81", deck},
       "deckaudit: option --sequence: not a field FROM-TO of columns 1 to 80: '80-81'\n" + usage},
      {true,
       {"--hollerith", "--seq=5", deck},
       "deckaudit: option --sequence: not a field FROM-TO of columns 1 to 80: '5'\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const RunResult r = c.deckaudit ? audit(c.args) : convert(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

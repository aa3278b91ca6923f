// deckdiff end to end on small decks: a table of cases, patch applied to
// random pairs (the fewest lines against a plain longest-common-subsequence
// reference), long hunks, the listings of deckprint -k.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "cardfile/card_layout.hpp"
#include "deck_views.hpp"
#include "deckbuilder.hpp"
#include "diff/comparison.hpp"
#include "diff/hunks.hpp"
#include "lcs_reference.hpp"
#include "reference_cards.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;

RunResult deckdiff(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(DECKDIFF_PATH, args, options);
}

// A tool of the system (patch, diff) by its name on PATH; "" when missing.
std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Card v of a family of distinct cards: its 80 column values.
std::vector<std::int32_t> values_of(int v) {
  std::vector<std::int32_t> values;
  for (int k = 0; k < 80; ++k) values.push_back((v * 1031 + k * 13) % 4096);
  return values;
}

std::string card(int v) {
  return reference::record_of_values(values_of(v));
}

std::string deck_of(const std::vector<int>& cards) {
  std::string deck;
  for (int v : cards) deck += card(v);
  return deck;
}

// A card's line: its column values in octal, four digits each.
std::string octal_line(const std::vector<std::int32_t>& values) {
  std::string line;
  for (std::size_t k = 0; k < values.size(); ++k) {
    char field[8];
    std::snprintf(field, sizeof field, "%s%04o", k == 0 ? "" : " ", values[k]);
    line += field;
  }
  return line + "\n";
}

std::string line(int v) {
  return octal_line(values_of(v));
}

// The lines of a deck of such cards, one a card.
std::string lines_of(const std::vector<int>& cards) {
  std::string text;
  for (int v : cards) text += line(v);
  return text;
}

// ---------------------------------------------------------------- the program

const std::string kUsage =
    "usage: deckdiff [-q] [-u | -U N | --unified[=N]] [--color[=WHEN]] [--hollerith[=CODE] | "
    "--listing] [--format=LAYOUT] DECK1 DECK2\n";

struct Case {
  std::string name;
  std::vector<int> first;
  std::vector<int> second;
  std::vector<std::string> options;
  std::string hunks;  // expected standard output after the two header lines
  int status;
};

// Eight distinct cards, 1..8, and their variants: 10 + v is card v with one
// column changed.
std::string changed_line(int v) {
  std::vector<std::int32_t> values = values_of(v);
  values[40] ^= 01000;
  return octal_line(values);
}

TEST(Deckdiff, TableOfDecks) {
  const std::vector<int> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Case> cases = {
      {"same deck", eight, eight, {}, "", 0},
      {"one column changed",
       eight,
       {1, 2, 3, 4, -5, 6, 7, 8},
       {},
       "@@ -2,7 +2,7 @@ card 5 column 41\n " + line(2) + " " + line(3) + " " + line(4) + "-" +
           line(5) + "+" + changed_line(5) + " " + line(6) + " " + line(7) + " " + line(8),
       1},
      {"one card lost",
       eight,
       {1, 2, 4, 5, 6, 7, 8},
       {},
       "@@ -1,6 +1,5 @@\n " + line(1) + " " + line(2) + "-" + line(3) + " " + line(4) + " " +
           line(5) + " " + line(6),
       1},
      {"one card doubled",
       eight,
       {1, 2, 3, 4, 4, 5, 6, 7, 8},
       {},
       "@@ -2,6 +2,7 @@\n " + line(2) + " " + line(3) + " " + line(4) + "+" + line(4) + " " +
           line(5) + " " + line(6) + " " + line(7),
       1},
      {"an extra card at the end",
       eight,
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {},
       "@@ -6,3 +6,4 @@\n " + line(6) + " " + line(7) + " " + line(8) + "+" + line(9),
       1},
      {"both empty", {}, {}, {}, "", 0},
      {"first empty: the empty range names line 0",
       {},
       {1, 2},
       {},
       "@@ -0,0 +1,2 @@\n+" + line(1) + "+" + line(2),
       1},
      {"second empty", {1}, {}, {}, "@@ -1 +0,0 @@\n-" + line(1), 1},
      {"-U 0",
       eight,
       {1, 2, 3, 4, -5, 6, 7, 8},
       {"-U", "0"},
       "@@ -5 +5 @@ card 5 column 41\n-" + line(5) + "+" + changed_line(5),
       1},
      {"-U0, a card added after card 2",
       eight,
       {1, 2, 9, 3, 4, 5, 6, 7, 8},
       {"-U0"},
       "@@ -2,0 +3 @@\n+" + line(9),
       1},
      {"changes 2N apart share a hunk",
       eight,
       {1, -2, 3, 4, -5, 6, 7, 8},
       {"-U1"},
       "@@ -1,6 +1,6 @@ card 2 column 41\n " + line(1) + "-" + line(2) + "+" + changed_line(2) +
           " " + line(3) + " " + line(4) + "-" + line(5) + "+" + changed_line(5) + " " + line(6),
       1},
      {"changes 2N + 1 apart do not",
       {1, 2, 3, 4, 5, 6, 7, 8},
       {1, -2, 3, 4, 5, -6, 7, 8},
       {"-U1"},
       "@@ -1,3 +1,3 @@ card 2 column 41\n " + line(1) + "-" + line(2) + "+" + changed_line(2) +
           " " + line(3) + "@@ -5,3 +5,3 @@ card 6 column 41\n " + line(5) + "-" + line(6) + "+" +
           changed_line(6) + " " + line(7),
       1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto deck = [](const std::vector<int>& cards) {
      std::string text;
      for (int v : cards) {
        if (v >= 0) {
          text += card(v);
        } else {
          std::vector<std::int32_t> values = values_of(-v);
          values[40] ^= 01000;
          text += reference::record_of_values(values);
        }
      }
      return text;
    };
    const std::string a = dir.write("a.deck", deck(c.first));
    const std::string b = dir.write("b.deck", deck(c.second));
    std::vector<std::string> args = c.options;
    args.push_back(a);
    args.push_back(b);
    const RunResult r = deckdiff(args);
    const std::string header = "--- " + a + "\n+++ " + b + "\n";
    EXPECT_EQ(r.out, c.hunks.empty() ? "" : header + c.hunks);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

// Decks that differ only in the low 4 bits of their words are the same;
// so is a deck given twice.
TEST(Deckdiff, LowBitsAndOneDeckTwice) {
  TempDir dir;
  std::string deck = deck_of({1, 2, 3});
  const std::string a = dir.write("a.deck", deck);
  for (std::size_t k = 0; k < deck.size(); k += 2) deck[k] = static_cast<char>(deck[k] ^ 0x0F);
  const std::string b = dir.write("b.deck", deck);
  for (const auto& pair : {std::pair{a, b}, std::pair{a, a}}) {
    for (const std::string& quiet : {std::string("-q"), std::string("-U3")}) {
      const RunResult r = deckdiff({quiet, pair.first, pair.second});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// --format: decks in another layout compare as their bin forms do, and a
// card that cannot be read is trouble named by card and column.
TEST(Deckdiff, FormatReadsOtherLayouts) {
  TempDir dir;
  const auto in_cbn = [](const std::string& deck) {
    const card_layout::Encoder encoder(card_layout::Layout::kCbn, card_code::default_code());
    std::string out(deck.size() + 8, '\0');
    card_layout::Fault fault;
    auto* at = reinterpret_cast<unsigned char*>(out.data());
    const unsigned char* end =
        encoder.encode(reinterpret_cast<const unsigned char*>(deck.data()),
                       static_cast<std::int64_t>(deck.size() / 160), 1, at, &fault);
    EXPECT_NE(end, nullptr);
    out.resize(static_cast<std::size_t>(end - at));
    return out;
  };
  const std::string a = deck_of({1, 2, 3});
  const std::string b = deck_of({1, 3, 4});
  const std::string bin_a = dir.write("a.deck", a);
  const std::string bin_b = dir.write("b.deck", b);
  const std::string cbn_a = dir.write("a.cbn", in_cbn(a));
  const std::string cbn_b = dir.write("b.cbn", in_cbn(b));
  const RunResult plain = deckdiff({bin_a, bin_b});
  ASSERT_EQ(plain.status, 1);
  const auto body = [](const std::string& text) { return text.substr(text.find("@@")); };
  for (const std::string& format : {std::string("--format=cbn"), std::string("--format=auto")}) {
    SCOPED_TRACE(format);
    const RunResult r = deckdiff({format, cbn_a, cbn_b});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find("@@")), "--- " + cbn_a + "\n+++ " + cbn_b + "\n");
    EXPECT_EQ(body(r.out), body(plain.out));
  }
  const std::string cut = dir.write("cut.cbn", in_cbn(a).substr(0, 250));
  const RunResult t = deckdiff({"--format=cbn", cbn_a, cut});
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(t.err.rfind("deckdiff: " + cut + ": card 2 column ", 0), 0U) << t.err;
  EXPECT_EQ(deckdiff({"--format=card", bin_a, bin_b}).status, 2);
}

TEST(Deckdiff, QuietSaysOnlyThatTheDecksDiffer) {
  TempDir dir;
  const std::string a = dir.write("a.deck", deck_of({1, 2, 3}));
  const std::string b = dir.write("b.deck", deck_of({1, 3}));
  const RunResult r = deckdiff({"-q", a, b});
  EXPECT_EQ(r.out, "deckdiff: " + a + " and " + b + " differ\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // Trouble further on wins, as without -q.
  const std::string cut = dir.write("cut.deck", deck_of({1, 3}) + std::string(20, 'x'));
  const RunResult t = deckdiff({"-q", a, cut});
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "deckdiff: " + cut + ": 20 bytes after record 2 do not make a whole record\n");
  EXPECT_EQ(t.status, 2);
}

TEST(Deckdiff, TroubleNamesTheDeck) {
  TempDir dir;
  const std::string a = dir.write("a.deck", deck_of({1, 2, 3}));
  const std::string cut = dir.write("cut.deck", deck_of({1, 2, 3}) + std::string(77, 'x'));
  const std::string missing = dir.path() + "/missing.deck";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{a, cut}, "deckdiff: " + cut + ": 77 bytes after record 3 do not make a whole record\n"},
      {{cut, a}, "deckdiff: " + cut + ": 77 bytes after record 3 do not make a whole record\n"},
      {{a, missing}, "deckdiff: " + missing + ": No such file or directory\n"},
      {{missing, a}, "deckdiff: " + missing + ": No such file or directory\n"},
      {{a, dir.path()}, "deckdiff: " + dir.path() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = deckdiff(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
  }
}

// "-" is standard input, as either deck; a file named "-" is reached by a path.
TEST(Deckdiff, StandardInputIsNamedDash) {
  TempDir dir;
  const std::string a = dir.write("a.deck", deck_of({1, 2, 3}));
  const std::string dash = dir.write("-", deck_of({1, 2, 4}));
  RunOptions piped;
  piped.input = deck_of({1, 2, 4});
  RunOptions cut;
  cut.input = deck_of({1, 2}) + "xyz";
  RunOptions closed;
  closed.close_stdin = true;
  const std::string cut_says = ": 3 bytes after record 2 do not make a whole record\n";
  const struct {
    std::vector<std::string> args;
    const RunOptions* options;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{"-q", a, "-"}, &piped, "deckdiff: " + a + " and - differ\n", "", 1},
      {{"-q", "-", dash}, &piped, "", "", 0},
      {{"-q", dash, a}, nullptr, "deckdiff: " + dash + " and " + a + " differ\n", "", 1},
      {{"-q", a, "-"}, &cut, "", "deckdiff: standard input" + cut_says, 2},
      {{"-q", a, "-"}, &closed, "", "deckdiff: standard input: Bad file descriptor\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = deckdiff(c.args, c.options != nullptr ? *c.options : RunOptions{});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  // The diff's headers name the decks as given, as diff -u does.
  const RunResult r = deckdiff({"-", a}, piped);
  EXPECT_TRUE(r.out.starts_with("--- -\n+++ " + a + "\n@@ ")) << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST(Deckdiff, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-U", "-1", "a", "b"}, "option -U: the number must not be negative: '-1'"},
      {{"-Ux", "a", "b"}, "option -U: not a number: 'x'"},
      {{"-U", "99999999999", "a", "b"}, "option -U: out of range: '99999999999'"},
      {{"--hollerith", "--listing", "a", "b"}, "option --hollerith: not with --listing"},
      {{"--hollerith=027", "a", "b"},
       "option --hollerith: no such card code: '027' (029, 026f or 026c)"},
      {{"a"}, "two deck files are needed, not 1"},
      {{"a", "b", "c"}, "two deck files are needed, not 3"},
      {{"-q", "-", "-"}, "standard input can be only one of the two decks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = deckdiff(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deckdiff: " + c.message + "\n" + kUsage);
    EXPECT_EQ(r.status, 2);
  }
}

TEST(Deckdiff, HelpVersionAndWriteErrors) {
  const RunResult help = deckdiff({"--help"});
  EXPECT_EQ(help.out.substr(0, kUsage.size()), kUsage);
  EXPECT_EQ(help.status, 0);
  const RunResult version = deckdiff({"-q", "--version"});
  EXPECT_EQ(version.out, "deckdiff " DECK_VERSION "\n");
  EXPECT_EQ(version.status, 0);

  TempDir dir;
  const std::string a = dir.write("a.deck", deck_of({1, 2}));
  const std::string b = dir.write("b.deck", deck_of({2, 1}));
  RunOptions full;
  full.stdout_path = "/dev/full";
  const RunResult r = deckdiff({a, b}, full);
  EXPECT_EQ(r.err, "deckdiff: write error: No space left on device\n");
  EXPECT_EQ(r.status, 2);
}

// Names are shown as the other programs show them: a control character as
// a backslash and three octal digits.
TEST(Deckdiff, HeadersShowControlCharactersInNames) {
  TempDir dir;
  const std::string a = dir.write("a\x1b[1m", deck_of({1}));
  const std::string b = dir.write("b\nc", deck_of({2}));
  const RunResult r = deckdiff({a, b});
  EXPECT_EQ(r.out.substr(0, r.out.find("@@")),
            "--- " + dir.path() + "/a\\033[1m\n+++ " + dir.path() + "/b\\012c\n");
  EXPECT_EQ(r.status, 1);
}

// After the second @@ of a hunk that changes a card into another: the
// first such card and the columns in which the two differ; a hunk that only
// loses or adds cards names none.
TEST(Deckdiff, HunkHeadersNameTheColumnsThatDiffer) {
  const struct {
    std::string name;
    std::vector<int> columns;  // changed in card 5 (1-based); empty: card 5 lost
    std::string header;
  } cases[] = {
      {"one column", {30}, "@@ -5 +5 @@ card 5 column 30"},
      {"several", {7, 30, 41}, "@@ -5 +5 @@ card 5 columns 7, 30 and 41"},
      {"a run", {}, ""},  // filled below: columns 3 to 80
      {"runs and one", {1, 2, 3, 4, 9, 79, 80}, "@@ -5 +5 @@ card 5 columns 1-4, 9 and 79-80"},
      {"a lost card", {}, "@@ -5 +4,0 @@"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> columns = c.columns;
    std::string header = c.header;
    if (c.name == "a run") {
      for (int k = 3; k <= 80; ++k) columns.push_back(k);
      header = "@@ -5 +5 @@ card 5 columns 3-80";
    }
    std::string first;
    std::string second;
    for (int v = 1; v <= 8; ++v) {
      first += card(v);
      if (v != 5) {
        second += card(v);
      } else if (!columns.empty()) {
        std::vector<std::int32_t> values = values_of(v);
        for (int k : columns) values[static_cast<std::size_t>(k - 1)] ^= 04000;
        second += reference::record_of_values(values);
      }
    }
    const std::string a = dir.write("a.deck", first);
    const std::string b = dir.write("b.deck", second);
    const RunResult r = deckdiff({"-U0", a, b});
    const std::string head = "--- " + a + "\n+++ " + b + "\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.substr(head.size(), r.out.find('\n', head.size()) - head.size()), header);
    EXPECT_EQ(r.status, 1);
  }
}

// --color=always: GNU diff's colours, each reset before its line end;
// auto is plain into a file, as never is.
TEST(Deckdiff, ColourAsGnuDiffWritesIt) {
  TempDir dir;
  const std::string a =
      dir.write("a.deck", reference::hollerith_deck("029", {"HELLO", "WORLD", "AGAIN"}));
  const std::string b =
      dir.write("b.deck", reference::hollerith_deck("029", {"HELLO", "WORLE", "AGAIN", "MORE"}));
  const RunResult r = deckdiff({"--hollerith", "--color=always", "-U1", a, b});
  EXPECT_EQ(r.out, "\033[1m--- " + a + "\033[0m\n\033[1m+++ " + b +
                       "\033[0m\n"
                       "\033[36m@@ -1,3 +1,4 @@\033[0m card 2 column 5\n"
                       " HELLO\n"
                       "\033[31m-WORLD\033[0m\n"
                       "\033[32m+WORLE\033[0m\n"
                       " AGAIN\n"
                       "\033[32m+MORE\033[0m\n");
  EXPECT_EQ(r.status, 1);
  // Octal lines too: the reset comes before the line end.
  const std::string c = dir.write("c.deck", card(1));
  const std::string d = dir.write("d.deck", card(2));
  const std::string octal = deckdiff({"--color=always", c, d}).out;
  const std::string removed = line(1);
  EXPECT_NE(octal.find("\033[31m-" + removed.substr(0, removed.size() - 1) + "\033[0m\n"),
            std::string::npos)
      << octal;
  const RunResult plain = deckdiff({"--hollerith", "-U1", a, b});
  for (const char* when : {"--color=auto", "--color=never", "--color", "--col=never"}) {
    EXPECT_EQ(deckdiff({"--hollerith", when, "-U1", a, b}).out, plain.out) << when;
  }
}

// A column that is no character of the code shows as deckprint
// --hollerith shows it, U+FFFD.
TEST(Deckdiff, HollerithLines) {
  TempDir dir;
  const std::string first = reference::hollerith_deck("029", {"HELLO", "WORLD"});
  std::string second = reference::hollerith_deck("029", {"HELLO", "WORLD"});
  // Column 3 of card 2 punched 1 and 2 at once: no character of 029.
  const std::int32_t rows_1_2 = reference::punches_value("1-2");
  second[160 + 4] = static_cast<char>((rows_1_2 << 4) & 0xF0);
  second[160 + 5] = static_cast<char>(rows_1_2 >> 4);
  const std::string a = dir.write("a.deck", first);
  const std::string b = dir.write("b.deck", second);
  const RunResult r = deckdiff({"--hollerith", a, b});
  EXPECT_EQ(r.out, "--- " + a + "\n+++ " + b +
                       "\n@@ -1,2 +1,2 @@ card 2 column 3\n HELLO\n-WORLD\n+WO\xEF\xBF\xBDLD\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// Writes `text` to a file and applies `patch` to it; the patched text.
std::string patched(const TempDir& dir, const std::string& text, const std::string& diff) {
  const std::string original = dir.write("original.txt", text);
  const std::string patch = dir.write("changes.diff", diff);
  const std::string result = dir.path() + "/patched.txt";
  const RunResult r = run_program(tool("patch"), {"-s", "-o", result, original, patch});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const RunResult cat = run_program(tool("cat"), {result});
  return cat.out;
}

// patch applied to the first deck's lines gives the second's, on random
// pairs: cards from a few values (so that many repeat) with random edits,
// some pairs longer than the alignment window. The lines removed and added
// are the fewest where the decks fit the window.
TEST(Deckdiff, PatchTurnsTheFirstDeckIntoTheSecond) {
  if (tool("patch").empty()) GTEST_SKIP() << "no patch";
  std::mt19937 random(2525);
  TempDir dir;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const bool long_pair = round % 10 == 9;
    const int values = 1 + static_cast<int>(random() % 10);
    std::vector<int> a(long_pair ? 14000 + random() % 4000 : random() % 60);
    for (int& v : a) v = static_cast<int>(random() % static_cast<unsigned>(values));
    if (long_pair) {
      for (std::size_t k = 0; k < a.size(); ++k) a[k] = static_cast<int>(k);
    }
    std::vector<int> b = a;
    for (int edits = static_cast<int>(random() % 8); edits > 0; --edits) {
      const std::size_t at = b.empty() ? 0 : random() % b.size();
      const int v = static_cast<int>(random() % static_cast<unsigned>(values + 1)) + 100000;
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
    const std::string context = std::to_string(random() % 4);
    const RunResult r =
        deckdiff({"-U", context, dir.write("a.deck", deck_of(a)), dir.write("b.deck", deck_of(b))});
    ASSERT_EQ(r.status, a == b ? 0 : 1) << r.err;
    if (a == b) continue;
    ASSERT_EQ(patched(dir, lines_of(a), r.out), lines_of(b));
    std::int64_t edits = 0;
    for (std::size_t at = r.out.find('\n') + 1; at < r.out.size(); at = r.out.find('\n', at) + 1) {
      if (r.out.compare(at, 3, "+++") != 0 && (r.out[at] == '-' || r.out[at] == '+')) ++edits;
    }
    const auto n = static_cast<std::int64_t>(a.size());
    const auto m = static_cast<std::int64_t>(b.size());
    if (!long_pair) {
      EXPECT_EQ(edits, n + m - 2 * lcs_length(n, m, [&](auto i, auto j) {
                                 return a[static_cast<std::size_t>(i)] ==
                                        b[static_cast<std::size_t>(j)];
                               }));
    }
  }
}

// A hunk too long to hold in memory (a whole deck removed) waits in a
// temporary file and comes out whole.
TEST(Deckdiff, LongHunkComesOutWhole) {
  TempDir dir;
  std::vector<int> cards(12000);
  for (std::size_t k = 0; k < cards.size(); ++k) cards[k] = static_cast<int>(k);
  const std::string a = dir.write("a.deck", deck_of(cards));
  const std::string b = dir.write("b.deck", card(7));
  RunOptions options;
  options.env = {"TMPDIR=" + dir.path()};
  const RunResult r = deckdiff({"-U0", a, b}, options);
  std::string want = "--- " + a + "\n+++ " + b + "\n@@ -1,7 +0,0 @@\n";
  for (int v = 0; v < 7; ++v) want += "-" + line(v);
  want += "@@ -9,11992 +1,0 @@\n";
  for (std::size_t v = 8; v < cards.size(); ++v) want += "-" + line(static_cast<int>(v));
  EXPECT_EQ(r.out.size(), want.size());
  EXPECT_TRUE(r.out == want);
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------- --listing

// A program deck: `lines` card images, with an end mark.
std::string program_deck(const std::vector<std::string>& lines) {
  std::vector<unsigned char> codes;
  for (const std::string& text : lines) db::encode_image(text, codes);
  codes.push_back(0);
  return db::deck_from_codes(codes);
}

std::vector<std::string> program(int n) {
  std::vector<std::string> lines;
  for (int k = 1; k <= n; ++k) {
    lines.push_back("      X" + std::to_string(k) + " = X" + std::to_string(k - 1) +
                    " + 1                                        PROG" + std::to_string(1000 + k));
  }
  return lines;
}

// What deckprint -k lists of a deck.
std::string listing_of(const std::string& path) {
  return run_program(DECKPRINT_PATH, {"-k", path}).out;
}

// The hunks of a diff without what follows the second "@@" of a header.
std::string without_records(const std::string& diff) {
  std::string out;
  std::istringstream in(diff);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("@@ ", 0) == 0) text = text.substr(0, text.find(" @@") + 3);
    out += text + "\n";
  }
  return out;
}

// One line changed early in a program deck shifts every later record; the
// listings differ in that one line, as diff -u of deckprint -k's outputs
// says, and patch makes the second listing of the first.
TEST(DeckdiffListing, OneLineChangedInAProgramDeck) {
  TempDir dir;
  std::vector<std::string> lines = program(40);
  const std::string a = dir.write("a.deck", program_deck(lines));
  lines[4] = "      X5 = X4 + 2";
  const std::string b = dir.write("b.deck", program_deck(lines));
  const RunResult r = deckdiff({"--listing", a, b});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 1);
  const std::string first = listing_of(a);
  const std::string second = listing_of(b);
  const RunResult gnu =
      run_program(tool("diff"), {"-u", dir.write("1", first), dir.write("2", second)});
  EXPECT_EQ(without_records(r.out).substr(r.out.find("@@")), gnu.out.substr(gnu.out.find("@@")));
  if (!tool("patch").empty()) {
    EXPECT_EQ(patched(dir, first, r.out), second);
  }
  // The hunk's first line is image 2, in record 1 of both decks.
  EXPECT_NE(r.out.find("@@ -2,7 +2,7 @@ record 1 | record 1\n"), std::string::npos) << r.out;
}

// Damage shows as deckprint -k shows it, message and dump, and the header
// names the damaged record where the hunk begins with its message.
TEST(DeckdiffListing, DamagedDeck) {
  TempDir dir;
  std::string deck = program_deck(program(40));
  ASSERT_GT(deck.size(), 3u * 160);
  const std::string a = dir.write("a.deck", deck);
  db::break_checksum(deck, 3);
  const std::string b = dir.write("b.deck", deck);
  const RunResult r = deckdiff({"--listing", "-U0", a, b});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 1);
  std::string added = "+Record 3 checksum does not check\n";
  std::istringstream dump(dump_of(deck, 3));
  for (std::string text; std::getline(dump, text);) added += "+" + text + "\n";
  const std::string hunk = r.out.substr(r.out.find("@@"));
  EXPECT_EQ(hunk.substr(hunk.find(" @@")), " @@ record 2 | record 3\n" + added);
  if (!tool("patch").empty()) {
    EXPECT_EQ(patched(dir, listing_of(a), r.out), listing_of(b));
  }
}

// Card and record numbers past 2^31 and 2^32 come out as they are, in the
// hunk headers and in the reports of a deck that cannot be read; a listing
// comparison, which numbers records as deckprint does, stops at the last
// 32-bit number.
TEST(Deckdiff, NumbersPast32Bits) {
  constexpr std::int64_t kFar = (std::int64_t{1} << 32) + 7;
  std::string out;
  iolayer::Writer writer(&out);
  hunks::HunkWriter hunks(writer, hunks::Render(hunks::Render::Kind::kText), 1, true, "");
  hunks.skipped(kFar, kFar, 3000000000);
  hunks.common("SAME", kFar + 1, 3000000001);
  deck_lines::LineBuffer removed;
  deck_lines::LineBuffer added;
  removed.push("OLD", 3, kFar + 2);
  added.push("NEW", 3, 3000000002);
  hunks.change(removed, 1, added, 1);
  ASSERT_EQ(hunks.finish(), 0);
  writer.flush();
  EXPECT_EQ(out,
            "@@ -4294967304,2 +4294967304,2 @@ record 4294967304 | record 3000000001\n"
            " SAME\n-OLD\n+NEW\n");

  using Kind = deck_lines::Fault::Kind;
  EXPECT_EQ(comparison::fault_text("d", {Kind::kReadFailed, kFar, EIO, 0}),
            "d: record 4294967303 cannot be read: Input/output error");
  EXPECT_EQ(comparison::fault_text("d", {Kind::kShortTail, 3000000000, iolayer::kShortTail, 40}),
            "d: 40 bytes after record 3000000000 do not make a whole record");
  EXPECT_EQ(comparison::fault_text(
                "d", {Kind::kReadFailed, iolayer::kLastNumbered + 1, iolayer::kPastLimit, 0}),
            "d: more than 2147483647 records: the rest is not compared");
}

}  // namespace

// mkdeck end to end: the built tool on small texts, its decks read back
// record by record and decoded by a small reader written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "recordformat.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

namespace rf = recordformat;

RunResult mkdeck(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(MKDECK_PATH, args, options);
}

// Takes the text by value and moves it in, so a caller's temporary goes in without a copy. The
// other options keep their defaults until the caller changes them, as the closed and terminal
// cases do below.
RunOptions with_input(std::string text) {
  RunOptions options;
  options.input = std::move(text);
  return options;
}

// Each line gets a line end, the last one too; no lines at all give an empty text. A caller that
// wants an unterminated last line cuts the final character off.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The division rounds down, so bytes after the last whole record are not counted and the loops
// over records leave them alone.
std::size_t record_count(const std::string& deck) {
  return deck.size() / rf::kRecordBytes;
}

// Records are numbered from 1, as in the tool's damage options, so record 1 is read at byte 0 and
// record 3 at twice the record size. Nothing is checked here: n must lie between 1 and
// record_count(deck).
rf::Columns columns_of(const std::string& deck, std::size_t n) {
  rf::Columns cols;
  rf::getcols(reinterpret_cast<const unsigned char*>(deck.data()) + (n - 1) * rf::kRecordBytes,
              cols);
  return cols;
}

// What a reader finds in the image stream of a deck's whole records.
struct Decoded {
  // Only finished images are kept; one that the records cut short is dropped.
  std::vector<std::string> images;
  bool end_mark = false;          // false: the records ran out first
  bool zeros_after_mark = false;  // every code after the end mark is 0
};

// Works in two steps: the codes of all whole records are first strung together, since an image may
// run over a record boundary, and then read as images. An image is a count of groups, and each
// group is a count of blanks, a count of significant characters and their codes. The codes 1, 2,
// 1, 33 thus give two blanks and an A. Marker, checksum and sequence number are not looked at, so
// damaged records decode too.
Decoded decode(const std::string& deck) {
  std::vector<unsigned char> stream;
  for (std::size_t n = 1; n <= record_count(deck); ++n) {
    unsigned char codes[rf::kCodes];
    rf::codes(columns_of(deck, n), codes);
    stream.insert(stream.end(), codes, codes + rf::kCodes);
  }
  Decoded d;
  std::size_t p = 0;
  // Hands out the next code and steps past it. At the end of the stream it returns false and
  // leaves the target as it was, and decode then returns what it has with end_mark still false.
  auto take = [&](int* code) {
    if (p == stream.size()) return false;
    *code = stream[p++];
    return true;
  };
  for (;;) {
    int groups = 0;
    if (!take(&groups)) return d;
    // No image has zero groups, so a zero in the place of a group count can serve as the end mark.
    if (groups == 0) {
      d.end_mark = true;
      // Here p is already past the mark. If the mark was the last code of the last record the
      // range is empty and the result is true.
      d.zeros_after_mark = std::all_of(stream.begin() + static_cast<std::ptrdiff_t>(p),
                                       stream.end(), [](unsigned char c) { return c == 0; });
      return d;
    }
    std::string image;
    for (int g = 0; g < groups; ++g) {
      int fill = 0, significant = 0, code = 0;
      if (!take(&fill)) return d;
      image.append(static_cast<std::size_t>(fill), ' ');
      if (!take(&significant)) return d;
      for (int s = 0; s < significant; ++s) {
        if (!take(&code)) return d;
        // Codes 0 to 63 stand for the ASCII characters blank to underscore in order: code 33
        // becomes 65, an A.
        image.push_back(static_cast<char>(code + 32));
      }
    }
    // Reached only when the last group is complete, which is what keeps a half-read image out of
    // the result.
    d.images.push_back(image);
  }
}

// The characters in order of their count: the at sign counts 0, the blank 5,
// A to Z 6 to 31, the digits 48 to 57, the underscore 63.
constexpr std::string_view kByCount =
    "@[]#^ ABCDEFGHIJKLMNOPQRSTUVWXYZ)-+<=>&$*(%:?!,\\0123456789';/.\"_";

// A packed line expanded with blank fill, trailing blanks dropped.
std::string unpack(std::string_view packed) {
  std::string out;
  std::size_t i = 0;
  while (i < packed.size()) {
    out.append(kByCount.find(packed[i++]), ' ');
    // A packed line may stop after a count of blanks, with no text to follow.
    if (i == packed.size()) break;
    std::size_t text = kByCount.find(packed[i++]);
    out.append(packed.substr(i, text));
    i += text;
  }
  // For a line of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // result is empty.
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

// Lines that reach every corner of the encoding: runs of blanks longer than
// one count can hold, significant runs longer than 63, every character.
const std::vector<std::string> kLines = {
    "      PROGRAM SQUARES",
    "",
    "   ",
    "C     TRAILING BLANKS STAY   ",
    "A" + std::string(70, ' ') + "B",
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_",
    std::string(80, 'X'),
    std::string(80, ' '),
};

// The images a reader gets back for lines: an empty line reads as one blank.
std::vector<std::string> as_images(std::vector<std::string> lines) {
  // The parameter is a copy, so the shared kLines stays as it is. Only a line of no characters
  // changes; one of three blanks keeps all three.
  for (std::string& line : lines) {
    if (line.empty()) line = " ";
  }
  return lines;
}

// Checks the framing of the records, not their codes. The sequence number is the low eight bits of
// the first column and wraps after 255: with first_seq 250, record 6 carries 255 and record 7
// carries 0. A failed ASSERT leaves only this helper, not the calling test, and a deck of no bytes
// passes, so callers check the record count where it matters.
void expect_sound(const std::string& deck, int first_seq) {
  ASSERT_EQ(deck.size() % rf::kRecordBytes, 0u);
  for (std::size_t n = 1; n <= record_count(deck); ++n) {
    SCOPED_TRACE("record " + std::to_string(n));
    rf::Columns cols = columns_of(deck, n);
    EXPECT_TRUE(rf::marker_ok(cols));
    EXPECT_EQ(cols[0] & rf::CKMASK, rf::CKMASK);
    EXPECT_TRUE(rf::checksum_ok(cols));
    EXPECT_EQ(cols[0] & 0377, (first_seq + static_cast<int>(n) - 1) % 256);
  }
}

// The deck made from a named file is decoded and checked in full; the other ways of giving the
// text then only have to match it byte for byte.
TEST(Mkdeck, EveryWayOfGivingTheTextMakesTheSameDeck) {
  TempDir dir;
  std::string text = joined(kLines);
  std::string path = dir.write("notes.txt", text);
  std::string out = dir.path() + "/notes.deck";
  // The same lines with a carriage return before each line end. The deck must not change, while a
  // carriage return inside a line is refused in a later test.
  std::string crlf;
  for (const std::string& line : kLines) crlf += line + "\r\n";

  RunResult first = mkdeck({path});
  ASSERT_EQ(first.err, "");
  ASSERT_EQ(first.status, 0);
  expect_sound(first.out, 1);
  Decoded d = decode(first.out);
  EXPECT_EQ(d.images, as_images(kLines));
  EXPECT_TRUE(d.end_mark);
  EXPECT_TRUE(d.zeros_after_mark);

  const struct {
    std::vector<std::string> args;
    std::string input;
    bool to_file;
  } cases[] = {
      {{}, text, false},
      {{"-"}, text, false},
      {{}, text.substr(0, text.size() - 1), false},  // no line end after the last line
      {{dir.write("crlf.txt", crlf)}, "", false},
      {{"-o", out, path}, "", true},
      {{path, "-o", out}, "", true},
      {{"--output=" + out, "-"}, text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Written anew in each round; otherwise the deck left by one case with -o would let the next
    // one pass even if the tool wrote nothing.
    dir.write("notes.deck", "an older file that is replaced whole");
    RunResult r = mkdeck(c.args, with_input(c.input));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (c.to_file) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(read_file(out), first.out);
    } else {
      EXPECT_EQ(r.out, first.out);
    }
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  }
}

TEST(Mkdeck, NoiseFillsTheLowBitsAndChangesNoColumn) {
  std::string text = joined(kLines);
  RunResult plain = mkdeck({"--repeat", "5"}, with_input(text));
  RunResult noisy = mkdeck({"--repeat", "5", "--noise", "77"}, with_input(text));
  ASSERT_EQ(noisy.status, 0);
  // The loop below indexes both decks with one counter, so unequal sizes must end the test here.
  ASSERT_EQ(noisy.out.size(), plain.out.size());
  int low_bits_set = 0;
  // A column takes two bytes, and the low four bits of the first are spare: zero in a plain deck,
  // filled by --noise, and without effect on the columns that getcols returns.
  for (std::size_t i = 0; i < noisy.out.size(); i += 2) {
    low_bits_set += (noisy.out[i] & 15) != 0;
    EXPECT_EQ(plain.out[i] & 15, 0);
  }
  // Half the bytes are looked at, and at least about one in twenty of them must have a spare bit
  // set: more than 4 of the 80 in a single record. Evenly spread noise would set one in about 15
  // of 16, so the bound leaves ample room.
  EXPECT_GT(low_bits_set, static_cast<int>(noisy.out.size() / 2 / 20)) << "hardly any noise";
  for (std::size_t n = 1; n <= record_count(plain.out); ++n) {
    ASSERT_EQ(columns_of(noisy.out, n), columns_of(plain.out, n)) << "record " << n;
  }
}

TEST(Mkdeck, FirstSequenceNumberRunsOnModulo256) {
  // Starting at 250 the number wraps at record 7, and at 255 already at record 2, so the demand
  // for more than 10 records makes both wraps happen.
  for (int first : {0, 1, 250, 255}) {
    SCOPED_TRACE(first);
    RunResult r = mkdeck({"--first-seq", std::to_string(first), "--repeat", "20"},
                         with_input(joined(kLines)));
    ASSERT_EQ(r.status, 0);
    ASSERT_GT(record_count(r.out), 10u);
    expect_sound(r.out, first);
  }
}

// Lines whose images take exactly `codes` codes (0, or 3 and more): a line
// of m letters takes 3 + m codes, an empty line 3.
std::vector<std::string> lines_of_codes(int codes) {
  // Worked example: 159 codes become two lines of 63 letters at 66 codes each and one of 24
  // letters at 27. A request for 1 or 2 codes cannot be met, as the shortest line takes 3.
  std::vector<std::string> lines;
  if (codes == 0) return lines;
  // Stopping at 69 rather than 66 leaves at least 4 codes over, so the rest is never the
  // impossible 1 or 2.
  while (codes > 69) {
    lines.push_back(std::string(63, 'A'));
    codes -= 66;
  }
  // A rest of 67 to 69 would need 64 to 66 letters, more than one group holds. An empty line takes
  // 3 of the codes first: 68 becomes an empty line and one of 62 letters.
  if (codes > 66) {
    lines.push_back("");
    codes -= 3;
  }
  lines.push_back(std::string(static_cast<std::size_t>(codes - 3), 'A'));
  return lines;
}

TEST(Mkdeck, EndMarkAndPaddingAtEveryPlaceInTheLastRecord) {
  // Stream lengths from 3 to 159 codes put the end of the images (and the
  // end mark after them) at every position of a record, on both sides of a
  // record boundary.
  std::vector<int> lengths = {0};
  for (int t = 3; t <= rf::kCodes + 3; ++t) lengths.push_back(t);
  for (int t : lengths) {
    SCOPED_TRACE("codes " + std::to_string(t));
    std::vector<std::string> lines = lines_of_codes(t);
    std::string text = joined(lines);

    RunResult marked = mkdeck({}, with_input(text));
    ASSERT_EQ(marked.status, 0);
    // The images and the one code of the mark, rounded up to whole records. With 155 codes the
    // mark still fits in the first record; with 156 it needs a second one to itself.
    EXPECT_EQ(record_count(marked.out), static_cast<std::size_t>(t + 1 + 155) / 156);
    Decoded d = decode(marked.out);
    EXPECT_EQ(d.images, as_images(lines));
    EXPECT_TRUE(d.end_mark);
    EXPECT_TRUE(d.zeros_after_mark);

    RunResult unmarked = mkdeck({"--no-end-mark"}, with_input(text));
    ASSERT_EQ(unmarked.status, 0);
    expect_sound(unmarked.out, 1);
    // Without the mark 156 codes fill exactly one record. For an empty text the rounding gives 0,
    // yet the tool still writes one record, hence the max.
    EXPECT_EQ(record_count(unmarked.out),
              std::max<std::size_t>(1, static_cast<std::size_t>(t + 155) / 156));
    Decoded u = decode(unmarked.out);
    EXPECT_EQ(u.images, as_images(lines));  // the padding yields no image
    // A zero where a group count is due would read as the end mark. So the padding has to open
    // with a nonzero count, starting an image that the records never finish and decode drops.
    EXPECT_FALSE(u.end_mark);
  }
}

TEST(Mkdeck, PackedLinesExpandToTheText) {
  std::vector<std::string> lines;
  for (const std::string& line : kLines) {
    // One count reaches no further than 63, so 80 letters need two pairs of counts: 2 + 63 and 2 +
    // 17, or 84 characters, which is more than a card holds.
    if (line != std::string(80, 'X')) lines.push_back(line);  // that one cannot be packed
  }
  lines.push_back("LABEL    LDA   =X'7F'        LOAD THE MASK                      SEQ00010");
  RunResult r = mkdeck({"--packed"}, with_input(joined(lines)));
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  expect_sound(r.out, 1);
  Decoded d = decode(r.out);
  ASSERT_TRUE(d.end_mark);
  ASSERT_EQ(d.images.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_LE(d.images[i].size(), 80u);
    // Packing does not keep trailing blanks, so the original is cut in the same way before the
    // comparison. Lines of blanks only become empty on both sides.
    EXPECT_EQ(unpack(d.images[i]), lines[i].substr(0, lines[i].find_last_not_of(' ') + 1));
  }
}

TEST(Mkdeck, DamageBreaksTheNamedChecksAndNothingElse) {
  TempDir dir;
  std::string text = joined(kLines);
  // Made with the same repeat count and noise seed as the damaged deck, so that sizes and images
  // can be compared directly.
  RunResult clean = mkdeck({"--repeat", "4", "--noise", "9"}, with_input(text));
  ASSERT_EQ(clean.status, 0);
  ASSERT_GE(record_count(clean.out), 6u);
  // Record 6 is damaged twice, to show that the options combine on one record; records 2, 3 and 4
  // get one kind each.
  RunResult r =
      mkdeck({"--repeat", "4", "--noise", "9", "--clear-marker", "2", "--break-checksum", "3",
              "--sequence", "4=9", "--clear-marker", "6", "--break-checksum", "6", "--tail", "37"},
             with_input(text));
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), clean.out.size() + 37);
  EXPECT_EQ(r.out.substr(clean.out.size()), std::string(37, '\0'));
  std::string deck = r.out.substr(0, clean.out.size());

  for (std::size_t n = 1; n <= record_count(deck); ++n) {
    SCOPED_TRACE("record " + std::to_string(n));
    rf::Columns cols = columns_of(deck, n);
    // Each check must fail only for its own damage: record 2 keeps a good checksum, and so does
    // record 4 although its sequence number is now 9.
    EXPECT_EQ(rf::marker_ok(cols), n != 2 && n != 6);
    EXPECT_EQ(rf::checksum_ok(cols), n != 3 && n != 6);
    EXPECT_EQ(cols[0] & 0377, n == 4 ? 9 : static_cast<int>(n));
  }
  EXPECT_EQ(decode(deck).images, decode(clean.out).images);  // no code was touched

  // The audit tool gets the deck with its tail and must report the 37 odd bytes after the last
  // whole record.
  RunResult audit = run_program(DECKAUDIT_PATH, {"-q", dir.write("damaged.deck", r.out)});
  EXPECT_NE(audit.err.find("37 bytes after record " + std::to_string(record_count(deck))),
            std::string::npos)
      << audit.err;
}

TEST(Mkdeck, RepeatStreamsTheDeckOfTheRepeatedText) {
  // Over 9000 records: damage lands on both sides of the tool's write chunks.
  constexpr int kTimes = 7000;
  std::string text = joined(kLines);
  std::string repeated;
  for (int i = 0; i < kTimes; ++i) repeated += text;
  std::vector<std::string> damage = {"--clear-marker", "4096",   "--clear-marker",   "4097",
                                     "--sequence",     "8193=7", "--break-checksum", "9000"};
  std::vector<std::string> args = {"--repeat", std::to_string(kTimes)};
  args.insert(args.end(), damage.begin(), damage.end());
  RunResult r = mkdeck(args, with_input(text));
  ASSERT_EQ(r.status, 0);
  RunResult whole = mkdeck(damage, with_input(repeated));
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(record_count(r.out), 9000u);
  // Compared as a plain truth value, since EXPECT_EQ would print both decks, well over a megabyte
  // each, on a failure.
  EXPECT_TRUE(r.out == whole.out);

  std::vector<std::size_t> damaged;
  std::int32_t expected = 0;
  for (std::size_t n = 1; n <= record_count(r.out); ++n) {
    rf::Columns cols = columns_of(r.out, n);
    // Called for each record before the condition below, whose short circuit would skip it after a
    // bad marker or checksum and leave expected behind. The check picks up from the number it
    // found: after the 7 of record 8193 it wants 8, finds 2 in record 8194, and is in step again
    // at 8195.
    bool seq = rf::sequence_check(cols, expected).ok;
    if (!rf::marker_ok(cols) || !rf::checksum_ok(cols) || !seq) damaged.push_back(n);
  }
  // 8193 carries 7, so 8194 is out of sequence too.
  EXPECT_EQ(damaged, (std::vector<std::size_t>{4096, 4097, 8193, 8194, 9000}));
  std::vector<std::string> images;
  for (int i = 0; i < kTimes; ++i) {
    for (const std::string& line : as_images(kLines)) images.push_back(line);
  }
  EXPECT_EQ(decode(r.out).images, images);
}

TEST(Mkdeck, RefusesWhatItCannotStoreAndCreatesNothing) {
  TempDir dir;
  // The 40 letters take 43 codes and each line of 80 takes 85, being split into two groups. With
  // the end mark that is 214 codes, more than the 156 of one record and less than the 312 of two.
  std::string two_records =
      dir.write("two.txt", std::string(40, 'A') + "\n" + std::string(80, 'B') + "\n" +
                               std::string(80, 'C') + "\n");
  std::string long_line = dir.write("long.txt", "FIRST\n" + std::string(81, 'L') + "\nTHIRD\n");
  std::string lower = "ONE\nTWO\nTHREE and four\n";
  // Here err is the message without the "mkdeck: " in front and the line end after it; the loop
  // adds both.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{long_line}, "", long_line + ": line 2: longer than 80 characters (81)"},
      {{"--packed", long_line}, "", long_line + ": line 2: longer than 80 characters (81)"},
      {{"--packed"},
       std::string(79, 'P') + "  \n",
       "standard input: line 1: longer than 80 characters (81)"},
      {{}, lower, "standard input: line 3: character 7 is outside blank to underscore (code 97)"},
      {{"--packed", "-"},
       lower,
       "standard input: line 3: character 7 is outside blank to underscore (code 97)"},
      {{},
       "TAB\tHERE\n",
       "standard input: line 1: character 4 is outside blank to underscore (code 9)"},
      {{},
       "A\rB\n",
       "standard input: line 1: character 2 is outside blank to underscore (code 13)"},
      {{"--packed"},
       "OK\n" + std::string(80, 'X') + "\n",
       "standard input: line 2: its packed form needs 84 characters, more than 80"},
      {{dir.path() + "/none.txt"}, "", dir.path() + "/none.txt: No such file or directory"},
      {{dir.path()}, "", dir.path() + ": Is a directory"},
      {{two_records, "other.txt"}, "", "other.txt: only one text file may be given"},
      {{"--bogus", two_records}, "", "--bogus: not an option (mkdeck --help lists them)"},
      {{"-x", two_records}, "", "-x: not an option (mkdeck --help lists them)"},
      {{two_records, "--repeat"}, "", "--repeat: needs a value"},
      {{"--repeat", "0", two_records}, "", "--repeat 0: not a whole number from 1 to 2147483647"},
      {{"--repeat=2x", two_records}, "", "--repeat 2x: not a whole number from 1 to 2147483647"},
      {{"--noise", "0", two_records}, "", "--noise 0: not a whole number from 1 to 4294967295"},
      {{"--noise", "4294967296", two_records},
       "",
       "--noise 4294967296: not a whole number from 1 to 4294967295"},
      {{"--first-seq", "256", two_records},
       "",
       "--first-seq 256: not a whole number from 0 to 255"},
      {{"--first-seq", "-1", two_records}, "", "--first-seq -1: not a whole number from 0 to 255"},
      {{"--tail", "0", two_records}, "", "--tail 0: not a whole number from 1 to 159"},
      {{"--tail", "160", two_records}, "", "--tail 160: not a whole number from 1 to 159"},
      {{"--clear-marker", "0", two_records}, "", "--clear-marker 0: not a record number"},
      {{"--sequence", "2", two_records},
       "",
       "--sequence 2: not RECORD=NUMBER with a record number and a number from 0 to 255"},
      {{"--sequence", "2=256", two_records},
       "",
       "--sequence 2=256: not RECORD=NUMBER with a record number and a number from 0 to 255"},
      {{"--clear-marker", "3", two_records}, "", "--clear-marker 3: the deck has 2 records"},
      {{"--break-checksum", "3", two_records}, "", "--break-checksum 3: the deck has 2 records"},
      {{"--sequence", "3=1", two_records}, "", "--sequence 3=1: the deck has 2 records"},
      {{"--clear-marker", "2"}, "", "--clear-marker 2: the deck has 1 record"},
  };
  std::string out = dir.path() + "/out.deck";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The output option goes in front, so that a case ending in an option without its value still
    // ends the command line.
    std::vector<std::string> args = {"-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = mkdeck(args, with_input(c.input));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mkdeck: " + c.err + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  }
  // The same deck with two records is fine.
  RunResult ok = mkdeck({"--clear-marker", "2", two_records});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(record_count(ok.out), 2u);
}

TEST(Mkdeck, OutputThatCannotTakeTheDeck) {
  TempDir dir;
  RunOptions closed = with_input("A\n");
  closed.close_stdout = true;
  RunOptions terminal = with_input("A\n");
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The other side can be opened only after grantpt and unlockpt, so both come before its name is
  // taken.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  terminal.stdout_path = ptsname(master);
  const struct {
    std::vector<std::string> args;
    RunOptions options;
    std::string err;
  } cases[] = {
      {{"-o", "/dev/full"}, with_input("A\n"), "/dev/full: No space left on device"},
      {{"-o", dir.path() + "/no/such.deck"},
       with_input("A\n"),
       dir.path() + "/no/such.deck: No such file or directory"},
      {{}, closed, "standard output: Bad file descriptor"},
      {{}, terminal, "standard output: refusing to write a binary deck to a terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = mkdeck(c.args, c.options);
    EXPECT_EQ(r.err, "mkdeck: " + c.err + "\n");
    EXPECT_EQ(r.status, 2);
  }
  // Closed only after the loop, because the terminal named in stdout_path lasts no longer than its
  // master side.
  close(master);
}

TEST(Mkdeck, HelpNamesEveryOption) {
  RunResult r = mkdeck({"--help"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: mkdeck [options] [text-file]\n"));
  // The last two entries are no options but phrases from the notes on how the text is read.
  for (const char* option :
       {"-o, --output FILE", "--packed", "--repeat N", "--noise SEED", "--first-seq N",
        "--clear-marker N", "--break-checksum N", "--sequence N=S", "--tail BYTES", "--no-end-mark",
        "--help", "empty line", "carriage return"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

}  // namespace

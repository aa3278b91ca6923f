// deckpunch end to end: the built program on small texts, its decks read
// back record by record and decoded by a small reader written here; how it
// writes a file; and its line preparation and file writing in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cardcode/card_code.hpp"
#include "deckpunch/options.hpp"
#include "deckpunch/punch.hpp"
#include "encode/hollerith_coder.hpp"
#include "iolayer/atomic_file.hpp"
#include "iolayer/writer.hpp"
#include "record/recordformat.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

namespace rf = recordformat;

RunResult deckpunch(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(DECKPUNCH_PATH, args, options);
}

RunOptions with_input(std::string text) {
  RunOptions options;
  options.input = std::move(text);
  return options;
}

// deckpunch run by a shell that first runs `setup` (cd, ulimit).
RunResult deckpunch_after(const std::string& setup, const std::vector<std::string>& args,
                          const RunOptions& options = {}) {
  std::vector<std::string> sh = {"-c", setup + " && exec \"$0\" \"$@\"", DECKPUNCH_PATH};
  sh.insert(sh.end(), args.begin(), args.end());
  return run_program("/bin/sh", sh, options);
}

// What a folder holds: each name with its kind, and for a regular file its
// bytes and modification time, so that a failed run is seen to change nothing.
std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) what += " " + read_file(e.path());
    entries[e.path().filename()] = what;
  }
  return entries;
}

// The temporary files of deckpunch left in a folder.
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename();
    if (name.starts_with(".deckpunch")) names.push_back(name);
  }
  return names;
}

// deckpunch -o OUT ARGS, the text INPUT on standard input, is refused with
// the message ERR: nothing on standard output, status 2, and neither the
// deck nor a temporary file left in OUT's folder.
void expect_refused_to_file(const std::string& out, const std::vector<std::string>& args,
                            const std::string& input, const std::string& err) {
  std::vector<std::string> all = {"-o", out};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = deckpunch(all, with_input(input));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "deckpunch: " + err + "\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(leftovers(std::filesystem::path(out).parent_path()), std::vector<std::string>{});
}

// Sets a file's modification time far back, so that any rewrite shows.
void age(const std::string& path) {
  const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::size_t record_count(const std::string& deck) {
  return deck.size() / rf::kRecordBytes;
}

rf::Columns columns_of(const std::string& deck, std::size_t n) {
  rf::Columns cols;
  rf::getcols(reinterpret_cast<const unsigned char*>(deck.data()) + (n - 1) * rf::kRecordBytes,
              cols);
  return cols;
}

// What a reader finds in the image stream of a deck's whole records.
struct Decoded {
  std::vector<std::string> images;
  bool end_mark = false;          // false: the records ran out first
  bool zeros_after_mark = false;  // every code after the end mark is 0
};

Decoded decode(const std::string& deck) {
  std::vector<unsigned char> stream;
  for (std::size_t n = 1; n <= record_count(deck); ++n) {
    unsigned char codes[rf::kCodes];
    rf::codes(columns_of(deck, n), codes);
    stream.insert(stream.end(), codes, codes + rf::kCodes);
  }
  Decoded d;
  std::size_t p = 0;
  auto take = [&](int* code) {
    if (p == stream.size()) return false;
    *code = stream[p++];
    return true;
  };
  for (;;) {
    int groups = 0;
    if (!take(&groups)) return d;
    if (groups == 0) {
      d.end_mark = true;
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
        image.push_back(static_cast<char>(code + 32));
      }
    }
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
    if (i == packed.size()) break;
    std::size_t text = kByCount.find(packed[i++]);
    out.append(packed.substr(i, text));
    i += text;
  }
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
  for (std::string& line : lines) {
    if (line.empty()) line = " ";
  }
  return lines;
}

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

TEST(Deckpunch, EveryWayOfGivingTheTextMakesTheSameDeck) {
  TempDir dir;
  std::string text = joined(kLines);
  std::string path = dir.write("notes.txt", text);
  std::string out = dir.path() + "/notes.deck";
  std::string crlf;
  for (const std::string& line : kLines) crlf += line + "\r\n";

  RunResult first = deckpunch({path});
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
      {{"-o", "-", path}, "", false},
      {{"-o", out, path}, "", true},
      {{path, "-o", out}, "", true},
      {{"--output=" + out, "-"}, text, true},
      {{"--force", "-o", out, path}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::filesystem::remove(out);
    RunResult r = deckpunch(c.args, with_input(c.input));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (c.to_file) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(read_file(out), first.out);
    } else {
      EXPECT_EQ(r.out, first.out);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// The decks of the texts in tests/data/punch, byte for byte as deckpunch
// has always made them (the .deck files were made by it before it streamed
// its text), whichever way the text comes: named, as a pipe on standard
// input, or redirected from the file; to standard output or with -o.
TEST(Deckpunch, DecksAreThoseOfTheGoldenFiles) {
  const std::string data = std::string(TEST_DATA_DIR) + "/punch/";
  const std::string examples = std::string(TEST_DATA_DIR) + "/../../examples/";
  const std::vector<std::string> damage = {
      "--repeat",       "3", "--noise",          "7", "--first-seq", "250",
      "--clear-marker", "2", "--break-checksum", "3", "--sequence",  "4=9",
      "--clear-marker", "9", "--break-checksum", "9", "--tail",      "37"};
  const struct {
    std::string deck;
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"sample", examples + "sample.txt", {}},
      {"sample-packed", examples + "sample.txt", {"--packed"}},
      {"sample-every-gap", examples + "sample.txt", {"--fill-every-gap"}},
      {"packed-text", examples + "packed.txt", {}},
      {"packed-text-packed", examples + "packed.txt", {"--packed"}},
      {"corners", data + "corners.txt", {}},
      {"corners-every-gap", data + "corners.txt", {"--fill-every-gap"}},
      {"corners-no-end-mark", data + "corners.txt", {"--no-end-mark"}},
      {"cards", data + "cards.txt", {}},
      {"cards-packed", data + "cards.txt", {"--packed"}},
      {"cards-every-gap", data + "cards.txt", {"--fill-every-gap"}},
      {"cards-damage", data + "cards.txt", damage},
      {"mixed", data + "mixed.txt", {"--upper", "--expand-tabs"}},
      {"mixed-packed-every-gap",
       data + "mixed.txt",
       {"--upper", "--expand-tabs", "--packed", "--fill-every-gap"}},
      {"empty", "/dev/null", {}},
      {"empty-no-end-mark", "/dev/null", {"--no-end-mark", "--first-seq", "0"}},
  };
  TempDir dir;
  const std::string out = dir.path() + "/out.deck";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck + " " + testing::PrintToString(c.args));
    const std::string golden = read_file(data + c.deck + ".deck");
    ASSERT_FALSE(golden.empty());
    const std::string text = read_file(c.text);
    std::vector<std::string> named = c.args;
    named.push_back(c.text);
    RunResult r = deckpunch(named);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == golden);
    RunResult piped = deckpunch(c.args, with_input(text));
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == golden);
    // Standard input that is the file itself, not a pipe; deckpunch leaves
    // it at its end, so the cat after it adds nothing.
    std::vector<std::string> sh = {"-c", "exec <'" + c.text + "' && \"$0\" \"$@\" && cat",
                                   DECKPUNCH_PATH};
    sh.insert(sh.end(), c.args.begin(), c.args.end());
    RunResult redirected = run_program("/bin/sh", sh);
    EXPECT_EQ(redirected.status, 0);
    EXPECT_TRUE(redirected.out == golden);
    std::filesystem::remove(out);
    std::vector<std::string> to_file = {"-o", out};
    to_file.insert(to_file.end(), named.begin(), named.end());
    RunResult written = deckpunch(to_file);
    EXPECT_EQ(written.status, 0);
    EXPECT_TRUE(read_file(out) == golden);
    std::filesystem::remove(out);
    std::vector<std::string> piped_to_file = {"-o", out};
    piped_to_file.insert(piped_to_file.end(), c.args.begin(), c.args.end());
    RunResult piped_written = deckpunch(piped_to_file, with_input(text));
    EXPECT_EQ(piped_written.status, 0);
    EXPECT_TRUE(read_file(out) == golden);
  }
}

// Lower case and tabs, as texts have them, stored only as asked; the rest of
// the line and the line ends are as without the options.
TEST(Deckpunch, UpperAndExpandTabsStoreTheTextAsPeopleHaveIt) {
  const std::string text =
      "\tprogram squares\r\n"
      "C\tSums of Squares\tSEQ0010\n"
      "\n"
      "label:\tlda\t=x'7f'\t\tload the mask\n"
      "NOTHING TO CHANGE\n";
  const std::vector<std::string> images = {
      "        PROGRAM SQUARES",
      "C       SUMS OF SQUARES SEQ0010",
      " ",
      "LABEL:  LDA     =X'7F'          LOAD THE MASK",
      "NOTHING TO CHANGE",
  };
  RunResult r = deckpunch({"--expand-tabs", "--upper"}, with_input(text));
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  expect_sound(r.out, 1);
  EXPECT_EQ(decode(r.out).images, images);

  RunResult packed = deckpunch({"--upper", "--packed", "--expand-tabs"}, with_input(text));
  ASSERT_EQ(packed.err, "");
  ASSERT_EQ(packed.status, 0);
  std::vector<std::string> unpacked;
  for (const std::string& image : decode(packed.out).images) unpacked.push_back(unpack(image));
  EXPECT_EQ(unpacked, (std::vector<std::string>{images[0], images[1], "", images[3], images[4]}));

  // Only what the options touch changes: a text without lower case or tabs
  // makes the same deck either way.
  const std::string plain = joined(kLines);
  EXPECT_EQ(deckpunch({"--upper", "--expand-tabs"}, with_input(plain)).out,
            deckpunch({}, with_input(plain)).out);
}

TEST(Deckpunch, LinePreparation) {
  const std::string tab_hint = "; --expand-tabs expands tabs";
  const std::string upper_hint = "; --upper folds lower case";
  // A character shown as itself, one of ASCII or UTF-8; a control character
  // or a byte that begins no character by its code.
  auto outside = [](int position, const std::string& shown) {
    return "character " + std::to_string(position) + " '" + shown +
           "' is outside blank to underscore";
  };
  auto outside_code = [](int position, int code) {
    return "character " + std::to_string(position) + " is outside blank to underscore (code " +
           std::to_string(code) + ")";
  };
  const struct {
    std::string line;
    bool upper;
    bool expand_tabs;
    std::string image;  // empty when refused
    std::string why;    // empty when stored
  } cases[] = {
      {"HELLO, WORLD", false, false, "HELLO, WORLD", ""},
      {"", false, false, "", ""},
      {"Hello", false, false, "", outside(2, "e") + upper_hint},
      {"Hello", true, false, "HELLO", ""},
      {"az", true, true, "AZ", ""},
      // --upper folds a to z; what lies beyond underscore otherwise stays out.
      {"A{B", true, false, "", outside(2, "{")},
      {"`", true, false, "", outside(1, "`")},
      {"A\tB", false, false, "", outside_code(2, 9) + tab_hint},
      {"A\tb", false, false, "", outside_code(2, 9) + tab_hint},
      {"A\tb", true, false, "", outside_code(2, 9) + tab_hint},
      {"A\tB", false, true, "A       B", ""},
      {"\t\tX", false, true, std::string(16, ' ') + "X", ""},
      {"ABCDEFGH\tX", false, true, "ABCDEFGH        X", ""},
      // A position counts the line as given, a tab as one character.
      {"\t\ta", false, true, "", outside(3, "a") + upper_hint},
      {"\t\x1b[2J", false, true, "", outside_code(2, 27)},
      {"CAF\xc3\x89", true, true, "", outside(4, "\xc3\x89")},
      {"X\xf0\x9f\x82\xa1", false, false, "", outside(2, "\xf0\x9f\x82\xa1")},
      // Not UTF-8 (a byte cut off, an overlong form, a C1 control): the byte's code.
      {"CAF\xc3", false, false, "", outside_code(4, 195)},
      {"CAF\xc3(", false, false, "", outside_code(4, 195)},
      {"\xc1\x81", false, false, "", outside_code(1, 193)},
      {"\xc2\x85", false, false, "", outside_code(1, 194)},
      {"\x7f", false, false, "", outside_code(1, 127)},
      {"A\rB", false, false, "", outside_code(2, 13)},
      {std::string(10, '\t'), false, true, std::string(80, ' '), ""},
      {std::string(10, '\t') + "X", false, true, "",
       "longer than 80 characters once its tabs are expanded (81)"},
      {std::string(80, 'x'), true, false, std::string(80, 'X'), ""},
      {std::string(81, 'X'), false, false, "", "longer than 80 characters (81)"},
      // Too long is told before a character that cannot be stored.
      {std::string(81, 'x'), false, false, "", "longer than 80 characters (81)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line) + (c.upper ? " --upper" : "") +
                 (c.expand_tabs ? " --expand-tabs" : ""));
    std::string image = "stale";
    std::string why;
    bool ok = deckpunch::prepare_line(c.line, {c.upper, c.expand_tabs}, &image, &why);
    EXPECT_EQ(ok, c.why.empty());
    if (ok) {
      EXPECT_EQ(image, c.image);
    } else {
      EXPECT_EQ(why, c.why);
    }
  }
  // A tab after every count of characters: the next column after it is
  // 9, 17, ... 81, and a line that reaches past 80 is refused.
  for (std::size_t before = 0; before < 80; ++before) {
    SCOPED_TRACE("tab after " + std::to_string(before) + " characters");
    std::string image;
    std::string why;
    const std::size_t width = (before / 8 + 1) * 8;
    bool ok =
        deckpunch::prepare_line(std::string(before, 'A') + "\tB", {false, true}, &image, &why);
    if (width + 1 <= 80) {
      ASSERT_TRUE(ok) << why;
      EXPECT_EQ(image, std::string(before, 'A') + std::string(width - before, ' ') + "B");
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(why, "longer than 80 characters once its tabs are expanded (" +
                         std::to_string(width + 1) + ")");
    }
  }
}

// The scan reads one command line after another in-process, each as if it
// were the first.
TEST(Deckpunch, EachScanReadsItsOwnCommandLine) {
  using deckpunch::Parsed;
  const struct {
    std::vector<std::string> args;
    Parsed parsed;
    std::string error;
    std::string text_file;
    std::int64_t repeat;
  } cases[] = {
      {{"deckpunch", "--repeat", "3", "notes.txt"}, Parsed::kRun, "", "notes.txt", 3},
      {{"deckpunch", "notes.txt", "-o", "x.deck", "--upper"}, Parsed::kRun, "", "notes.txt", 1},
      {{"deckpunch", "--tail", "160"},
       Parsed::kBad,
       "--tail 160: not a whole number from 1 to 159",
       "",
       1},
      {{"deckpunch", "a", "b"}, Parsed::kBad, "b: only one text file may be given", "a", 1},
      {{"deckpunch", "--vers", "a"}, Parsed::kVersion, "", "", 1},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args));
      std::vector<std::string> words = c.args;
      std::vector<char*> argv;
      argv.reserve(words.size() + 1);
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      deckpunch::Settings s;
      std::string error;
      EXPECT_EQ(deckpunch::scan(static_cast<int>(words.size()), argv.data(), &s, &error), c.parsed);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(s.text_file, c.text_file);
      EXPECT_EQ(s.repeat, c.repeat);
    }
  }
}

TEST(Deckpunch, NoiseFillsTheLowBitsAndChangesNoColumn) {
  std::string text = joined(kLines);
  RunResult plain = deckpunch({"--repeat", "5"}, with_input(text));
  RunResult noisy = deckpunch({"--repeat", "5", "--noise", "77"}, with_input(text));
  ASSERT_EQ(noisy.status, 0);
  ASSERT_EQ(noisy.out.size(), plain.out.size());
  int low_bits_set = 0;
  for (std::size_t i = 0; i < noisy.out.size(); i += 2) {
    low_bits_set += (noisy.out[i] & 15) != 0;
    EXPECT_EQ(plain.out[i] & 15, 0);
  }
  EXPECT_GT(low_bits_set, static_cast<int>(noisy.out.size() / 2 / 20)) << "hardly any noise";
  for (std::size_t n = 1; n <= record_count(plain.out); ++n) {
    ASSERT_EQ(columns_of(noisy.out, n), columns_of(plain.out, n)) << "record " << n;
  }
}

TEST(Deckpunch, FirstSequenceNumberRunsOnModulo256) {
  for (int first : {0, 1, 250, 255}) {
    SCOPED_TRACE(first);
    RunResult r = deckpunch({"--first-seq", std::to_string(first), "--repeat", "20"},
                            with_input(joined(kLines)));
    ASSERT_EQ(r.status, 0);
    ASSERT_GT(record_count(r.out), 10u);
    expect_sound(r.out, first);
  }
}

// Lines whose images take exactly `codes` codes (0, or 3 and more): a line
// of m letters takes 3 + m codes, an empty line 3.
std::vector<std::string> lines_of_codes(int codes) {
  std::vector<std::string> lines;
  if (codes == 0) return lines;
  while (codes > 69) {
    lines.push_back(std::string(63, 'A'));
    codes -= 66;
  }
  if (codes > 66) {
    lines.push_back("");
    codes -= 3;
  }
  lines.push_back(std::string(static_cast<std::size_t>(codes - 3), 'A'));
  return lines;
}

TEST(Deckpunch, EndMarkAndPaddingAtEveryPlaceInTheLastRecord) {
  // Stream lengths from 3 to 159 codes put the end of the images (and the
  // end mark after them) at every position of a record, on both sides of a
  // record boundary.
  std::vector<int> lengths = {0};
  for (int t = 3; t <= rf::kCodes + 3; ++t) lengths.push_back(t);
  for (int t : lengths) {
    SCOPED_TRACE("codes " + std::to_string(t));
    std::vector<std::string> lines = lines_of_codes(t);
    std::string text = joined(lines);

    RunResult marked = deckpunch({}, with_input(text));
    ASSERT_EQ(marked.status, 0);
    EXPECT_EQ(record_count(marked.out), static_cast<std::size_t>(t + 1 + 155) / 156);
    Decoded d = decode(marked.out);
    EXPECT_EQ(d.images, as_images(lines));
    EXPECT_TRUE(d.end_mark);
    EXPECT_TRUE(d.zeros_after_mark);

    RunResult unmarked = deckpunch({"--no-end-mark"}, with_input(text));
    ASSERT_EQ(unmarked.status, 0);
    expect_sound(unmarked.out, 1);
    EXPECT_EQ(record_count(unmarked.out),
              std::max<std::size_t>(1, static_cast<std::size_t>(t + 155) / 156));
    Decoded u = decode(unmarked.out);
    EXPECT_EQ(u.images, as_images(lines));  // the padding yields no image
    EXPECT_FALSE(u.end_mark);
  }
}

TEST(Deckpunch, PackedLinesExpandToTheText) {
  std::vector<std::string> lines;
  for (const std::string& line : kLines) {
    if (line != std::string(80, 'X')) lines.push_back(line);  // that one cannot be packed
  }
  lines.push_back("LABEL    LDA   =X'7F'        LOAD THE MASK                      SEQ00010");
  RunResult r = deckpunch({"--packed"}, with_input(joined(lines)));
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  expect_sound(r.out, 1);
  Decoded d = decode(r.out);
  ASSERT_TRUE(d.end_mark);
  ASSERT_EQ(d.images.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_LE(d.images[i].size(), 80u);
    EXPECT_EQ(unpack(d.images[i]), lines[i].substr(0, lines[i].find_last_not_of(' ') + 1));
  }
}

TEST(Deckpunch, DamageBreaksTheNamedChecksAndNothingElse) {
  TempDir dir;
  std::string text = joined(kLines);
  RunResult clean = deckpunch({"--repeat", "4", "--noise", "9"}, with_input(text));
  ASSERT_EQ(clean.status, 0);
  ASSERT_GE(record_count(clean.out), 6u);
  RunResult r = deckpunch(
      {"--repeat", "4", "--noise", "9", "--clear-marker", "2", "--break-checksum", "3",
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
    EXPECT_EQ(rf::marker_ok(cols), n != 2 && n != 6);
    EXPECT_EQ(rf::checksum_ok(cols), n != 3 && n != 6);
    EXPECT_EQ(cols[0] & 0377, n == 4 ? 9 : static_cast<int>(n));
  }
  EXPECT_EQ(decode(deck).images, decode(clean.out).images);  // no code was touched

  RunResult audit = run_program(DECKAUDIT_PATH, {"-q", dir.write("damaged.deck", r.out)});
  EXPECT_NE(audit.err.find("37 bytes after record " + std::to_string(record_count(deck))),
            std::string::npos)
      << audit.err;
}

TEST(Deckpunch, RepeatStreamsTheDeckOfTheRepeatedText) {
  // Over 9000 records: damage lands on both sides of the tool's write chunks.
  constexpr int kTimes = 7000;
  std::string text = joined(kLines);
  std::string repeated;
  for (int i = 0; i < kTimes; ++i) repeated += text;
  std::vector<std::string> damage = {"--clear-marker", "4096",   "--clear-marker",   "4097",
                                     "--sequence",     "8193=7", "--break-checksum", "9000"};
  std::vector<std::string> args = {"--repeat", std::to_string(kTimes)};
  args.insert(args.end(), damage.begin(), damage.end());
  RunResult r = deckpunch(args, with_input(text));
  ASSERT_EQ(r.status, 0);
  RunResult whole = deckpunch(damage, with_input(repeated));
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(record_count(r.out), 9000u);
  EXPECT_TRUE(r.out == whole.out);

  std::vector<std::size_t> damaged;
  std::int32_t expected = 0;
  for (std::size_t n = 1; n <= record_count(r.out); ++n) {
    rf::Columns cols = columns_of(r.out, n);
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

TEST(Deckpunch, RefusesWhatItCannotStoreAndCreatesNothing) {
  TempDir dir;
  std::string two_records =
      dir.write("two.txt", std::string(40, 'A') + "\n" + std::string(80, 'B') + "\n" +
                               std::string(80, 'C') + "\n");
  std::string long_line = dir.write("long.txt", "FIRST\n" + std::string(81, 'L') + "\nTHIRD\n");
  std::string lower = "ONE\nTWO\nTHREE and four\n";
  // An option that cannot be read is followed by where to learn the options.
  const std::string kTry = "\nTry 'deckpunch --help' for more information.";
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
      {{},
       lower,
       "standard input: line 3: character 7 'a' is outside blank to underscore; "
       "--upper folds lower case"},
      {{"--packed", "-"},
       lower,
       "standard input: line 3: character 7 'a' is outside blank to underscore; "
       "--upper folds lower case"},
      {{},
       "TAB\tHERE\n",
       "standard input: line 1: character 4 is outside blank to underscore (code 9); "
       "--expand-tabs expands tabs"},
      {{"--upper"},
       "ONE\ntab\there\n",
       "standard input: line 2: character 4 is outside blank to underscore (code 9); "
       "--expand-tabs expands tabs"},
      {{"--expand-tabs"},
       "A\tB\n" + std::string(10, '\t') + "X\n",
       "standard input: line 2: longer than 80 characters once its tabs are expanded (81)"},
      {{},
       "A\rB\n",
       "standard input: line 1: character 2 is outside blank to underscore (code 13)"},
      // Only the carriage return right before a line end is part of the line
      // end; one more before it is the line's own, also in the last line.
      {{},
       "OK\nAB\r\r\n",
       "standard input: line 2: character 3 is outside blank to underscore (code 13)"},
      {{"--upper"},
       "\r\r",
       "standard input: line 1: character 1 is outside blank to underscore (code 13)"},
      {{"--packed"},
       "OK\n" + std::string(80, 'X') + "\n",
       "standard input: line 2: its packed form needs 84 characters, more than 80"},
      {{dir.path() + "/none.txt"}, "", dir.path() + "/none.txt: No such file or directory"},
      {{dir.path()}, "", dir.path() + ": Is a directory"},
      // Control characters of a name show as octal escapes: one line, no terminal codes.
      {{dir.path() + "/new\nline\x1b[2J.txt"},
       "",
       dir.path() + "/new\\012line\\033[2J.txt: No such file or directory"},
      {{two_records, "other.txt"}, "", "other.txt: only one text file may be given"},
      {{"--bogus", two_records}, "", "unknown option '--bogus'" + kTry},
      {{"-x", two_records}, "", "unknown option '-x'" + kTry},
      {{"--n", two_records},
       "",
       "ambiguous option '--n' (could be --noise or --no-end-mark)" + kTry},
      {{"--packed=yes", two_records}, "", "option '--packed' takes no value" + kTry},
      {{"--output=", two_records}, "", "option '--output' needs a value" + kTry},
      {{two_records, "--repeat"}, "", "option '--repeat' needs a value" + kTry},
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
  const std::string out = dir.path() + "/out.deck";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_refused_to_file(out, c.args, c.input, c.err);
  }
  // The same deck with two records is fine.
  RunResult ok = deckpunch({"--clear-marker", "2", two_records});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(record_count(ok.out), 2u);
}

// A text longer than the blocks deckpunch reads (256 KiB), with a line that
// cannot be stored at its start, in a line that spans two blocks, or at its
// very end: refused with nothing written, whether the text is a file, a
// pipe or a file on standard input.
TEST(Deckpunch, ALineRefusedAnywhereInABigTextWritesNothing) {
  TempDir dir;
  std::string good;
  while (good.size() < 600 * 1024) good += "      X = Y + Z" + std::string(57, ' ') + "PROG0010\n";
  const std::size_t lines = good.size() / 81;
  const std::size_t spanning = 256 * 1024 / 81 + 1;  // the line the first block ends in
  std::string spanned = good;
  spanned[(spanning - 1) * 81 + 40] = 'x';
  const struct {
    std::string name;
    std::string text;
    std::string err;  // after "NAME: "
  } cases[] = {
      {"first", "lower\n" + good,
       "line 1: character 1 'l' is outside blank to underscore; --upper folds lower case"},
      {"spanning", spanned,
       "line " + std::to_string(spanning) +
           ": character 41 'x' is outside blank to underscore; --upper folds lower case"},
      {"last", good + std::string(81, 'L'),
       "line " + std::to_string(lines + 1) + ": longer than 80 characters (81)"},
      {"tab", good + "A\tB\n",
       "line " + std::to_string(lines + 1) +
           ": character 2 is outside blank to underscore (code 9); --expand-tabs expands tabs"},
  };
  const std::string out = dir.path() + "/out.deck";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name + ".txt", c.text);
    const struct {
      std::string how;
      RunResult r;
    } runs[] = {
        {"named", deckpunch({path})},
        {"piped", deckpunch({}, with_input(c.text))},
        {"redirected", deckpunch_after("exec <'" + path + "'", {})},
        {"-o, piped", deckpunch({"-o", out}, with_input(c.text))},
    };
    for (const auto& run : runs) {
      SCOPED_TRACE(run.how);
      const std::string name = run.how == "named" ? path : "standard input";
      EXPECT_EQ(run.r.err, "deckpunch: " + name + ": " + c.err + "\n");
      EXPECT_EQ(run.r.status, 2);
      EXPECT_EQ(run.r.out.size(), 0u);
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
  }
}

// A line too long to be stored is measured to its end, however long, and
// never held: its length in the message is that of the whole line.
TEST(Deckpunch, AnyLengthOfLineIsMeasured) {
  const std::string mib(1 << 20, 'A');
  std::string tabs;
  for (int i = 0; i < 100000; ++i) tabs += "AB\t";
  const struct {
    std::vector<std::string> args;
    std::string text;
    std::string err;
  } cases[] = {
      {{}, mib, "line 1: longer than 80 characters (1048576)"},
      {{}, "OK\n" + mib + "\r\nOK\n", "line 2: longer than 80 characters (1048576)"},
      {{"--expand-tabs"},
       tabs,
       "line 1: longer than 80 characters once its tabs are expanded (800000)"},
      {{}, tabs + "\n", "line 1: longer than 80 characters (300000)"},
      {{"--packed"}, std::string(300000, ' ') + "\n", "line 1: longer than 80 characters (300000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + std::to_string(c.text.size()) + " bytes");
    RunResult r = deckpunch(c.args, with_input(c.text));
    EXPECT_EQ(r.err, "deckpunch: standard input: " + c.err + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.size(), 0u);
  }
}

// A piped text is kept in an unnamed file in the temporary folder, or with
// -o in the deck's folder: nothing named appears there, and a write that
// fails there (a full disk, here the file size limit) ends the run like any
// write error, leaving nothing behind.
TEST(Deckpunch, APipedTextIsKeptInAnUnnamedFile) {
  TempDir dir;
  const std::string tmp = dir.path() + "/tmp";
  std::filesystem::create_directory(tmp);
  const std::string decks = dir.path() + "/decks";
  std::filesystem::create_directory(decks);
  const std::string text = joined(kLines);
  const std::string expected = deckpunch({}, with_input(text)).out;
  ASSERT_FALSE(expected.empty());
  std::string big;
  while (big.size() < 64 * 1024) big += text;
  RunOptions in_tmp = with_input(text);
  in_tmp.env = {"TMPDIR=" + tmp};
  RunResult piped = deckpunch({}, in_tmp);
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(piped.out == expected);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  RunOptions nowhere = with_input(text);
  nowhere.env = {"TMPDIR=" + dir.path() + "/none"};
  RunOptions big_in_tmp = with_input(big);
  big_in_tmp.env = {"TMPDIR=" + tmp};
  const struct {
    std::string setup;
    std::vector<std::string> args;
    RunOptions options;
    std::string err;
  } cases[] = {
      {"true", {}, nowhere, dir.path() + "/none: No such file or directory"},
      {"ulimit -f 16", {}, big_in_tmp, tmp + ": File too large"},
      {"ulimit -f 16",
       {"-o", decks + "/big.deck"},
       big_in_tmp,
       decks + "/big.deck: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup + " " + testing::PrintToString(c.args));
    RunResult r = deckpunch_after(c.setup, c.args, c.options);
    EXPECT_EQ(r.err, "deckpunch: " + c.err + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.size(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_TRUE(std::filesystem::is_empty(decks));
  }
}

// Memory does not grow with the text, from a file or a pipe, nor with the
// deck: a text of 32 MiB takes what a text of one line takes, give or take
// the blocks of text and output that a big text fills.
TEST(Deckpunch, MemoryDoesNotGrowWithTheText) {
  if (under_valgrind()) GTEST_SKIP() << "peak memory under valgrind is valgrind's";
  TempDir dir;
  std::string big;
  while (big.size() < 32 * 1024 * 1024)
    big += "      CALL SUB (X, Y)" + std::string(51, ' ') + "SUBR0010\n";
  const std::string big_file = dir.write("big.txt", big);
  const std::string one = "ONE LINE\n";
  const std::string one_file = dir.write("one.txt", one);
  const struct {
    std::string how;
    std::vector<std::string> big_args;
    std::vector<std::string> one_args;
    std::string big_input;
    std::string one_input;
  } cases[] = {
      {"file", {big_file}, {one_file}, "", ""},
      {"pipe", {}, {}, big, one},
      {"pipe, --packed", {"--packed"}, {"--packed"}, big, one},
      {"--repeat", {"--repeat", "400000", one_file}, {one_file}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    RunOptions big_options;
    big_options.input = c.big_input;
    big_options.stdout_path = "/dev/null";
    RunOptions one_options = big_options;
    one_options.input = c.one_input;
    RunResult with_big = deckpunch(c.big_args, big_options);
    RunResult with_one = deckpunch(c.one_args, one_options);
    ASSERT_EQ(with_big.status, 0) << with_big.err;
    ASSERT_EQ(with_one.status, 0) << with_one.err;
    EXPECT_LE(with_big.max_rss_kib, with_one.max_rss_kib + 1024)
        << with_big.max_rss_kib << " KiB against " << with_one.max_rss_kib << " KiB";
  }
}

TEST(Deckpunch, OutputThatCannotTakeTheDeck) {
  TempDir dir;
  RunOptions closed = with_input("A\n");
  closed.close_stdout = true;
  RunOptions full = with_input("A\n");
  full.stdout_path = "/dev/full";
  // With standard input closed the new file could take its number, and the
  // text would be read from the deck being written.
  RunOptions no_input;
  no_input.close_stdin = true;
  RunOptions terminal = with_input("A\n");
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
      {{"--repeat", "100"}, full, "write error: No space left on device"},
      {{"-o", dir.path() + "/no/such.deck"},
       with_input("A\n"),
       dir.path() + "/no/such.deck: No such file or directory"},
      {{}, closed, "write error: Bad file descriptor"},
      {{}, terminal, "standard output: refusing to write a binary deck to a terminal"},
      {{"-o", "-"}, terminal, "standard output: refusing to write a binary deck to a terminal"},
      {{"-o", dir.path() + "/cards.deck"}, no_input, "standard input: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = deckpunch(c.args, c.options);
    EXPECT_EQ(r.err, "deckpunch: " + c.err + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  close(master);
}

// A deck file appears whole or not at all, and an existing one is replaced
// only when asked.
TEST(Deckpunch, AnExistingFileIsReplacedOnlyWithForce) {
  TempDir dir;
  const std::string text = dir.write("cards.txt", "FIRST CARD\n");
  const std::string bad = dir.write("bad.txt", "GOOD\nbad\n");
  const std::string deck = dir.write("cards.deck", "the deck of yesterday");
  ASSERT_EQ(chmod(deck.c_str(), 0600), 0);
  age(deck);
  const auto before = contents(dir.path());
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"-o", deck, text}, deck + ": the file exists (--force replaces it)"},
      {{text, "--output=" + deck, "--repeat", "3"},
       deck + ": the file exists (--force replaces it)"},
      // Refused before the text is read: nothing is waited for.
      {{"-o", deck, dir.path() + "/none.txt"}, deck + ": the file exists (--force replaces it)"},
      {{"--force", "-o", deck, bad},
       bad + ": line 2: character 1 'b' is outside blank to underscore; --upper folds lower "
             "case"},
      {{"--force", "-o", deck, "--clear-marker", "2", text},
       "--clear-marker 2: the deck has 1 record"},
      {{"--force", "-o", deck, dir.path() + "/none.txt"},
       dir.path() + "/none.txt: No such file or directory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = deckpunch(c.args);
    EXPECT_EQ(r.err, "deckpunch: " + c.err + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(contents(dir.path()), before);
  }

  // --force replaces the file in one piece, with a new file's permissions.
  const std::string expected = deckpunch({text}).out;
  const mode_t old_mask = umask(027);
  RunResult r = deckpunch({"--force", "-o", deck, text});
  umask(old_mask);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(deck), expected);
  struct stat st {};
  ASSERT_EQ(stat(deck.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});

  // A new file gets 0666 less the umask, as with any program that makes one.
  for (mode_t mask : {022u, 002u, 077u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const std::string fresh = dir.path() + "/fresh.deck";
    std::filesystem::remove(fresh);
    const mode_t saved = umask(mask);
    RunResult made = deckpunch({"-o", fresh, text});
    umask(saved);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  }
}

TEST(Deckpunch, AFailedWriteLeavesNoPartialDeck) {
  TempDir dir;
  const std::string text = dir.write("cards.txt", joined(kLines));
  const std::string deck = dir.write("cards.deck", "the deck of yesterday");
  age(deck);
  // A folder that refuses new files. Root writes in any folder of its own,
  // so then /sys stands in: it refuses everyone.
  std::string locked = dir.path() + "/locked";
  std::filesystem::create_directory(locked);
  age(dir.write("locked/old.deck", "kept"));
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  if (geteuid() == 0) locked = "/sys";
  RunOptions full;
  full.stdout_path = "/dev/full";
  const struct {
    std::string setup;  // shell commands before deckpunch runs
    std::vector<std::string> args;
    RunOptions options;
    std::string err;
  } cases[] = {
      {"true", {"--repeat", "50", text}, full, "write error: No space left on device"},
      // Past the file size limit a write fails half way through the deck.
      {"ulimit -f 2",
       {"--force", "-o", deck, "--repeat", "50", text},
       {},
       deck + ": File too large"},
      {"ulimit -f 2",
       {"-o", dir.path() + "/new.deck", "--repeat", "50", text},
       {},
       dir.path() + "/new.deck: File too large"},
      {"true",
       {"-o", locked + "/old.deck", "--force", text},
       {},
       locked + "/old.deck: Permission denied"},
      {"true", {"-o", locked + "/new.deck", text}, {}, locked + "/new.deck: Permission denied"},
  };
  const auto before = contents(dir.path());
  const auto locked_before = contents(locked);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup + " " + testing::PrintToString(c.args));
    RunResult r = deckpunch_after(c.setup, c.args, c.options);
    EXPECT_EQ(r.err, "deckpunch: " + c.err + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(contents(dir.path()), before);
    EXPECT_EQ(contents(locked), locked_before);
  }
  chmod((dir.path() + "/locked").c_str(), 0755);
}

// A deck file is written by a thread of its own and put on disk while it is
// written. A write the disk loses on the way is reported once, to that early
// sync, not to the last one: the run must fail all the same, and leave no
// deck.
TEST(Deckpunch, ADeckFileIsWrittenAndSyncedOnTheWay) {
  if (under_valgrind()) GTEST_SKIP() << "a deck of 40 MiB takes long under valgrind";
  TempDir dir;
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text +=
        std::string(72, static_cast<char>('A' + i % 26)) + "SEQ" + std::to_string(10000 + i) + "\n";
  const std::string path = dir.write("cards.txt", text);
  const std::string deck = dir.path() + "/cards.deck";
  const std::vector<std::string> args = {"-o", deck, "--repeat", "600", path};  // 51 MB
  RunOptions lost;
  lost.env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "DECK_FAIL_SYNC=1",
              "ASAN_OPTIONS=verify_asan_link_order=0"};
  RunResult r = deckpunch(args, lost);
  EXPECT_EQ(r.err, "deckpunch: " + deck + ": Input/output error\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::filesystem::exists(deck));
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});

  // Without the fault: the file, written in many pieces and synced on the
  // way, is the deck that goes to standard output.
  RunResult kept = deckpunch(args);
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(kept.status, 0);
  const std::string streamed = deckpunch({"--repeat", "600", path}).out;
  EXPECT_GT(streamed.size(), 40u << 20);
  EXPECT_TRUE(read_file(deck) == streamed);
}

TEST(Deckpunch, OnlyARegularFileIsWrittenWithOutput) {
  TempDir dir;
  const std::string text = dir.write("cards.txt", "A CARD\n");
  const std::string real = dir.write("real.deck", "the deck of yesterday");
  age(real);
  std::filesystem::create_directory(dir.path() + "/folder");
  std::filesystem::create_symlink("real.deck", dir.path() + "/link.deck");
  std::filesystem::create_symlink("nowhere.deck", dir.path() + "/dangling.deck");
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  const std::string link_refused = ": a symbolic link (-o does not follow links)";
  const std::string not_regular = ": not a regular file (-o writes regular files only)";
  const struct {
    std::string target;
    std::string err;
  } cases[] = {
      {dir.path() + "/folder", dir.path() + "/folder: Is a directory"},
      {dir.path() + "/folder/", dir.path() + "/folder/: Is a directory"},
      {dir.path() + "/real.deck/", dir.path() + "/real.deck/: Not a directory"},
      {dir.path() + "/new/", dir.path() + "/new/: No such file or directory"},
      {dir.path() + "/link.deck", dir.path() + "/link.deck" + link_refused},
      {dir.path() + "/dangling.deck", dir.path() + "/dangling.deck" + link_refused},
      {dir.path() + "/fifo", dir.path() + "/fifo" + not_regular},
      {"/dev/null", "/dev/null" + not_regular},
  };
  const auto before = contents(dir.path());
  for (const auto& c : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(c.target + (force ? " --force" : ""));
      std::vector<std::string> args = {"-o", c.target, text};
      if (force) args.push_back("--force");
      RunResult r = deckpunch(args);
      EXPECT_EQ(r.err, "deckpunch: " + c.err + "\n");
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(contents(dir.path()), before);
    }
  }
}

// Whether files in `folder` can be made without a name (O_TMPFILE).
bool makes_unnamed_files(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

using Temporary = atomic_file::AtomicFile::Temporary;

TEST(AtomicFile, ANameTakenMeanwhileIsReplacedOnlyWhenAllowed) {
  TempDir dir;
  const std::string target = dir.path() + "/cards.deck";
  // The unnamed form falls back on the named one where the folder has no
  // unnamed files.
  const bool unnamed_here = makes_unnamed_files(dir.path());
  for (Temporary temporary : {Temporary::kUnnamed, Temporary::kNamed}) {
    const bool named = temporary == Temporary::kNamed || !unnamed_here;
    for (bool replace : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") +
                   (replace ? ", replace" : ", new file only"));
      std::filesystem::remove(target);
      const mode_t saved = umask(027);
      atomic_file::AtomicFile file("deckpunch", temporary);
      ASSERT_TRUE(file.create(target, replace).ok());
      umask(saved);
      EXPECT_GT(file.fd(), 2);
      if (named) {
        EXPECT_TRUE(file.temp_path().starts_with(dir.path() + "/.deckpunch-"));
        EXPECT_EQ(leftovers(dir.path()).size(), 1u);
      } else {
        // Nothing in the folder while it is written: nothing to leave.
        EXPECT_EQ(file.temp_path(), "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
      }
      ASSERT_EQ(write(file.fd(), "NEW DECK", 8), 8);
      EXPECT_FALSE(std::filesystem::exists(target));  // nothing under the name while writing
      dir.write("cards.deck", "made meanwhile");
      atomic_file::FileStatus status = file.commit();
      EXPECT_EQ(status.kind, replace ? atomic_file::FileStatus::Kind::kDone
                                     : atomic_file::FileStatus::Kind::kExists);
      EXPECT_EQ(read_file(target), replace ? "NEW DECK" : "made meanwhile");
      EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
      if (replace) {
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
      }
    }
    {
      atomic_file::AtomicFile dropped("deckpunch", temporary);
      ASSERT_TRUE(dropped.create(dir.path() + "/dropped.deck", false).ok());
      EXPECT_EQ(leftovers(dir.path()).size(), named ? 1u : 0u);
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/dropped.deck"));
  }
}

// Every signal whose default action ends a process, SIGKILL and SIGSTOP's
// kin aside.
std::vector<int> terminating_signals() {
  std::vector<int> signals = {
      SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,  SIGABRT,      SIGBUS,  SIGFPE,  SIGUSR1,
      SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGSTKFLT,    SIGXCPU, SIGXFSZ, SIGVTALRM,
      SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
  return signals;
}

// What a child is left with: every signal at its default and none blocked.
void default_signals() {
  for (int sig = 1; sig <= SIGRTMAX; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::string signal_name(int sig) {
  return std::to_string(sig) + " " + strsignal(sig);
}

// The named temporary file, where the file system has no unnamed ones: any
// signal that ends the process removes it, and the process still dies of
// that signal. One the process ignores stays ignored, and the file is
// completed.
TEST(AtomicFile, ANamedFileIsRemovedByEverySignalThatEndsTheProcess) {
  std::vector<int> signals = terminating_signals();
  signals.push_back(0);  // SIGPIPE, ignored before the file is made
  for (int sig : signals) {
    const bool ignored = sig == 0;
    if (ignored) sig = SIGPIPE;
    SCOPED_TRACE(signal_name(sig) + (ignored ? ", ignored" : ""));
    TempDir dir;
    const std::string target = dir.path() + "/cards.deck";
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      default_signals();
      if (ignored) signal(sig, SIG_IGN);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      atomic_file::AtomicFile file("deckpunch", Temporary::kNamed);
      if (!file.create(target, false).ok()) _exit(10);
      iolayer::Writer out(file.stream());
      out.write("A DECK IN THE MAKING");
      if (!out.flush()) _exit(11);
      char c = 0;
      if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(12);
      _exit(file.commit().ok() ? 0 : 13);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(leftovers(dir.path()).size(), 1u);
    ASSERT_EQ(kill(pid, sig), 0);
    if (ignored) {
      EXPECT_EQ(write(go[1], "g", 1), 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    close(ready[0]);
    close(go[1]);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    if (ignored) {
      EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
      EXPECT_EQ(read_file(target), "A DECK IN THE MAKING");
    } else {
      EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// A program run whose read of `input` waits at byte `hold` (the shim's
// DECK_HOLD_BYTE) until the mark it makes then is removed: mid-run, with its
// -o file made and partly written.
class HeldRun {
 public:
  HeldRun(const std::string& program, const std::vector<std::string>& args,
          const std::string& input, long long hold, const TempDir& marks)
      : mark_(marks.path() + "/held") {
    std::vector<std::string> command = {program};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    default_signals();
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setenv("LD_PRELOAD", FAIL_READ_SHIM, 1);
    setenv("DECK_FAIL_PATH", input.c_str(), 1);
    setenv("DECK_HOLD_BYTE", std::to_string(hold).c_str(), 1);
    setenv("DECK_HOLD_MARK", mark_.c_str(), 1);
    // A sanitized program leaves the fault signals to their default action.
    setenv("ASAN_OPTIONS",
           "verify_asan_link_order=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
           "handle_sigill=0:handle_abort=0",
           1);
    const int null = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  ~HeldRun() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until the read is held; false when the program ended first.
  bool held() {
    while (access(mark_.c_str(), F_OK) != 0) {
      if (waitpid(pid_, &status_, WNOHANG) != 0) {
        waited_ = true;
        return false;
      }
      usleep(1000);
    }
    return true;
  }
  void release() { unlink(mark_.c_str()); }
  pid_t pid() const { return pid_; }
  int wait() {
    if (!waited_) waitpid(pid_, &status_, 0);
    waited_ = true;
    return status_;
  }

 private:
  std::string mark_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool waited_ = false;
};

// A signal that ends deckpunch -o or deckconvert -o half way through its
// file leaves nothing in the file's folder, and the exit status tells the
// signal; SIGXFSZ, which both programs ignore so that a file too large is
// a write error, does not end the run. SIGKILL too leaves nothing where the
// folder has unnamed files.
TEST(Deckpunch, ASignalThatEndsAWriteLeavesNothingBehind) {
  TempDir inputs;
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "      CARD " + std::to_string(100000 + i) + "\n";
  const std::string text_file = inputs.write("cards.txt", text);
  const std::string deck_file = inputs.write("cards.deck", std::string(8192 * 160, '\0'));
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string input;
  } programs[] = {
      {DECKPUNCH_PATH, {text_file}, text_file},
      {DECKCONVERT_PATH, {"-f", "bin", "-t", "cbn", deck_file}, deck_file},
  };
  TempDir probe;
  std::vector<int> signals = terminating_signals();
  if (makes_unnamed_files(probe.path())) signals.push_back(SIGKILL);
  for (const auto& p : programs) {
    for (int sig : signals) {
      SCOPED_TRACE(std::string(p.program) + ", " + signal_name(sig));
      TempDir out;
      TempDir marks;
      const std::string target = out.path() + "/out.deck";
      std::vector<std::string> args = {"-o", target};
      args.insert(args.end(), p.args.begin(), p.args.end());
      HeldRun run(p.program, args, p.input, 600000, marks);
      ASSERT_GT(run.pid(), 0);
      ASSERT_TRUE(run.held()) << "ended early: " << run.wait();
      ASSERT_EQ(kill(run.pid(), sig), 0);
      if (sig == SIGXFSZ) run.release();
      const int wstatus = run.wait();
      if (sig == SIGXFSZ) {
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
        EXPECT_TRUE(std::filesystem::exists(target));
        std::filesystem::remove(target);
      } else {
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
      }
      EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    }
  }
}

TEST(Deckpunch, HelpAndVersion) {
  RunResult help = deckpunch({"--help"});
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(
      "usage: deckpunch [options] [--hollerith[=CODE]] [--format=LAYOUT] [-o FILE] [text-file]\n"));
  for (const char* option : {"-o, --output FILE",
                             "--force",
                             "--upper",
                             "--expand-tabs",
                             "--packed",
                             "--fill-every-gap",
                             "--repeat N",
                             "--noise SEED",
                             "--first-seq N",
                             "--clear-marker N",
                             "--break-checksum N",
                             "--sequence N=S",
                             "--tail BYTES",
                             "--no-end-mark",
                             "--hollerith[=CODE]",
                             "--help",
                             "--version",
                             "empty line",
                             "carriage return",
                             "./-name"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const std::string version = std::string("deckpunch ") + DECK_VERSION + "\n";
  TempDir dir;
  const std::string text = dir.write("cards.txt", "A CARD\n");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--version"}, version},
      {{"--vers"}, version},  // a unique beginning, as getopt takes it
      {{"--he"}, help.out},
      {{text, "--version"}, version},  // after the text file too
      {{"--version", "--help"}, version},
      {{"--help", "--bogus"}, help.out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = deckpunch(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
  // A text file of such a name, after "--" or as ./--help.
  RunResult missing = deckpunch_after("cd " + dir.path(), {"--", "--help"});
  EXPECT_EQ(missing.err, "deckpunch: --help: No such file or directory\n");
  EXPECT_EQ(missing.status, 2);
  dir.write("--help", "A CARD\n");
  const std::string deck = deckpunch({text}).out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "--help"}, std::vector<std::string>{"./--help"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = deckpunch_after("cd " + dir.path(), args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == deck);
  }
  RunOptions full;
  full.stdout_path = "/dev/full";
  for (const char* option : {"--help", "--version"}) {
    RunResult r = deckpunch({option}, full);
    EXPECT_EQ(r.err, "deckpunch: write error: No space left on device\n") << option;
    EXPECT_EQ(r.status, 2);
  }
}

// ---------------------------------------------------------------- Hollerith cards

RunResult deckprint(const std::vector<std::string>& args) {
  return run_program(DECKPRINT_PATH, args);
}

// Every character of a code (the blank too), in order of column value.
std::vector<std::string> characters_of(const card_code::CardCode& code) {
  std::vector<std::string> chars;
  for (std::int32_t v = 0; v < card_code::kValues; ++v) {
    const card_code::Glyph& g = code.decode(v);
    if (g.is_character()) chars.emplace_back(g.text());
  }
  return chars;
}

// The text deckprint lists for a text: each line without its trailing blanks.
std::string listed(const std::vector<std::string>& lines) {
  std::string text;
  for (std::string line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// Each code's every character, punched and listed again: the text comes
// back but for its trailing blanks, one card a line, a character of two
// bytes one column.
TEST(DeckpunchHollerith, EveryCharacterOfEachCodeComesBackFromItsCard) {
  TempDir dir;
  for (std::string_view name : card_code::kNames) {
    SCOPED_TRACE(std::string(name));
    const card_code::CardCode& code = *card_code::find(name);
    const std::vector<std::string> chars = characters_of(code);
    std::vector<std::string> lines = {""};
    std::size_t columns = 0;
    for (const std::string& c : chars) {
      if (columns == 80) {
        lines.emplace_back();
        columns = 0;
      }
      lines.back() += c;
      ++columns;
    }
    // Every character at the last column, blanks at the end, an empty line.
    for (const std::string& c : chars) lines.push_back(std::string(79, '0') + c);
    lines.push_back("END   ");
    lines.push_back("");
    const std::string text = dir.write(std::string(name) + ".txt", joined(lines));
    const std::string deck = dir.path() + "/" + std::string(name) + ".deck";
    RunResult punched = deckpunch({"--hollerith=" + std::string(name), "-o", deck, text});
    ASSERT_EQ(punched.err, "");
    ASSERT_EQ(punched.status, 0);
    EXPECT_EQ(std::filesystem::file_size(deck), lines.size() * rf::kRecordBytes);
    RunResult printed = deckprint({"--hollerith=" + std::string(name), deck});
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, listed(lines));
  }
}

// The card's bytes as the format lays them out, checked by hand for a few
// punches: A is 12-1, & (029) and + (026f) are 12, a blank no punch.
TEST(DeckpunchHollerith, ColumnsAreTheCodesPunchesShiftedInLittleEndianWords) {
  const struct {
    std::string code;
    std::string line;
    std::vector<unsigned char> first_bytes;
  } cases[] = {
      {"029", "A& 9", {0x00, 0x90, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00}},
      {"026f", "+0", {0x00, 0x80, 0x00, 0x20}},
      {"026c", "\xc2\xa4", {0x20, 0x82}},  // the currency sign, 12-8-4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    RunResult r = deckpunch({"--hollerith=" + c.code}, with_input(c.line + "\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), rf::kRecordBytes);
    std::string expected(rf::kRecordBytes, '\0');
    std::copy(c.first_bytes.begin(), c.first_bytes.end(), expected.begin());
    EXPECT_TRUE(r.out == expected);
  }
}

TEST(DeckpunchHollerith, UpperExpandTabsAndRepeatWorkAsForImages) {
  TempDir dir;
  const std::string text = dir.write("t.txt", "c\tloop\r\n\tend\n");
  const std::string deck = dir.path() + "/t.deck";
  RunResult r = deckpunch(
      {"--hollerith=026f", "--upper", "--expand-tabs", "--repeat", "2", "-o", deck, text});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(deckprint({"--hollerith=026f", deck}).out,
            "C       LOOP\n        END\nC       LOOP\n        END\n");
}

// Refusals: the usage errors, and a line that cannot be punched named by
// its line and column, with nothing written.
TEST(DeckpunchHollerith, RefusesWhatItCannotPunchAndCreatesNothing) {
  TempDir dir;
  const std::string text = dir.write("ok.txt", "OK\n");
  const std::string cent = "\xc2\xa2";
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{"--hollerith=027", text},
       "",
       "option --hollerith: no such card code: '027' (029, 026f or 026c)"},
      {{"--hollerith=", text}, "", "option --hollerith: no such card code: '' (029, 026f or 026c)"},
      {{"--hollerith", "--packed", text}, "", "--packed: not with --hollerith"},
      {{"--fill-every-gap", "--hollerith", text}, "", "--fill-every-gap: not with --hollerith"},
      {{"--hollerith", "--noise", "5", text}, "", "--noise: not with --hollerith"},
      {{"--hollerith", "--first-seq", "1", text}, "", "--first-seq: not with --hollerith"},
      {{"--hollerith", "--clear-marker", "1", text}, "", "--clear-marker: not with --hollerith"},
      {{"--hollerith", "--break-checksum=1", text}, "", "--break-checksum: not with --hollerith"},
      {{"--hollerith", "--sequence", "1=2", text}, "", "--sequence: not with --hollerith"},
      {{"--hollerith", "--tail", "3", text}, "", "--tail: not with --hollerith"},
      {{"--hollerith", "--no-end-mark", text}, "", "--no-end-mark: not with --hollerith"},
      // Columns count characters: the cent sign's two bytes are one.
      {{"--hollerith"},
       "OK\n" + cent + std::string(79, 'X') + "\n" + cent + std::string(80, 'X') + "\n",
       "standard input: line 3: column 81: longer than 80 characters (81)"},
      {{"--hollerith"},
       std::string(50, 'A') + "\n" + std::string(130, 'X') + cent + "\n",
       "standard input: line 2: column 81: longer than 80 characters (131)"},
      {{"--hollerith"},
       std::string(40, 'X') + "\n" + std::string(100, '\xc2') + "\n",
       "standard input: line 2: column 81: longer than 80 characters (100)"},
      {{"--hollerith", "--expand-tabs"},
       "\t\t\t\t\t\t\t\t\t\tX\n",
       "standard input: line 1: column 81: longer than 80 characters once its tabs are expanded "
       "(81)"},
      {{"--hollerith"},
       "OK\n" + cent + cent + "~\n",
       "standard input: line 2: column 3: ~ is no character of 029"},
      {{"--hollerith=026f"},
       "X = 1\nA" + cent + "\n",
       "standard input: line 2: column 2: " + cent + " is no character of 026f"},
      {{"--hollerith=026c"},
       "ONE\nTWO\nTHREE and\n",
       "standard input: line 3: column 7: a is no character of 026c; --upper folds lower case"},
      {{"--hollerith"},
       "A\tB\n",
       "standard input: line 1: column 2: \\011 is no character of 029; --expand-tabs expands "
       "tabs"},
      {{"--hollerith"},
       "AB\r\r\n",
       "standard input: line 1: column 3: \\015 is no character of 029"},
      {{"--hollerith"},
       "\xe2\x82\xac\n",  // the euro sign: UTF-8, but no character of any code
       "standard input: line 1: column 1: \xe2\x82\xac is no character of 029"},
  };
  const std::string out = dir.path() + "/out.deck";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.input.substr(0, 20));
    expect_refused_to_file(out, c.args, c.input, c.err);
  }
  // A text refused at its end, past the first block read, writes nothing to
  // standard output either.
  std::string big;
  for (int i = 0; i < 30000; ++i) big += "HELLO, WORLD " + cent + "\n";
  RunResult r = deckpunch({"--hollerith"}, with_input(big + "~\n"));
  EXPECT_EQ(r.err, "deckpunch: standard input: line 30001: column 1: ~ is no character of 029\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Lines of blank to underscore are checked many at a time: a character
  // 029 lacks among them ([ \ ] ^) is found in its line and column, early
  // and late, at a line's start, in its middle and at its end.
  std::string cards;
  for (int i = 0; i < 30000; ++i) cards += "      X = A(I) + B_" + std::to_string(i % 10) + "\n";
  ASSERT_EQ(cards.size(), std::size_t{30000} * 21);
  const struct {
    std::size_t line;  // 1-based
    std::size_t column;
    char c;
  } lacking[] = {{1, 1, '['}, {2, 7, '\\'}, {17000, 20, ']'}, {30000, 3, '^'}};
  for (const auto& l : lacking) {
    SCOPED_TRACE(l.c);
    std::string lacks = cards;
    const std::size_t at = (l.line - 1) * 21 + l.column - 1;
    lacks[at] = l.c;
    const std::string expected = "deckpunch: standard input: line " + std::to_string(l.line) +
                                 ": column " + std::to_string(l.column) + ": " +
                                 std::string(1, l.c) + " is no character of 029\n";
    r = deckpunch({"--hollerith"}, with_input(lacks));
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
  // Punched many at a time, the cards are those of each line punched alone.
  const encoder::HollerithCoder coder(card_code::default_code());
  std::string expected;
  for (std::size_t at = 0; at < cards.size(); at += 21) {
    char record[160];
    ASSERT_EQ(coder.record(std::string_view(cards).substr(at, 20), record).fault,
              encoder::HollerithLine::Fault::kNone);
    expected.append(record, sizeof record);
  }
  r = deckpunch({"--hollerith"}, with_input(cards));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  // So are lines ended by a carriage return too.
  std::string crlf;
  for (std::size_t at = 0; at < cards.size(); at += 21) crlf += cards.substr(at, 20) + "\r\n";
  r = deckpunch({"--hollerith"}, with_input(crlf));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
}

}  // namespace

namespace {

// --format=LAYOUT writes the deck as deckconvert converts it, to standard
// output and to a file, read from a file or a pipe; a card the layout cannot
// hold is refused with nothing left behind.
TEST(DeckpunchFormat, WritesTheDeckAsDeckconvertConvertsIt) {
  TempDir dir;
  // Enough lines for several of the sink's batches (64 KiB).
  std::string text;
  for (int k = 0; k < 3000; ++k) text += "      N = N + " + std::to_string(k) + "\n";
  const std::string file = dir.write("lines.txt", text);
  const std::string cards = dir.write("cards.txt", "HELLO\nWORLD\n");
  const struct {
    std::vector<std::string> punch;  // the options of both runs
    std::string layout;
  } cases[] = {
      {{}, "cbn"},
      {{}, "text"},
      {{"--noise", "9"}, "cbn"},
      {{"--hollerith"}, "ebcdic"},
      {{"--hollerith=026f"}, "text"},
      {{"--hollerith"}, "cbn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout + " " + testing::PrintToString(c.punch));
    const bool hollerith = !c.punch.empty() && c.punch[0].starts_with("--hollerith");
    const std::string& source = hollerith ? cards : file;
    std::vector<std::string> plain = c.punch;
    plain.push_back(source);
    const RunResult deck = deckpunch(plain);
    ASSERT_EQ(deck.status, 0) << deck.err;
    const std::string bin = dir.write("plain.deck", deck.out);
    std::vector<std::string> convert = {"-f", "bin", "-t", c.layout};
    if (hollerith) convert.push_back(c.punch[0]);
    convert.push_back(bin);
    const RunResult expected = run_program(DECKCONVERT_PATH, convert);
    ASSERT_EQ(expected.status, 0) << expected.err;

    std::vector<std::string> args = c.punch;
    args.push_back("--format=" + c.layout);
    std::vector<std::string> to_stdout = args;
    to_stdout.push_back(source);
    const RunResult r = deckpunch(to_stdout);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected.out) << "standard output differs from deckconvert's";
    // From a pipe into a file.
    const std::string out = dir.path() + "/made." + c.layout;
    std::filesystem::remove(out);
    std::vector<std::string> to_file = args;
    to_file.insert(to_file.end(), {"-o", out});
    const RunResult f = deckpunch(to_file, with_input(read_file(source)));
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(read_file(out) == expected.out) << "the file differs from deckconvert's";
  }
  // Column-binary images have no EBCDIC code; a record cut short is no card.
  const std::string out = dir.path() + "/refused.ebcdic";
  expect_refused_to_file(out, {"--format=ebcdic", file}, "",
                         out + ": card 1 column 2: no EBCDIC code");
  expect_refused_to_file(out, {"--format=cbn", "--tail", "3", file}, "",
                         "--tail: only with --format=bin");
  expect_refused_to_file(out, {"--format=card", file}, "",
                         "option --format: no such layout: 'card' (bin, cbn, ebcdic, text or octal)");
}

}  // namespace

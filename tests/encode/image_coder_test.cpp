// The image coder against the plain reference encoder
// (support/reference_encoder.hpp), in both kernels: lines to codes, texts to
// codes line after line (and the scan that checks them), and deckpunch's
// whole deck, which the image coder and the record layout make together.
#include "encode/image_coder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "deckbuilder.hpp"
#include "deckpunch/punch.hpp"
#include "deckpunch/read_ahead.hpp"
#include "encoding_cases.hpp"
#include "iolayer/text_source.hpp"
#include "reference_encoder.hpp"
#include "temp_files.hpp"

namespace {

namespace ec = encoder;
namespace db = deckbuilder;
using encoding_cases::kernel_name;
using encoding_cases::kKernels;
using encoding_cases::Text;

constexpr ec::Blanks kModes[] = {ec::Blanks::kLongRunsAsFill, ec::Blanks::kEveryRunAsFill};

// Lines where groups are cut: runs of blanks and of text at and around the
// lengths that matter (1, 2 and 3 blanks; 63 and 64; the card's 80).
std::vector<std::string> edge_lines() {
  std::vector<std::string> lines = {"",     " ",    "  ",    "   ",  "A",
                                    "A B",  "A  B", "A   B", " A",   "  A",
                                    "   A", "A ",   "A  ",   "A   ", " A B  C   D    E"};
  for (const std::size_t blanks :
       std::initializer_list<std::size_t>{1, 2, 3, 61, 62, 63, 64, 65, 66, 77, 78, 79, 80}) {
    lines.push_back(std::string(blanks, ' '));
    if (blanks < 80) lines.push_back(std::string(blanks, ' ') + "X");
    if (blanks < 79) lines.push_back("Y" + std::string(blanks, ' ') + "X");
    if (blanks < 78) lines.push_back(std::string(blanks, ' ') + "X ");
  }
  for (const std::size_t text :
       std::initializer_list<std::size_t>{61, 62, 63, 64, 65, 78, 79, 80}) {
    lines.push_back(std::string(text, 'T'));
    for (const std::size_t gap : std::initializer_list<std::size_t>{1, 2, 3}) {
      if (text + gap < 80) lines.push_back(std::string(text, 'T') + std::string(gap, ' ') + "U");
      if (text + gap < 80) {
        lines.push_back(std::string(80 - text - gap, 'V') + std::string(gap, ' ') +
                        std::string(text, 'W'));
      }
    }
  }
  // A short gap astride the 63rd character, and runs cut at 63 by the fill.
  lines.push_back(std::string(62, 'A') + " B");
  lines.push_back(std::string(62, 'A') + "  B");
  lines.push_back(std::string(63, 'A') + " B");
  lines.push_back(std::string(64, ' ') + "A B");
  lines.push_back(std::string(65, ' ') + "AB  C");
  // Cards: a statement, blanks up to column 73 and a sequence field, so that
  // a group spans more than 63 positions while its fill and text fit.
  for (const std::size_t statement :
       std::initializer_list<std::size_t>{1, 7, 8, 9, 10, 16, 17, 40, 57, 58, 64, 69}) {
    lines.push_back(std::string(statement, 'S') + std::string(72 - statement, ' ') + "PROG0001");
    if (statement < 66) {
      lines.push_back("      " + std::string(statement, 'S') + std::string(66 - statement, ' ') +
                      "SEQ00001");
    }
  }
  // Counts of 5, which are blanks in the packed line, in front of a text.
  lines.push_back("     ABCDE");
  lines.push_back("     ABCDE     FGHIJ");
  lines.push_back("ABCDE     FGHIJ     KLMNO");
  lines.push_back("     A  DE     F H J");
  // Every character from blank to underscore.
  std::string all;
  for (char c = ' '; c <= '_'; ++c) all += c;
  lines.push_back(all);
  return lines;
}

// Random lines of runs of blanks and of other characters, up to 80 long.
std::vector<std::string> random_lines(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](unsigned n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line;
    const std::size_t length = below(81);
    const bool long_runs = below(8) == 0;
    while (line.size() < length) {
      const std::size_t blanks = long_runs ? below(70) : below(5);
      line.append(blanks, ' ');
      const std::size_t text = 1 + (long_runs ? below(70) : below(12));
      for (std::size_t k = 0; k < text; ++k) line += static_cast<char>('!' + below(63));
    }
    line.resize(length);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> test_lines() {
  std::vector<std::string> lines = edge_lines();
  for (const std::string& line : random_lines(4000, 19)) lines.push_back(line);
  return lines;
}

std::vector<unsigned char> as_codes(const std::vector<int>& codes) {
  return {codes.begin(), codes.end()};
}

TEST(ImageCoder, LinesAsTheReferenceEncodesThem) {
  const std::vector<std::string> lines = test_lines();
  for (ec::Kernel kernel : kKernels) {
    for (ec::Blanks mode : kModes) {
      SCOPED_TRACE(kernel_name(kernel) + (mode == ec::Blanks::kEveryRunAsFill ? " every run" : ""));
      const bool every = mode == ec::Blanks::kEveryRunAsFill;
      for (const std::string& line : lines) {
        std::vector<unsigned char> codes;
        ASSERT_TRUE(db::encode_image(line, codes, nullptr, mode, kernel)) << '"' << line << '"';
        ASSERT_EQ(codes, as_codes(reference::image_codes(line, every))) << '"' << line << '"';
        const std::string expected = reference::packed_line(line, every);
        std::string packed;
        std::string why;
        ASSERT_EQ(db::pack_line(line, &packed, &why, mode, kernel), expected.size() <= 80)
            << '"' << line << '"';
        if (expected.size() <= 80) {
          ASSERT_EQ(packed, expected) << '"' << line << '"';
        } else {
          ASSERT_EQ(why, "its packed form needs " + std::to_string(expected.size()) +
                             " characters, more than 80");
        }
        // A text of this line alone: the check, which only measures the
        // packed form, takes it as the encoder does; the encoder makes the
        // image of the packed line.
        const Text text(line + "\n");
        ASSERT_EQ(ec::fitting_lines(text.data(), text.size(), mode, true, kernel).lines,
                  expected.size() <= 80 ? 1u : 0u)
            << '"' << line << '"';
        std::vector<unsigned char> image(ec::kImageRoom);
        const ec::Encoded done = ec::encode_lines(text.data(), text.size(), mode, true,
                                                  image.data(), image.size(), kernel);
        ASSERT_EQ(done.lines, expected.size() <= 80 ? 1u : 0u) << '"' << line << '"';
        image.resize(done.codes);
        if (expected.size() <= 80) {
          std::vector<unsigned char> chars;
          for (int code : reference::image_codes(expected, every)) {
            chars.push_back(static_cast<unsigned char>(code + 32));
          }
          ASSERT_EQ(image, chars) << '"' << line << '"';
        }
      }
    }
  }
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to,
                   bool crlf) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += lines[i] + (crlf && i % 3 == 0 ? "\r\n" : "\n");
  return text;
}

// The reference's images of lines, as the core hands them over: characters.
std::string reference_images(const std::vector<std::string>& lines, std::size_t from,
                             std::size_t to, bool every, bool packed) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const std::string& line = lines[i];
    for (int code :
         reference::image_codes(packed ? reference::packed_line(line, every) : line, every)) {
      out += static_cast<char>(code + 32);
    }
  }
  return out;
}

// Encodes the whole text in the given room, as deckpunch does: a call, the
// codes taken away, the next call.
// With `classified`, through the text's classes made beforehand.
ec::Encoded encode_all(const Text& text, ec::Blanks mode, bool packed, ec::Kernel kernel,
                       std::size_t room, std::string* codes, bool classified = false) {
  ec::Encoded total;
  std::vector<unsigned char> out(room);
  ec::TextClasses classes(text.size());
  if (classified) classes.classify(text.data(), text.size(), kernel);
  for (;;) {
    const ec::Encoded done =
        classified ? ec::encode_lines(text.data(), classes, total.bytes, mode, packed, out.data(),
                                      room, kernel)
                   : ec::encode_lines(text.data() + total.bytes, text.size() - total.bytes, mode,
                                      packed, out.data(), room, kernel);
    codes->append(reinterpret_cast<const char*>(out.data()), done.codes);
    total.bytes += done.bytes;
    total.codes += done.codes;
    total.lines += done.lines;
    if (done.lines == 0) return total;
  }
}

TEST(ImageCoder, TextsLineAfterLineAsTheReferenceEncodesThem) {
  std::vector<std::string> all = edge_lines();
  for (const std::string& line : random_lines(3000, 7)) all.push_back(line);
  for (ec::Kernel kernel : kKernels) {
    for (ec::Blanks mode : kModes) {
      for (bool packed : {false, true}) {
        for (bool crlf : {false, true}) {
          SCOPED_TRACE(kernel_name(kernel) + (packed ? " packed" : "") + (crlf ? " crlf" : ""));
          const bool every = mode == ec::Blanks::kEveryRunAsFill;
          // With --packed, the lines whose packed form fits, and after them
          // one that does not, where the run stops.
          std::vector<std::string> lines;
          std::string too_long;
          for (const std::string& line : all) {
            if (packed && reference::packed_line(line, every).size() > 80) {
              too_long = line;
            } else {
              lines.push_back(line);
            }
          }
          const std::string whole =
              joined(lines, 0, lines.size(), crlf) + (packed ? too_long + "\n" : "");
          const Text text(whole);
          const std::size_t taken = joined(lines, 0, lines.size(), crlf).size();
          for (std::size_t room : {ec::kImageRoom, ec::kImageRoom + 500, std::size_t{1} << 20}) {
            for (bool classified : {false, true}) {
              std::string codes;
              const ec::Encoded done =
                  encode_all(text, mode, packed, kernel, room, &codes, classified);
              EXPECT_EQ(done.lines, lines.size());
              EXPECT_EQ(done.bytes, taken);
              EXPECT_EQ(done.codes, codes.size());
              EXPECT_TRUE(codes == reference_images(lines, 0, lines.size(), every, packed));
            }
          }
          const ec::Encoded counted =
              ec::encode_lines(text.data(), text.size(), mode, packed, nullptr, 0, kernel);
          EXPECT_EQ(counted.lines, lines.size());
          EXPECT_EQ(counted.codes, reference_images(lines, 0, lines.size(), every, packed).size());
          const ec::Encoded fitting =
              ec::fitting_lines(text.data(), text.size(), mode, packed, kernel);
          EXPECT_EQ(fitting.lines, lines.size());
          EXPECT_EQ(fitting.bytes, taken);
          std::uint64_t clean = 0;
          EXPECT_EQ(ec::clean_lines(text.data(), text.size(), &clean, kernel), whole.size());
          EXPECT_EQ(clean, lines.size() + (packed ? 1 : 0));
        }
      }
    }
  }
}

// Where the lines that can be stored as they stand end: before a line with
// a character outside blank to underscore, a line too long, and a last line
// without its line end; wherever it falls in the text.
TEST(ImageCoder, TextsStopBeforeALineThatCannotBeStoredAsItStands) {
  const std::vector<std::string> lines = random_lines(200, 3);
  const std::vector<std::string> stoppers = {
      "lower case", "TAB\tBED", "A\rB", std::string(81, 'X'),  std::string(80, 'X') + "\r\r",
      "\x80HIGH",   "DEL\x7f",  "`",    std::string(200, ' '), "NUL" + std::string(1, '\0')};
  std::mt19937 random(11);
  for (ec::Kernel kernel : kKernels) {
    for (const std::string& stopper : stoppers) {
      for (int trial = 0; trial < 20; ++trial) {
        const std::size_t at = random() % lines.size();
        SCOPED_TRACE(kernel_name(kernel) + " line " + std::to_string(at));
        const std::string before = joined(lines, 0, at, false);
        const Text text(before + stopper + "\n" + joined(lines, at, lines.size(), false));
        for (bool classified : {false, true}) {
          std::string codes;
          const ec::Encoded done = encode_all(text, ec::Blanks::kLongRunsAsFill, false, kernel,
                                              std::size_t{1} << 20, &codes, classified);
          EXPECT_EQ(done.lines, at);
          EXPECT_EQ(done.bytes, before.size());
        }
        std::uint64_t clean = 0;
        EXPECT_EQ(ec::clean_lines(text.data(), text.size(), &clean, kernel), before.size());
        EXPECT_EQ(clean, at);
      }
    }
    // A last line without its line end is left for the caller.
    const Text open(joined(lines, 0, 5, false) + "OPEN");
    std::string codes;
    EXPECT_EQ(encode_all(open, ec::Blanks::kLongRunsAsFill, false, kernel, 1 << 20, &codes).lines,
              5u);
    std::uint64_t clean = 0;
    EXPECT_EQ(ec::clean_lines(open.data(), open.size(), &clean, kernel),
              joined(lines, 0, 5, false).size());
  }
}

// deckpunch's whole deck, as the reference makes it of the same lines, for
// every option that shapes it, in both kernels, to a deck that stays
// (checked first) and to one that can be taken back (checked as written),
// from a text of several blocks of the reader's.
TEST(PunchedDeck, DecksAsTheReferenceMakesThem) {
  std::vector<std::string> lines = edge_lines();
  for (const std::string& line : random_lines(30000, 23)) lines.push_back(line);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i % 7 == 0 ? "\r\n" : "\n");
  TempDir dir;
  const std::string path = dir.write("text", text);
  struct Shape {
    bool packed, every, end_mark;
    std::int64_t repeat;
    int first_seq, tail;
    std::uint32_t noise;
  };
  const Shape shapes[] = {
      {false, false, true, 1, 1, 0, 0},    {false, true, true, 2, 250, 0, 9},
      {true, false, true, 1, 0, 17, 0},    {true, true, false, 3, 1, 0, 12345},
      {false, false, false, 1, 7, 159, 1},
  };
  for (ec::Kernel kernel : kKernels) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(kernel_name(kernel) + (shape.packed ? " packed" : "") +
                   (shape.every ? " every run" : "") + " repeat " + std::to_string(shape.repeat));
      deckpunch::Settings s;
      s.packed = shape.packed;
      s.blanks = shape.every ? ec::Blanks::kEveryRunAsFill : ec::Blanks::kLongRunsAsFill;
      s.end_mark = shape.end_mark;
      s.repeat = shape.repeat;
      s.first_seq = shape.first_seq;
      s.tail = shape.tail;
      s.noise = shape.noise;
      s.kernel = kernel;
      // --packed: the lines whose packed form fits.
      std::vector<std::string> stored;
      for (const std::string& line : lines) {
        if (!shape.packed || reference::packed_line(line, shape.every).size() <= 80) {
          stored.push_back(line);
        }
      }
      std::string stored_text;
      for (const std::string& line : stored) stored_text += line + "\n";
      const std::string file = shape.packed ? dir.write("stored", stored_text) : path;
      std::string decks[2];
      for (deckpunch::Output output : {deckpunch::Output::kKept, deckpunch::Output::kTakenBack}) {
        iolayer::TextSource source;
        ASSERT_TRUE(source.open(file, dir.path()));
        iolayer::Writer out(-1);
        std::string& deck = decks[output == deckpunch::Output::kKept ? 0 : 1];
        out.capture(&deck);
        const auto trouble = deckpunch::punch(s, source, {"text", "deck", "spool"}, out, output);
        out.capture(nullptr);
        ASSERT_FALSE(trouble.has_value()) << *trouble;
      }
      ASSERT_GT(text.size(), 3 * deckpunch::ReadAhead::kBlock);
      reference::DeckSettings settings;
      settings.packed = shape.packed;
      settings.every_run = shape.every;
      settings.repeat = shape.repeat;
      settings.first_seq = shape.first_seq;
      settings.noise = shape.noise;
      settings.end_mark = shape.end_mark;
      settings.tail = shape.tail;
      const std::string expected = reference::deck(stored, settings);
      EXPECT_TRUE(decks[0] == expected);
      EXPECT_TRUE(decks[1] == expected);
    }
  }
}

}  // namespace

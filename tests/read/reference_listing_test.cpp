// The reference listing itself, on expansions and images whose results are
// known by hand, so that a difference found against deckprint can be blamed
// on the right side.
#include "reference_listing.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "deck_views.hpp"
#include "deckbuilder.hpp"

namespace {

namespace db = deckbuilder;
using Codes = std::vector<unsigned char>;

// What a piece of the reference wrote, through a writer of its own.
class Captured {
 public:
  Captured() : out_(std::make_unique<iolayer::Writer>(-1)) { out_->capture(&text_); }
  iolayer::Writer& out() { return *out_; }
  std::string text() {
    out_->flush();
    return text_;
  }

 private:
  std::string text_;
  std::unique_ptr<iolayer::Writer> out_;
};

TEST(ReferenceListing, UnpackExpansions) {
  std::string tens;
  for (int i = 0; i < 8; ++i) tens += "*****     ";
  const struct {
    const char* name;
    std::string packed;
    std::size_t width;
    std::optional<char> insert;
    std::string line;
    std::string said;
  } cases[] = {
      {"hello", "C HELLO", 20, std::nullopt, "        HELLO       ", ""},
      {"hello with fill", "C HELLO", 20, '.', "........HELLO       ", ""},
      {"80 blanks", std::string(80, ' '), 80, std::nullopt, std::string(80, ' '), ""},
      {"80 blanks with fill", std::string(80, ' '), 80, '*', tens, ""},
      {"at signs", "@@", 20, '*', std::string(20, ' '), ""},
      {"fill overruns the output", "Z@", 10, '*', std::string(10, '*'), ""},
      {"text overruns the packed line", "@EAB", 6, std::nullopt, "AB    ", ""},
      {"no output, no look-up", "aa", 0, std::nullopt, "", ""},
      {"small a", "AaX", 20, std::nullopt, std::string(20, ' '),
       "<<< No count mapping for 101 in column 2 of input and column 7 of output.\n"
       "  A  a  X\n"
       " 41101 70\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured said;
    std::string line(c.width, '#');
    reference::unpack(c.packed, std::span<char>(line.data(), line.size()), c.insert, said.out());
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(said.text(), c.said);
  }
}

// The images of a stream until the end mark, each as FLAG and the positions
// it wrote (at most 80).
std::vector<std::pair<std::int64_t, std::string>> images(reference::ImageStream& stream,
                                                         std::optional<char> insert = {}) {
  std::vector<std::pair<std::int64_t, std::string>> found;
  std::array<char, reference::kImageLength> image;
  image.fill('#');
  for (;;) {
    std::int64_t flag = -1;
    stream.getimage(image, flag, insert);
    if (flag == 0) return found;
    found.emplace_back(
        flag,
        std::string(image.data(), static_cast<std::size_t>(std::min<std::int64_t>(flag, 80))));
  }
}

TEST(ReferenceListing, ImageStreamDecoding) {
  using Found = std::vector<std::pair<std::int64_t, std::string>>;
  // Record 1: an image of 63 + 63 + 21 significant codes (positions 1..154),
  // then an image whose fill count is the record's last code and whose
  // significant count is the first code of record 2.
  Codes crossing = {3};
  for (const unsigned char run : Codes{63, 63, 21}) {
    crossing.insert(crossing.end(), {0, run});
    crossing.insert(crossing.end(), run, 33);
  }
  crossing.insert(crossing.end(), {1, 2, 4, 34, 35, 36, 37, 0});
  Codes after_record_1(156, 1);  // nothing of record 1 is used from position 157
  after_record_1.insert(after_record_1.end(), {1, 0, 1, 33, 0});
  const struct {
    const char* name;
    Codes codes;
    std::int32_t col1;
    std::optional<char> insert;
    Found expect;
  } cases[] = {
      {"fill and significant codes", {1, 3, 2, 33, 34, 0}, 1, std::nullopt, {{5, "   AB"}}},
      {"fill character", {1, 3, 2, 33, 34, 0}, 1, '*', {{5, "***AB"}}},
      {"empty groups end the stream", {2, 0, 0, 0, 0, 1, 0, 1, 33, 0}, 1, std::nullopt, {}},
      {"a last group of fill only", {2, 0, 1, 33, 4, 0, 0}, 1, std::nullopt, {{5, "A    "}}},
      {"a long image is taken whole",
       {2, 50, 1, 33, 50, 1, 34, 1, 0, 1, 35, 0},
       1,
       std::nullopt,
       {{102, std::string(50, ' ') + "A" + std::string(29, ' ')}, {1, "C"}}},
      {"fields across a record end",
       crossing,
       1,
       std::nullopt,
       {{147, std::string(80, 'A')}, {6, "  BCDE"}}},
      {"start position 157", after_record_1, 157, std::nullopt, {{1, "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = db::deck_from_codes(c.codes);
    Captured said;
    reference::ImageStream stream(deck, false, false, said.out());
    stream.openimages(1, c.col1);
    EXPECT_EQ(images(stream, c.insert), c.expect);
    EXPECT_EQ(said.text(), "");
  }
}

TEST(ReferenceListing, StartRecordsAndStops) {
  Codes codes;
  for (int i = 0; i < 100; ++i) db::encode_image("LINE", codes);  // 7 codes each: 5 records
  codes.push_back(0);
  std::string deck = db::deck_from_codes(codes);
  {  // Out of sequence: reported, then accepted; a shorter image keeps the tail.
    Captured said;
    reference::ImageStream stream(deck, false, false, said.out());
    stream.openimages(2, 7 * 23 + 1 - 156);  // image 24 starts at position 6 of record 2
    const auto found = images(stream);
    EXPECT_EQ(found.size(), 100u - 23);
    EXPECT_EQ(found.front(), (std::pair<std::int64_t, std::string>{4, "LINE"}));
    EXPECT_EQ(said.text(), "Record 2 out of sequence.  Expected 1, got 2\n" + dump_of(deck, 2));
  }
  db::clear_marker(deck, 3);
  std::string in_sequence = deck;  // refused as a start record: not out of sequence
  db::set_sequence(in_sequence, 3, 1);
  {  // Accepted out of sequence after a failed marker check, and flagged so.
    const reference::Listing listing =
        reference::list(deck, {3, 4, false, false});  // an image starts at 4
    EXPECT_EQ(listing.outcome, reference::Listing::Outcome::kEndMark);
    EXPECT_TRUE(listing.start_damaged);
    EXPECT_TRUE(listing.out.starts_with("Record 3 is not column binary\n" + dump_of(deck, 3) +
                                        "Record 3 out of sequence.  Expected 1, got 3\n" +
                                        dump_of(deck, 3) + "LINE\n"));
    EXPECT_FALSE(reference::list(deck, {2, 1, false, false}).start_damaged);
  }
  const struct {
    const char* name;
    std::int32_t rec1;
    std::string deck;
    reference::Listing::Outcome outcome;
    std::int64_t record;
    int code;
  } cases[] = {
      {"damaged mid-stream", 1, deck, reference::Listing::Outcome::kDamagedRecord, 3, -1},
      {"damaged start record", 3, in_sequence, reference::Listing::Outcome::kDamagedRecord, 3, -1},
      {"past the end", 7, deck, reference::Listing::Outcome::kReadFailed, 7, iolayer::kPastEnd},
      {"short tail", 6, deck + "TAIL", reference::Listing::Outcome::kReadFailed, 6,
       iolayer::kShortTail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const reference::Listing listing = reference::list(c.deck, {c.rec1, 1, false, false});
    EXPECT_EQ(listing.outcome, c.outcome);
    EXPECT_EQ(listing.record, c.record);
    EXPECT_EQ(listing.code, c.code);
    if (c.outcome == reference::Listing::Outcome::kDamagedRecord) {
      EXPECT_TRUE(listing.out.ends_with("Record 3 is not column binary\n" + dump_of(c.deck, 3)));
    }
  }
}

}  // namespace

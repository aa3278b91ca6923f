// The boundary walk on decks made by the deck builder: how many images it
// counts, where it stands and why it stopped. The differential target
// (fuzz/differential_fuzz.cpp) holds it to the decoder and the reference
// stream image by image on any deck.
#include "read/image_walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deckbuilder.hpp"

namespace {

namespace db = deckbuilder;
using Codes = std::vector<unsigned char>;
using image_walk::End;

constexpr std::int64_t kCodes = 156;

Codes images_of(const std::vector<std::string>& lines) {
  Codes codes;
  for (const std::string& line : lines) db::encode_image(line, codes);
  return codes;
}

struct Deck {
  explicit Deck(const Codes& codes) : bytes(db::deck_from_codes(codes)) {}
  const unsigned char* records() const {
    return reinterpret_cast<const unsigned char*>(bytes.data());
  }
  std::int64_t count() const { return static_cast<std::int64_t>(bytes.size() / 160); }
  std::string bytes;
};

TEST(ImageWalk, CountsImagesAndStopsWhereTheStreamDoes) {
  // A cut image: 126 blank positions, listed as one line of 80.
  const Codes cut = {2, 63, 0, 63, 0};
  // Image starts: "AB" takes 5 codes (1 group: 0 fill, 2 codes), "   " 3.
  const Codes four = images_of({"AB", "   ", "XY", "Z"});
  const std::int64_t four_codes = static_cast<std::int64_t>(four.size());
  Codes with_end = four;
  with_end.push_back(0);
  Codes empty_groups = four;
  empty_groups.insert(empty_groups.end(), {2, 0, 0, 0, 0, 1, 0, 1, 33});
  Codes cut_then_end = cut;
  cut_then_end.push_back(0);
  const struct {
    const char* name;
    Codes codes;
    std::int64_t records;  // records handed to the walk (0: all)
    std::int64_t at;
    std::int64_t most;
    End end;
    std::int64_t images;
    std::int64_t stands;  // where it stands after
    std::int64_t after;   // kNoImage: the code after the image of no positions
  } cases[] = {
      {"end mark", with_end, 0, 0, 100, End::kNoImage, 4, four_codes, four_codes + 1},
      {"end mark from the second image", with_end, 0, 5, 100, End::kNoImage, 3, four_codes,
       four_codes + 1},
      {"an image of empty groups ends it", empty_groups, 0, 0, 100, End::kNoImage, 4, four_codes,
       four_codes + 5},
      {"a cut image is one", cut_then_end, 0, 0, 100, End::kNoImage, 1, 5, 6},
      {"most", with_end, 0, 0, 2, End::kMost, 2, 8, 0},
      {"none asked", with_end, 0, 0, 0, End::kMost, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Deck deck(c.codes);
    image_walk::Walker walker;
    const image_walk::Walked w =
        walker.walk(deck.records(), c.records != 0 ? c.records : deck.count(), c.at, c.most);
    EXPECT_EQ(w.end, c.end);
    EXPECT_EQ(w.images, c.images);
    EXPECT_EQ(w.at, c.stands);
    if (c.end == End::kNoImage) {
      EXPECT_EQ(w.after, c.after);
    }
  }
}

// An image that ends with the last code handed in is walked; the next one
// needs codes past them. Swept over every length of the last image's text.
TEST(ImageWalk, NeedsCodesOnlyPastTheRecordsGiven) {
  for (int text = 1; text <= 63; ++text) {
    SCOPED_TRACE(text);
    // A first image of 3 + r codes, then blank images of 3 codes (one group
    // of fill 1), up to the last image, which ends exactly with the second
    // record's last code.
    const std::int64_t last = 2 * kCodes - (3 + text);
    const auto r = static_cast<unsigned char>(last % 3);
    Codes codes = {1, 1, r};
    codes.insert(codes.end(), r, 33);
    while (static_cast<std::int64_t>(codes.size()) < last) codes.insert(codes.end(), {1, 1, 0});
    const auto start_of_last = static_cast<std::int64_t>(codes.size());
    codes.push_back(1);
    codes.push_back(0);
    codes.push_back(static_cast<unsigned char>(text));
    codes.insert(codes.end(), static_cast<std::size_t>(text), 33);
    ASSERT_EQ(static_cast<std::int64_t>(codes.size()), 2 * kCodes);
    codes.push_back(0);  // the end mark, in a third record the walk is not given
    const Deck deck(codes);
    image_walk::Walker walker;
    // The last image ends with record 2: walked, then codes past record 2.
    image_walk::Walked w = walker.walk(deck.records(), 2, start_of_last, 10);
    EXPECT_EQ(w.end, End::kNeed);
    EXPECT_EQ(w.images, 1);
    EXPECT_EQ(w.at, 2 * kCodes);
    // Handed record 2 less its last code's record: the last image waits.
    w = walker.walk(deck.records(), 1, start_of_last, 10);
    EXPECT_EQ(w.end, End::kNeed);
    EXPECT_EQ(w.images, 0);
    EXPECT_EQ(w.at, start_of_last);
    // With record 3, the end mark.
    w = walker.walk(deck.records(), 3, start_of_last, 10);
    EXPECT_EQ(w.end, End::kNoImage);
    EXPECT_EQ(w.images, 1);
  }
}

// Images far longer than a record, across many more records than the
// walker's window holds: every one counted, the window sliding under them.
TEST(ImageWalk, LongImagesAcrossManyRecords) {
  Codes codes;
  constexpr int kImages = 40;
  for (int i = 0; i < kImages; ++i) {
    codes.push_back(63);  // 63 groups of no fill and 63 codes: 4096 codes an image
    for (int g = 0; g < 63; ++g) {
      codes.push_back(0);
      codes.push_back(63);
      codes.insert(codes.end(), 63, static_cast<unsigned char>(1 + (i + g) % 60));
    }
  }
  const auto end = static_cast<std::int64_t>(codes.size());
  codes.push_back(0);
  const Deck deck(codes);
  ASSERT_GT(deck.count(), 1000);
  image_walk::Walker walker;
  const image_walk::Walked w = walker.walk(deck.records(), deck.count(), 0, 1000);
  EXPECT_EQ(w.end, End::kNoImage);
  EXPECT_EQ(w.images, kImages);
  EXPECT_EQ(w.at, end);
  EXPECT_EQ(w.after, end + 1);
}

}  // namespace

// The image stream decoder, in-process, on decks made by the deck builder.
#include <gtest/gtest.h>

#include "deckbuilder.hpp"
#include "read/GetImage_m.hpp"
#include "read/readcb.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;
using Codes = std::vector<unsigned char>;

// Decodes images until the end mark (or `limit` images); each entry is the
// FLAG and the first FLAG characters written.
struct Decoded {
  std::vector<std::string> images;
  bool end_mark = false;
  readcb_m::Stop stop;  // what ended the decoding early
};

class ImageTest : public testing::Test {
 protected:
  std::string deck_file(const Codes& codes) {
    return dir_.write("deck", db::deck_from_codes(codes));
  }
  Decoded decode(int limit = 100, std::optional<char> insert = std::nullopt) {
    Decoded d;
    for (int i = 0; i < limit; ++i) {
      std::int32_t flag = -1;
      d.stop = images_.getimage(image_, flag, insert);
      if (d.stop) break;
      if (flag == 0) {
        d.end_mark = true;
        break;
      }
      d.images.emplace_back(image_, static_cast<std::size_t>(flag));
    }
    return d;
  }
  std::string output() {
    writer_.flush();
    return out_;
  }

  TempDir dir_;
  std::string out_;
  iolayer::Writer writer_{&out_};
  iolayer::RecordFile file_;
  readcb_m::WrittenReport report_{writer_};
  readcb_m::Reader reader_{file_, report_};
  getimage_m::ImageStream images_{reader_};
  char image_[80];
};

Codes image_codes(const std::vector<std::string>& lines) {
  Codes codes;
  for (const std::string& line : lines) db::encode_image(line, codes);
  codes.push_back(0);
  return codes;
}

TEST_F(ImageTest, GroupsOfFillAndSignificantCodes) {
  const struct {
    const char* name;
    Codes codes;
    std::vector<std::string> images;
  } cases[] = {
      {"end mark first", {0, 1, 3, 2, 33, 34}, {}},
      {"fill then text", {1, 3, 2, 33, 34, 0}, {"   AB"}},
      {"trailing fill counts", {2, 0, 1, 16, 4, 0, 0}, {"0    "}},
      {"two images", {1, 0, 1, 63, 1, 1, 1, 0, 0}, {"_", "  "}},
      {"all groups empty reads as the end", {3, 0, 0, 0, 0, 0, 0, 1, 0, 1, 33, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(images_.openimages(deck_file(c.codes)));
    Decoded d = decode();
    EXPECT_TRUE(d.end_mark);
    EXPECT_EQ(d.images, c.images);
    EXPECT_FALSE(images_.closeimages());
  }
  EXPECT_EQ(output(), "");
}

TEST_F(ImageTest, FillCharacterAndUntouchedTail) {
  EXPECT_FALSE(images_.openimages(deck_file({1, 3, 2, 33, 34, 1, 1, 1, 35, 0})));
  std::fill_n(image_, 80, '.');
  Decoded d = decode(1, '*');
  EXPECT_EQ(d.images, std::vector<std::string>{"***AB"});
  d = decode(1);
  EXPECT_EQ(d.images, std::vector<std::string>{" C"});
  EXPECT_EQ(std::string(image_, 6), " C*AB.");  // positions past FLAG keep their text
  std::int32_t flag = -1;
  EXPECT_FALSE(images_.getimage(image_, flag));
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(std::string(image_, 6), " C*AB.");  // the end mark writes nothing
}

TEST_F(ImageTest, FieldsCrossRecordEndsSeamlessly) {
  // Pad so that a fill count is the last code of record 1 and its
  // significant count the first code of record 2.
  Codes codes;
  for (int i = 0; i < 37; ++i) db::encode_image("X", codes);  // 4 codes each
  db::encode_image("   ", codes);                             // 3 codes
  ASSERT_EQ(codes.size(), 151u);
  // Codes 152..156, then record 2: fill count 2 ends record 1.
  codes.insert(codes.end(), {2, 0, 1, 33, 2, 3, 33, 34, 35});
  codes.insert(codes.end(), {2, 63, 0, 63, 0});  // 126 blanks: cut at 80
  codes.push_back(0);
  EXPECT_FALSE(images_.openimages(deck_file(codes)));
  reader_.DUMP = false;
  Decoded d = decode();
  ASSERT_TRUE(d.end_mark);
  ASSERT_EQ(d.images.size(), 37u + 3);
  EXPECT_EQ(d.images[36], "X");
  EXPECT_EQ(d.images[37], "   ");
  EXPECT_EQ(d.images[38], "A  ABC");
  EXPECT_EQ(d.images[39], std::string(80, ' '));
}

TEST_F(ImageTest, LongImagesAreCutButTheStreamStaysAligned) {
  Codes codes = {2, 0, 63};
  for (int i = 0; i < 63; ++i) codes.push_back(static_cast<unsigned char>(33 + i % 26));
  codes.insert(codes.end(), {40, 0});           // fill 40, then no text: 103 positions
  codes.insert(codes.end(), {1, 0, 1, 16, 0});  // the next image: "0"
  EXPECT_FALSE(images_.openimages(deck_file(codes)));
  std::int32_t flag = 0;
  EXPECT_FALSE(images_.getimage(image_, flag));
  EXPECT_EQ(flag, 80);
  EXPECT_EQ(images_.cut_length(), 103);
  EXPECT_EQ(std::string(image_ + 60, 20), "IJK" + std::string(17, ' '));
  Decoded d = decode();
  EXPECT_EQ(d.images, std::vector<std::string>{"0"});
  EXPECT_EQ(images_.cut_length(), 0);
  EXPECT_TRUE(d.end_mark);
}

TEST_F(ImageTest, EveryStartPositionOfAStartRecord) {
  // Every code of record 2 is an end mark, so the stream ends at once from
  // any position within it; record 3 begins with the image "H".
  Codes codes(156, 9);  // record 1: never read when starting at record 2
  Codes record2(156, 0);
  codes.insert(codes.end(), record2.begin(), record2.end());
  codes.insert(codes.end(), {1, 0, 1, 40});  // record 3: the image "H"
  codes.push_back(0);
  std::string path = deck_file(codes);
  for (std::int32_t col = 1; col <= 157; ++col) {
    SCOPED_TRACE(col);
    out_.clear();
    EXPECT_FALSE(images_.openimages(path, nullptr, 2, col));
    const std::string said = output();
    EXPECT_TRUE(said.starts_with("Record 2 out of sequence.  Expected 1, got 2\n 3402 0000"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 6);  // the message, then the dump
    Decoded d = decode();
    // From any code of record 2 the first code read is 0, the end mark;
    // past the last one the stream begins with record 3.
    EXPECT_EQ(d.images, col <= 156 ? std::vector<std::string>{} : std::vector<std::string>{"H"});
    EXPECT_FALSE(images_.closeimages());
  }
}

TEST_F(ImageTest, StartPositionWithinRecordOne) {
  std::string path = deck_file(image_codes({"AB", "CD", "EF"}));  // 5 codes each
  const struct {
    std::optional<std::int32_t> rec1, col1;
    std::vector<std::string> images;
  } cases[] = {
      {std::nullopt, std::nullopt, {"AB", "CD", "EF"}},
      {1, std::nullopt, {"AB", "CD", "EF"}},
      {1, 6, {"CD", "EF"}},
      {std::nullopt, 11, {"EF"}},  // a position alone counts in record 1
      {1, 0, {"AB", "CD", "EF"}},  // below 1 counts as 1
      {1, -100000, {"AB", "CD", "EF"}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(images_.openimages(path, nullptr, c.rec1, c.col1));
    Decoded d = decode();
    EXPECT_EQ(d.images, c.images);
    EXPECT_TRUE(d.end_mark);
    EXPECT_FALSE(images_.closeimages());
  }
  EXPECT_EQ(output(), "");
}

TEST_F(ImageTest, RefusedStartRecords) {
  Codes codes = image_codes({"A"});
  codes.resize(156 * 3, 0);
  std::string deck = db::deck_from_codes(codes);
  db::clear_marker(deck, 1);
  db::break_checksum(deck, 2);
  db::set_sequence(deck, 2, 2);
  std::string path = dir_.write("deck", deck);

  std::int32_t status = 0;
  EXPECT_FALSE(images_.openimages(path, &status, 1));
  EXPECT_EQ(status, -1);
  {
    const readcb_m::Stop stop = images_.openimages(path, nullptr, 1);
    EXPECT_EQ(stop.kind, readcb_m::Stop::Kind::kDamagedRecord);
    EXPECT_EQ(stop.record, 1);
  }
  // Record 2 fails its checksum and is out of sequence: -3, accepted.
  EXPECT_FALSE(images_.openimages(path, &status, 2));
  EXPECT_EQ(status, 0);
  {
    const readcb_m::Stop stop = images_.openimages(path, nullptr, 9);
    EXPECT_EQ(stop.kind, readcb_m::Stop::Kind::kReadFailed);
    EXPECT_EQ(stop.record, 9);
    EXPECT_EQ(stop.code, iolayer::kPastEnd);
  }
  EXPECT_FALSE(images_.openimages(path, &status, 9));
  EXPECT_EQ(status, iolayer::kPastEnd);
  EXPECT_FALSE(images_.openimages(dir_.path() + "/none", &status, 1));
  EXPECT_EQ(status, iolayer::kNotOpen);  // the open failed, then the read
  EXPECT_FALSE(images_.openimages(dir_.path() + "/none", &status));
  EXPECT_EQ(status, ENOENT);
}

TEST_F(ImageTest, NextCodeRestartsTheStreamWhereItStands) {
  // Images of every length from 1 to 80 and a cut one, so that images begin
  // at every kind of place: inside a record, at its first code, right after
  // its last (where the listing starts: past the end of record 1, whose
  // codes would be no images).
  Codes codes(156, 9);
  for (int i = 0; i < 39; ++i) db::encode_image("X", codes);  // 4 codes each: record 2 whole
  for (int n = 1; n <= 80; ++n) {
    std::string line;
    for (int k = 0; k < n; ++k) line += static_cast<char>(k % 7 == 3 ? ' ' : 'A' + (n + k) % 26);
    db::encode_image(line, codes);
  }
  codes.insert(codes.end(), {2, 63, 0, 63, 0});  // 126 blanks: cut at 80
  db::encode_image("LAST", codes);
  codes.push_back(0);
  const std::string path = dir_.write("deck", db::deck_from_codes(codes));

  // The whole run: where the stream stands before each image, and the images.
  EXPECT_FALSE(images_.openimages(path, nullptr, 1, 157));
  std::vector<getimage_m::Position> at;
  std::vector<std::string> images;
  for (;;) {
    at.push_back(images_.next_code());
    std::int32_t flag = 0;
    EXPECT_FALSE(images_.getimage(image_, flag));
    if (flag == 0) break;
    images.emplace_back(image_, static_cast<std::size_t>(flag));
  }
  EXPECT_FALSE(images_.closeimages());
  ASSERT_EQ(images.size(), 39u + 82);
  EXPECT_EQ(at.front().record, 1);
  EXPECT_EQ(at.front().code, 157);
  EXPECT_TRUE(std::any_of(at.begin(), at.end(), [](auto p) { return p.code == 1; }));

  // From each of those places a new stream decodes the rest, and the record
  // it starts from is the only one it shows out of sequence.
  for (std::size_t k = 0; k < at.size(); ++k) {
    SCOPED_TRACE(k);
    out_.clear();
    EXPECT_FALSE(images_.openimages(path, nullptr, at[k].record, at[k].code));
    const std::string said = output();
    EXPECT_EQ(said.find("Record"), at[k].record == 1 ? std::string::npos : 0);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), at[k].record == 1 ? 0 : 6);
    Decoded d = decode(200);
    EXPECT_TRUE(d.end_mark);
    EXPECT_EQ(d.images,
              std::vector<std::string>(images.begin() + static_cast<long>(k), images.end()));
    EXPECT_EQ(output(), said);
    EXPECT_FALSE(images_.closeimages());
  }
}

TEST_F(ImageTest, DamagedOrMissingRecordsMidStreamStopTheRun) {
  Codes codes;
  for (int i = 0; i < 111; ++i) db::encode_image("LINE", codes);  // 7 codes each
  db::encode_image("   ", codes);                                 // 3 codes
  ASSERT_EQ(codes.size(), 5u * 156);  // five full records and no end mark
  std::string deck = db::deck_from_codes(codes);
  std::string path = dir_.write("deck", deck);
  EXPECT_FALSE(images_.openimages(path));
  {
    const readcb_m::Stop stop = decode(1000).stop;
    EXPECT_EQ(stop.kind, readcb_m::Stop::Kind::kReadFailed);
    EXPECT_EQ(stop.record, 6);
  }
  EXPECT_FALSE(images_.closeimages());
  db::set_sequence(deck, 3, 9);
  path = dir_.write("deck", deck);
  EXPECT_FALSE(images_.openimages(path));
  {
    const readcb_m::Stop stop = decode(1000).stop;
    EXPECT_EQ(stop.kind, readcb_m::Stop::Kind::kDamagedRecord);
    EXPECT_EQ(stop.record, 3);
  }
}

}  // namespace

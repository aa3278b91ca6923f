// The sparse image generator of the benchmarks: every image it makes must be
// listed whole, or the benchmark would time a listing that ends early (an
// image without positions reads as the end mark) or cuts images.
#include "sparse_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deckbuilder.hpp"
#include "read/GetImage_m.hpp"
#include "temp_files.hpp"

namespace {

// One image walked from its codes: the line it stands for and its groups.
struct Walked {
  std::string line;
  int groups = 0;
  int empty_groups = 0;
  int longest_fill = 0;
};

// Walks the image at codes[at], advancing at; fails the test on a count or
// code out of range.
Walked walk(const std::vector<unsigned char>& codes, std::size_t& at) {
  Walked w;
  w.groups = codes.at(at++);
  EXPECT_GE(w.groups, 1);
  EXPECT_LE(w.groups, 63);
  for (int g = 0; g < w.groups; ++g) {
    int fill = codes.at(at++);
    int sig = codes.at(at++);
    EXPECT_LE(fill, 63);
    EXPECT_LE(sig, 63);
    if (fill == 0 && sig == 0) ++w.empty_groups;
    w.longest_fill = std::max(w.longest_fill, fill);
    w.line.append(static_cast<std::size_t>(fill), ' ');
    for (int k = 0; k < sig; ++k) {
      unsigned char code = codes.at(at++);
      EXPECT_LE(code, 63);
      w.line.push_back(static_cast<char>(code + 32));
    }
  }
  return w;
}

TEST(SparseImages, EveryImageIsListedWholeAndTheShapeIsSparse) {
  for (std::uint32_t seed : {20261215u, 1u, 4000000000u}) {
    SCOPED_TRACE(seed);
    sparse_images::Maker maker(seed);
    std::vector<unsigned char> codes;
    for (int i = 0; i < 20000; ++i) maker.next(codes);
    std::vector<std::string> lines;
    int empty_groups = 0;
    int long_fills = 0;
    int column_80 = 0;
    for (std::size_t at = 0; at < codes.size();) {
      Walked w = walk(codes, at);
      ASSERT_GE(w.line.size(), 1u) << "image " << lines.size() + 1 << " would end the listing";
      ASSERT_LE(w.line.size(), 80u) << "image " << lines.size() + 1 << " would be cut";
      empty_groups += w.empty_groups;
      if (w.longest_fill == 63) ++long_fills;
      if (w.line.size() == 80 && w.line.back() != ' ') ++column_80;
      lines.push_back(w.line);
    }
    ASSERT_EQ(lines.size(), 20000u);
    // The shape the deck is for: several empty groups an image, many fills
    // of 63, marks in column 80.
    EXPECT_GT(empty_groups, 3 * 20000);
    EXPECT_GT(long_fills, 20000 / 4);
    EXPECT_GT(column_80, 20000 / 10);

    // The decoder lists the deck of them image for image.
    codes.push_back(0);
    TempDir dir;
    std::string path = dir.write("sparse.deck", deckbuilder::deck_from_codes(codes));
    std::string said;
    iolayer::Writer out(&said);
    iolayer::RecordFile file;
    readcb_m::WrittenReport report(out);
    readcb_m::Reader reader(file, report);
    getimage_m::ImageStream images(reader);
    ASSERT_FALSE(images.openimages(path, nullptr, 1, 1));
    char image[80];
    std::int32_t flag = 0;
    std::size_t n = 0;
    for (;;) {
      ASSERT_FALSE(images.getimage(image, flag));
      if (flag == 0) break;
      ASSERT_LT(n, lines.size());
      ASSERT_EQ(std::string(image, static_cast<std::size_t>(flag)), lines[n]) << "image " << n + 1;
      ++n;
    }
    EXPECT_EQ(n, lines.size());
    EXPECT_FALSE(images.closeimages());
    out.flush();
    EXPECT_EQ(said, "");
  }
}

TEST(SparseImages, ASeedAlwaysGivesTheSameImages) {
  std::vector<unsigned char> a;
  std::vector<unsigned char> b;
  std::vector<unsigned char> c;
  sparse_images::Maker first(7);
  sparse_images::Maker second(7);
  sparse_images::Maker other(8);
  for (int i = 0; i < 1000; ++i) {
    first.next(a);
    second.next(b);
    other.next(c);
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

}  // namespace

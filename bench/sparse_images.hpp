// Card images of the sparse shape, for the benchmarks: images with many empty
// groups (fill count 0, significant count 0) and long fills, as encoders that
// write groups one field at a time leave them. Text encoders never make such
// groups, so this generator writes the image codes itself; bench/make_sparse
// turns them into a deck and the decoder micro-benchmark uses them in memory.
//
// Every image it makes is one the listing shows whole: 1 to 63 groups, every
// count 0 to 63, 1 to 80 positions. (An image whose groups hold no position
// at all would read as the end mark and end the listing early.) The images
// come from a fixed pseudo-random sequence, so a seed always gives the same
// images. (Each draw is its own statement: the order in which a call's
// arguments are evaluated is unspecified, and it would change the images.)
#ifndef DECK_BENCH_SPARSE_IMAGES_HPP
#define DECK_BENCH_SPARSE_IMAGES_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sparse_images {

class Maker {
 public:
  explicit Maker(std::uint32_t seed = 20261215) : seed_(seed % 2147483647 == 0 ? 1 : seed) {}

  // Appends the codes of the next image to codes: the group count, then per
  // group the fill count, the significant count and the significant codes.
  void next(std::vector<unsigned char>& codes) {
    groups_.clear();
    count_ = 0;
    switch (rnd(8)) {
      case 0:  // short words with empty groups before each
        for (int w = 2 + rnd(4); w > 0; --w) {
          empties(rnd(4));
          int fill = count_ == 0 ? 0 : 1 + rnd(3);
          group(fill, word(1 + rnd(8)));
        }
        break;
      case 1:  // one mark in column 80: 79 fill positions in two groups
        group(63, "");
        empties(rnd(4));
        group(16, rnd(2) ? "*" : "X");
        break;
      case 2: {  // a long fill, then a short text that ends by column 80
        group(63, "");
        empties(rnd(3));
        int fill = rnd(8);
        group(fill, word(1 + rnd(17 - fill)));
        break;
      }
      case 3:  // a blank card: fill only, in full or in part
        group(63, "");
        if (rnd(2)) group(17, "");
        empties(rnd(3));
        break;
      case 4:  // a sequence field alone in columns 73 to 80
        empties(rnd(3));
        group(63, "");
        group(9, "SEQ" + digits(5));
        break;
      case 5: {  // a label, empty groups, and a word far to the right
        std::string label = word(1 + rnd(6));
        group(0, label);
        empties(2 + rnd(8));
        group(40 + rnd(20), "END");
        break;
      }
      case 6: {  // many empty groups around one character in any column
        empties(10 + rnd(40));
        int fill = rnd(80);
        if (fill > 63) {  // a count holds at most 63
          group(63, "");
          fill -= 63;
        }
        group(fill, "+");
        empties(rnd(5));
        break;
      }
      default:  // single characters one blank apart: "A B C D ..."
        for (int n = 10 + rnd(30); n > 0; --n) group(count_ == 0 ? 0 : 1, word(1));
        break;
    }
    codes.push_back(static_cast<unsigned char>(count_));
    codes.insert(codes.end(), groups_.begin(), groups_.end());
  }

 private:
  // Park-Miller: 16807 * seed stays below 2^46, exact in 64 bits.
  int rnd(int n) {
    seed_ = static_cast<std::uint32_t>(std::uint64_t{seed_} * 16807 % 2147483647);
    return static_cast<int>(seed_ % static_cast<std::uint32_t>(n));
  }
  std::string word(int length) {
    std::string w;
    for (int i = 0; i < length; ++i) w.push_back(static_cast<char>('A' + rnd(26)));
    return w;
  }
  std::string digits(int length) {
    std::string d;
    for (int i = 0; i < length; ++i) d.push_back(static_cast<char>('0' + rnd(10)));
    return d;
  }
  void group(int fill, std::string_view text) {
    groups_.push_back(static_cast<unsigned char>(fill));
    groups_.push_back(static_cast<unsigned char>(text.size()));
    for (char c : text) groups_.push_back(static_cast<unsigned char>(c - ' '));
    ++count_;
  }
  void empties(int n) {
    for (; n > 0; --n) group(0, "");
  }

  std::uint32_t seed_;
  int count_ = 0;
  std::vector<unsigned char> groups_;
};

}  // namespace sparse_images

#endif  // DECK_BENCH_SPARSE_IMAGES_HPP

// Counting the bytes of a set: every path the machine has against a plain
// count, over sets of every shape and buffers of every short length at
// every alignment (the shuffles take 32 bytes a step, the rest one by one).
#include "cardfile/byte_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(ByteSet, EveryPathCountsAsAPlainLoop) {
  std::mt19937 random(11);
  std::vector<unsigned char> bytes(9000);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  struct Set {
    const char* what;
    std::array<bool, 256> member;
  };
  std::vector<Set> sets(6);
  sets[0].what = "empty";
  sets[1].what = "every byte";
  sets[1].member.fill(true);
  sets[2].what = "0x00, 0x7F, 0x80, 0xFF";
  for (const unsigned b : {0x00U, 0x7FU, 0x80U, 0xFFU}) sets[2].member[b] = true;
  sets[3].what = "the high half 8 to 15";
  for (unsigned b = 0x80; b < 256; ++b) sets[3].member[b] = true;
  sets[4].what = "every low half 5";
  for (unsigned b = 5; b < 256; b += 16) sets[4].member[b] = true;
  sets[5].what = "random";
  for (auto&& m : sets[5].member) m = (random() & 1U) != 0;
  for (const Set& set : sets) {
    SCOPED_TRACE(set.what);
    const byte_set::ByteSet byte_set(set.member);
    for (const byte_set::Path path : {byte_set::Path::kPortable, byte_set::Path::kAvx2}) {
      if (!byte_set::available(path)) continue;
      SCOPED_TRACE(path == byte_set::Path::kAvx2 ? "avx2" : "portable");
      for (std::size_t start = 0; start < 33; ++start) {
        for (const std::size_t n :
             {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33},
              std::size_t{95}, std::size_t{255 * 32 + 7}}) {
          std::uint64_t plain = 0;
          for (std::size_t i = start; i < start + n; ++i) plain += set.member[bytes[i]] ? 1U : 0U;
          ASSERT_EQ(byte_set.count(bytes.data() + start, n, path), plain)
              << "from " << start << ", " << n << " bytes";
        }
      }
    }
  }
}

}  // namespace

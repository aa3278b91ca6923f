// Whole cbn cards by AVX2 against cbn.hpp's 64-bit words: the same records,
// cards and soundness for cards of every column value, cards with one bit
// flipped anywhere, and random bytes.
#include "cardfile/cbn_avx2.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "cardfile/cbn.hpp"
#include "format/deck_format.hpp"

namespace {

namespace df = deck_format;
using Card = std::array<unsigned char, cbn::kCardBytes>;

#if DECK_CARD_SHUFFLES

void expect_read_alike(const Card& card) {
  Card plain{};
  Card vector{};
  const bool sound = cbn::card_sound(card.data());
  if (sound) cbn::put_record(plain.data(), card.data());
  ASSERT_EQ(cbn::avx2::record_if_sound(vector.data(), card.data()), sound);
  if (sound) {
    EXPECT_EQ(vector, plain);
  }
}

TEST(CbnAvx2, CardsAndRecordsAsThePortableWords) {
  if (!card_code::simd::has_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
  // Every column value, at every column in turn (the others step through
  // values too), written and read back.
  for (std::uint32_t v = 0; v < 4096; ++v) {
    SCOPED_TRACE(v);
    std::array<unsigned char, df::kRecordBytes> record{};
    for (int k = 1; k <= df::kColumns; ++k) {
      df::put_column(record.data(), k,
                     static_cast<std::int32_t>((v + 37U * static_cast<unsigned>(k)) & 07777U));
    }
    Card plain{};
    Card vector{};
    cbn::put_card(plain.data(), record.data());
    cbn::avx2::put_card(vector.data(), record.data());
    ASSERT_EQ(vector, plain);
    expect_read_alike(plain);
  }
}

TEST(CbnAvx2, DamageIsFoundAsByThePortableWords) {
  if (!card_code::simd::has_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
  std::array<unsigned char, df::kRecordBytes> record{};
  for (int k = 1; k <= df::kColumns; ++k) df::put_column(record.data(), k, 0101 * k);
  Card sound{};
  cbn::put_card(sound.data(), record.data());
  // Every bit of every byte flipped: a parity error, or a mark out of place.
  for (std::size_t b = 0; b < sound.size(); ++b) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(b) + " bit " + std::to_string(bit));
      Card damaged = sound;
      damaged[b] = static_cast<unsigned char>(damaged[b] ^ (1U << bit));
      ASSERT_FALSE(cbn::card_sound(damaged.data()));
      expect_read_alike(damaged);
    }
  }
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    Card card{};
    for (auto& byte : card) byte = static_cast<unsigned char>(random());
    expect_read_alike(card);
  }
}

#endif

}  // namespace

// Whole cbn cards by AVX2 (and by GFNI where the machine has it) against
// cbn.hpp's 64-bit words: the same records, cards and soundness for cards
// of every column value, cards with one bit flipped anywhere, random bytes
// and runs of cards.
#include "cardfile/cbn_avx2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
  if (!cbn::avx2::has_gfni()) return;
  Card affine{};
  ASSERT_EQ(cbn::avx2::sound_cards_gfni(card.data(), 1, affine.data()), sound ? 1U : 0U);
  if (sound) {
    EXPECT_EQ(affine, plain);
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

// Many cards a call: the run stops at the first card that is not sound,
// wherever it stands, with the records of the sound ones before it; and
// cards made many at a time are the cards made one at a time.
TEST(CbnAvx2, RunsOfCardsAsThePortableWords) {
  if (!card_code::simd::has_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
  constexpr std::size_t kCards = 9;
  std::vector<unsigned char> records(kCards * df::kRecordBytes);
  for (std::size_t i = 0; i < records.size() / 2; ++i) {
    df::put_column(records.data() + i / df::kColumns * df::kRecordBytes,
                   static_cast<int>(i % df::kColumns) + 1,
                   static_cast<std::int32_t>(i * 0x7B % 4096));
  }
  std::vector<unsigned char> plain(records.size());
  std::vector<unsigned char> vector(records.size());
  cbn::put_cards(plain.data(), records.data(), kCards);
  cbn::avx2::put_cards(vector.data(), records.data(), kCards);
  ASSERT_EQ(vector, plain);
  for (std::size_t at = 0; at <= kCards; ++at) {
    SCOPED_TRACE("card " + std::to_string(at + 1) + " not sound");
    std::vector<unsigned char> cards = plain;
    if (at < kCards) cards[at * cbn::kCardBytes + 2 * (at * 9 % 80) + 1] ^= 0x10;
    std::vector<unsigned char> read(records.size(), 0);
    EXPECT_EQ(cbn::sound_cards(cards.data(), kCards, nullptr), at);
    EXPECT_EQ(cbn::avx2::sound_cards(cards.data(), kCards, nullptr), at);
    ASSERT_EQ(cbn::avx2::sound_cards(cards.data(), kCards, read.data()), at);
    EXPECT_TRUE(std::equal(read.begin(),
                           read.begin() + static_cast<std::ptrdiff_t>(at * df::kRecordBytes),
                           records.begin()));
    if (!cbn::avx2::has_gfni()) continue;
    std::vector<unsigned char> affine(records.size(), 0);
    EXPECT_EQ(cbn::avx2::sound_cards_gfni(cards.data(), kCards, nullptr), at);
    ASSERT_EQ(cbn::avx2::sound_cards_gfni(cards.data(), kCards, affine.data()), at);
    EXPECT_TRUE(std::equal(affine.begin(),
                           affine.begin() + static_cast<std::ptrdiff_t>(at * df::kRecordBytes),
                           records.begin()));
  }
}

#endif

}  // namespace

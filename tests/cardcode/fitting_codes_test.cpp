// Which codes a card is made of: every path the machine has against a plain
// check of each column, on cards of every column value, cards with one odd
// column at each place, and random cards.
#include "cardcode/fitting_codes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format/deck_format.hpp"

namespace {

namespace df = deck_format;

void set_column(std::vector<unsigned char>& deck, std::size_t card, int k, std::uint32_t value) {
  const std::size_t at = card * df::kRecordBytes + 2 * static_cast<std::size_t>(k - 1);
  const std::uint32_t word = value << df::kLowBits;
  deck[at] = static_cast<unsigned char>(word & 0xFF);
  deck[at + 1] = static_cast<unsigned char>(word >> 8);
}

// Per card, as the codes define their characters.
fitting_codes::Counts plain_count(const std::vector<unsigned char>& deck) {
  fitting_codes::Counts counts{};
  for (std::size_t r = 0; r < deck.size() / df::kRecordBytes; ++r) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      const card_code::CardCode& code = *card_code::find(card_code::kNames[c]);
      bool all = true;
      for (int k = 1; k <= df::kColumns; ++k) {
        all = all && code.decode(df::column(deck.data() + r * df::kRecordBytes, k)).is_character();
      }
      counts[c] += all ? 1 : 0;
    }
  }
  return counts;
}

void expect_every_path_counts_plainly(const std::vector<unsigned char>& deck) {
  const fitting_codes::CodeFit fit;
  const fitting_codes::Counts plain = plain_count(deck);
  const auto n = static_cast<std::int64_t>(deck.size() / df::kRecordBytes);
  for (const fitting_codes::Path path :
       {fitting_codes::Path::kPortable, fitting_codes::Path::kAvx2}) {
    if (!fitting_codes::available(path)) continue;
    SCOPED_TRACE(path == fitting_codes::Path::kAvx2 ? "avx2" : "portable");
    // Also a card at a time: the counts are added to, not set.
    fitting_codes::Counts whole{};
    fitting_codes::Counts one_by_one{};
    fit.count(deck.data(), n, &whole, path);
    for (std::int64_t r = 0; r < n; ++r) {
      fit.count(deck.data() + r * df::kRecordBytes, 1, &one_by_one, path);
    }
    EXPECT_EQ(whole, plain);
    EXPECT_EQ(one_by_one, plain);
  }
}

TEST(CodeFit, CardsOfEveryColumnValue) {
  // Card v has every column v, and its low 4 bits set on odd cards (they
  // never count).
  std::vector<unsigned char> deck(std::size_t{card_code::kValues} * df::kRecordBytes);
  for (std::uint32_t v = 0; v < card_code::kValues; ++v) {
    for (int k = 1; k <= df::kColumns; ++k) set_column(deck, v, k, v);
    if (v % 2 == 1) deck[v * df::kRecordBytes + 2] |= 0x0F;
  }
  expect_every_path_counts_plainly(deck);
}

TEST(CodeFit, OneOddColumnAtEachPlace) {
  // Letters everywhere but one column, in turn at each place: a value of no
  // code, one outside the shapes of any character (three zones), and
  // characters of some codes only.
  const card_code::CardCode& c029 = card_code::default_code();
  const std::int32_t letter = c029.encode(U'A');
  std::vector<std::uint32_t> odd = {07777, 07000, 00003, 00202};
  for (std::int32_t v = 0; v < card_code::kValues; ++v) {
    int in = 0;
    for (const auto& name : card_code::kNames)
      in += card_code::find(name)->decode(v).is_character();
    if (in == 1 || in == 2) odd.push_back(static_cast<std::uint32_t>(v));
  }
  ASSERT_GT(odd.size(), 4U);  // the codes differ
  std::vector<unsigned char> deck;
  for (const std::uint32_t value : odd) {
    for (int place = 1; place <= df::kColumns; ++place) {
      const std::size_t card = deck.size() / df::kRecordBytes;
      deck.resize(deck.size() + df::kRecordBytes);
      for (int k = 1; k <= df::kColumns; ++k) {
        set_column(deck, card, k, k == place ? value : static_cast<std::uint32_t>(letter));
      }
    }
  }
  expect_every_path_counts_plainly(deck);
}

TEST(CodeFit, RandomCardsOfCharacters) {
  // Columns drawn from the characters of one code, with now and then a
  // value of any kind.
  std::mt19937 random(24);
  std::vector<std::vector<std::uint32_t>> characters(card_code::kNames.size());
  for (std::size_t c = 0; c < characters.size(); ++c) {
    for (std::int32_t v = 0; v < card_code::kValues; ++v) {
      if (card_code::find(card_code::kNames[c])->decode(v).is_character()) {
        characters[c].push_back(static_cast<std::uint32_t>(v));
      }
    }
  }
  constexpr std::size_t kCards = 3000;
  std::vector<unsigned char> deck(kCards * df::kRecordBytes);
  for (std::size_t r = 0; r < kCards; ++r) {
    const auto& pool = characters[r % characters.size()];
    for (int k = 1; k <= df::kColumns; ++k) {
      const bool any = random() % 400 == 0;
      set_column(deck, r, k, any ? random() % card_code::kValues : pool[random() % pool.size()]);
    }
  }
  expect_every_path_counts_plainly(deck);
}

}  // namespace

// The stage between reading and writing: sorted as a stable sort of the
// fields by their collation sorts them, over decks that cross the blocks
// the cards are held in; renumbered at once or after the sort; and the
// cards it refuses, named as they were read.
#include "cardfile/card_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "format/deck_format.hpp"
#include "reference_cards.hpp"

namespace {

namespace df = deck_format;
using card_order::CardOrder;

// Keeps every card handed on, and when it was.
class Kept final : public card_order::Sink {
 public:
  bool put(const unsigned char* records, std::int64_t count, std::int64_t first) override {
    EXPECT_EQ(first, cards() + 1);
    EXPECT_LE(count, CardOrder::kPiece);
    bytes.append(reinterpret_cast<const char*>(records),
                 static_cast<std::size_t>(count) * df::kRecordBytes);
    ++pieces;
    return true;
  }
  std::int64_t cards() const { return static_cast<std::int64_t>(bytes.size()) / df::kRecordBytes; }
  std::string bytes;
  int pieces = 0;
};

// Hands the deck to the stage in batches of random sizes, then finishes.
bool run(CardOrder& order, const std::string& deck, card_order::Sink& sink, std::mt19937& random) {
  const auto* p = reinterpret_cast<const unsigned char*>(deck.data());
  const std::int64_t cards = static_cast<std::int64_t>(deck.size()) / df::kRecordBytes;
  for (std::int64_t n = 0; n < cards;) {
    const std::int64_t count =
        std::min<std::int64_t>(cards - n, 1 + static_cast<std::int64_t>(random() % 3000));
    if (!order.take(p + n * df::kRecordBytes, count, sink)) return false;
    n += count;
  }
  return order.finish(sink);
}

std::string record(const std::string& deck, std::size_t i) {
  return deck.substr(i * df::kRecordBytes, df::kRecordBytes);
}

TEST(CardOrder, SortsAsAStableSortByTheCollation) {
  std::mt19937 random(11);
  for (const std::string& name : reference::kCardCodes) {
    const card_code::CardCode& code = *card_code::find(name);
    const encoder::Collation collation(code);
    const auto characters = reference::card_characters(name);
    // 40000 cards: more than two blocks of those held.
    for (const int cards : {1, 2, 40000}) {
      SCOPED_TRACE(name + ", " + std::to_string(cards) + " cards");
      encoder::Field field;
      field.from = 1 + static_cast<int>(random() % 70);
      field.to = field.from + static_cast<int>(random() % 6);
      // Few characters a column, so that many fields are equal; one column
      // alike on every card; now and then a column that is no character.
      std::vector<std::int32_t> alphabet;
      for (int i = 0; i < 5; ++i) {
        alphabet.push_back(
            reference::punches_value(characters[random() % characters.size()].first));
      }
      std::string deck;
      for (int i = 0; i < cards; ++i) {
        std::vector<std::int32_t> values(df::kColumns, 0);
        for (int k = field.from; k <= field.to; ++k) {
          values[static_cast<std::size_t>(k - 1)] = k == field.from + 1 ? alphabet[0]
                                                    : random() % 50 == 0
                                                        ? 06000
                                                        : alphabet[random() % alphabet.size()];
        }
        // The card's place in the deck, outside the field, tells equal
        // fields apart.
        const int id = field.from > 40 ? 2 : 75;
        values[static_cast<std::size_t>(id - 1)] = i & 0xFFF;
        values[static_cast<std::size_t>(id)] = i >> 12;
        deck += reference::record_of_values(values);
      }
      std::vector<std::size_t> expected(static_cast<std::size_t>(cards));
      std::iota(expected.begin(), expected.end(), 0U);
      const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data());
      std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        for (int k = field.from; k <= field.to; ++k) {
          const int ra = collation.rank(df::column(bytes + a * df::kRecordBytes, k));
          const int rb = collation.rank(df::column(bytes + b * df::kRecordBytes, k));
          if (ra != rb) return ra < rb;
        }
        return false;
      });
      card_order::Plan plan;
      plan.sort = field;
      CardOrder order(plan, code);
      Kept kept;
      ASSERT_TRUE(run(order, deck, kept, random));
      ASSERT_EQ(kept.cards(), cards);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(record(kept.bytes, i), record(deck, expected[i])) << "card " << i + 1;
      }
    }
  }
}

TEST(CardOrder, RenumbersAtOnceOrAfterTheSort) {
  std::mt19937 random(3);
  const std::string deck = reference::hollerith_deck(
      "029", {std::string(72, ' ') + "PAY00300", std::string(72, ' ') + "PAY00100",
              std::string(72, ' ') + "PAY00200"});
  const auto numbered = [](const std::string& bytes) {
    std::string fields;
    for (std::size_t i = 0; i < bytes.size() / df::kRecordBytes; ++i) {
      fields += reference::read_card("029", record(bytes, i)).line.substr(72) + " ";
    }
    return fields;
  };
  card_order::Plan plan;
  plan.renumber = encoder::Renumbering{};
  {
    CardOrder order(plan, card_code::default_code());
    Kept kept;
    // Renumbering alone hands each card on as it is taken.
    ASSERT_TRUE(order.take(reinterpret_cast<const unsigned char*>(deck.data()), 3, kept));
    EXPECT_EQ(kept.cards(), 3);
    ASSERT_TRUE(order.finish(kept));
    EXPECT_EQ(numbered(kept.bytes), "PAY00010 PAY00020 PAY00030 ");
  }
  plan.sort = encoder::Field{};
  CardOrder order(plan, card_code::default_code());
  Kept kept;
  ASSERT_TRUE(run(order, deck, kept, random));
  EXPECT_EQ(numbered(kept.bytes), "PAY00010 PAY00020 PAY00030 ");
  // The cards in their sorted order: the second card read is first.
  EXPECT_EQ(reference::read_card("029", record(kept.bytes, 0)).line,
            reference::read_card("029", record(deck, 1)).line.substr(0, 72) + "PAY00010");
}

TEST(CardOrder, RefusedCardsAreNamedAsTheyWereRead) {
  std::mt19937 random(5);
  std::vector<std::int32_t> binary(df::kColumns, 0);
  binary[0] = 03401;
  const std::string hollerith = reference::hollerith_deck("029", {"A", "B"});
  const std::string with_binary = hollerith + reference::record_of_values(binary) + hollerith;
  std::vector<std::string> lines;
  for (const char* field : {"9000", "1000", "9500", "2000"}) {
    lines.push_back(std::string(76, 'X') + field);
  }
  const std::string numbers = reference::hollerith_deck("029", lines);
  const struct {
    const char* what;
    std::string deck;
    bool sort;
    const char* renumber;
    std::int64_t card;
    int column;
    const char* reason;
  } cases[] = {
      {"a column-binary card to sort", with_binary, true, nullptr, 3, 1,
       "column binary (--sort sorts Hollerith cards)"},
      // 1000, 2000, 9000, 9500 once sorted: 10000 is the fourth card's,
      // the third read.
      {"a number too long for the sorted card", numbers, true, "77-80,7000,1000", 3, 77,
       "columns 77-80 cannot hold 10000"},
      {"a number too long, in the order read", numbers, false, "77-80,7000,1000", 4, 77,
       "columns 77-80 cannot hold 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    card_order::Plan plan;
    if (c.sort) plan.sort = encoder::Field{77, 80};
    if (c.renumber != nullptr) {
      encoder::Renumbering r;
      std::string error;
      ASSERT_TRUE(encoder::parse_renumbering(c.renumber, &r, &error)) << error;
      plan.renumber = r;
    }
    CardOrder order(plan, card_code::default_code());
    Kept kept;
    EXPECT_FALSE(run(order, c.deck, kept, random));
    EXPECT_EQ(order.refusal().card, c.card);
    EXPECT_EQ(order.refusal().column, c.column);
    EXPECT_EQ(order.refusal().reason, c.reason);
  }
}

}  // namespace

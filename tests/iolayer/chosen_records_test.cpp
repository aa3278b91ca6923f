// Chosen records of a deck in memory served as a deck of their own.
#include "iolayer/chosen_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kRecordBytes = 160;

// A deck of `count` records, record n's bytes all n % 251.
std::vector<unsigned char> deck_of(int count) {
  std::vector<unsigned char> deck;
  for (int n = 1; n <= count; ++n)
    deck.insert(deck.end(), kRecordBytes, static_cast<unsigned char>(n % 251));
  return deck;
}

TEST(ChosenRecords, ServesTheChosenRecordsInTheirOrderAndEndsAfterThem) {
  const std::vector<unsigned char> deck = deck_of(5000);
  iolayer::RecordPieces pieces;
  pieces.supply({deck.data(), 1, 5000, true, 0});
  // More than a chunk of them, with repeats and a jump back, so that the
  // chunk is gathered again from the middle of the choice.
  std::vector<std::int64_t> numbers = {3, 1, 3, 5000};
  for (std::int64_t n = 2; n <= 5000; ++n) numbers.push_back(n);
  iolayer::ChosenRecords chosen(pieces, numbers);
  ASSERT_EQ(chosen.open("chosen"), 0);
  for (const std::int64_t k : {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4},
                               std::int64_t{2100}, std::int64_t{5}, std::int64_t{5003}}) {
    SCOPED_TRACE(k);
    const unsigned char* record = nullptr;
    ASSERT_EQ(chosen.read(k, &record), 0);
    const std::int64_t n = numbers[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(record[0], n % 251);
    EXPECT_EQ(record[kRecordBytes - 1], n % 251);
    // The records after it in hand are the next chosen ones.
    std::int64_t count = 0;
    const unsigned char* in_hand = chosen.peek(k, &count);
    ASSERT_NE(in_hand, nullptr);
    ASSERT_GE(count, 1);
    EXPECT_LE(count, iolayer::ChosenRecords::kChunkRecords);
    const std::int64_t last = k + count - 1;
    EXPECT_EQ(in_hand[(count - 1) * kRecordBytes],
              numbers[static_cast<std::size_t>(last - 1)] % 251);
  }
  const unsigned char* record = nullptr;
  EXPECT_EQ(chosen.read(static_cast<std::int64_t>(numbers.size()) + 1, &record), iolayer::kPastEnd);
  EXPECT_EQ(chosen.read(0, &record), iolayer::kBadRecord);
  EXPECT_EQ(chosen.close(), 0);
  EXPECT_EQ(chosen.read(1, &record), iolayer::kNotOpen);
}

TEST(ChosenRecords, AChosenRecordThatCannotBeReadFailsItsOwnRead) {
  const std::vector<unsigned char> deck = deck_of(10);
  iolayer::RecordPieces pieces;
  pieces.supply({deck.data(), 1, 10, true, 0});
  const std::vector<std::int64_t> numbers = {9, 10, 11, 2};
  iolayer::ChosenRecords chosen(pieces, numbers);
  ASSERT_EQ(chosen.open("chosen"), 0);
  const unsigned char* record = nullptr;
  ASSERT_EQ(chosen.read(1, &record), 0);
  std::int64_t count = 0;
  ASSERT_NE(chosen.peek(1, &count), nullptr);
  EXPECT_EQ(count, 2);  // the chunk stops before record 11
  EXPECT_EQ(chosen.read(3, &record), iolayer::kPastEnd);
  ASSERT_EQ(chosen.read(4, &record), 0);
  EXPECT_EQ(record[0], 2);
}

}  // namespace

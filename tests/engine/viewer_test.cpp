// deckview's engine natively, over a host that holds the files in memory:
// a damaged cbn file read in pieces and read again from a later record
// (its damage counted once), and a deck compared with a text file of other
// cards, each of whose cards the engine draws from its own slice.
#include "viewer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "deck_views.hpp"
#include "format/deck_format.hpp"
#include "reference_cards.hpp"

namespace {

namespace df = deck_format;
using card_layout::Layout;

// The files by slot, as the worker holds the user's Files.
class MemoryHost final : public deckview::Host {
 public:
  std::string files[3];
  std::int32_t read_bytes(deckview::FileSlot slot, std::int64_t offset, unsigned char* at,
                          std::int32_t length) override {
    const std::string& f = files[slot];
    const auto from = static_cast<std::size_t>(
        std::min<std::int64_t>(offset, static_cast<std::int64_t>(f.size())));
    const std::size_t n = std::min(static_cast<std::size_t>(length), f.size() - from);
    std::memcpy(at, f.data() + from, n);
    return static_cast<std::int32_t>(n);
  }
  void write_bytes(const char* at, std::int32_t length) override {
    out.append(at, static_cast<std::size_t>(length));
  }
  std::string out;
};

std::string cards(int n, const std::string& word) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(word + " " + std::to_string(i + 1));
  std::string deck = reference::hollerith_deck("029", lines);
  for (std::size_t at = 0; at < deck.size(); at += 2) deck[at] = static_cast<char>(deck[at] & 0xF0);
  return deck;
}

// The read from record `from` on, in pieces of `piece` bytes, until the
// engine is done or the file ends.
void read_from(deckview::Viewer& v, const std::string& file, std::int32_t from, std::size_t piece) {
  for (auto at = static_cast<std::size_t>(v.read_from(from)); at < file.size();) {
    const std::size_t n = std::min(piece, file.size() - at);
    std::memcpy(v.feed_room(static_cast<std::int32_t>(n)), file.data() + at, n);
    at += n;
    if (v.feed(static_cast<std::int32_t>(n))) break;
  }
}

// A column-binary deck of n records: the marker bits, then values of every kind.
std::string column_binary(int n) {
  std::string deck(static_cast<std::size_t>(n) * df::kRecordBytes, '\0');
  for (int i = 0; i < n; ++i) {
    auto* r = reinterpret_cast<unsigned char*>(deck.data()) + i * df::kRecordBytes;
    df::put_column(r, 1, df::CBMASK | (i & 0377));
    for (int k = 2; k <= df::kColumns; ++k) df::put_column(r, k, (i * 80 + k) * 37 % 4096);
  }
  return deck;
}

// Read again from a record before the damage, as new listing options have
// the listing pass read a deck again.
TEST(Viewer, ACardFileReadAgainCountsItsDamageOnce) {
  MemoryHost host;
  std::string& file = host.files[deckview::kDeckFile];
  file = in_layout("cbn", column_binary(3000));
  file[2499 * 160 + 9] = static_cast<char>(file[2499 * 160 + 9] ^ 0x01);  // card 2500, column 5
  deckview::Viewer v(host, static_cast<double>(file.size()), nullptr, Layout::kCbn);
  v.list_begin(1, 1, false);
  read_from(v, file, 1, 10000);
  const deckview::Converted first = v.card_state();
  EXPECT_EQ(first.done, 1);
  EXPECT_EQ(first.cards, 3000);
  EXPECT_EQ(first.parity_columns, 1);
  EXPECT_EQ(first.parity_record, 2500);
  v.list_begin(2000, 1, false);
  read_from(v, file, 2000, 777);
  const deckview::Converted again = v.card_state();
  EXPECT_EQ(again.parity_columns, 1);
  EXPECT_EQ(again.parity_record, 2500);
  EXPECT_EQ(again.parity_column, 5);
}

TEST(Viewer, TheOtherDecksCardsComeFromTheirOwnSlices) {
  const std::string deck = cards(2500, "CARD");
  std::string other = deck;
  other.erase(9 * 160, 160);                        // card 10 removed
  other.replace(2000 * 160, 160, cards(1, "NEW"));  // a card changed
  MemoryHost host;
  host.files[deckview::kDeckFile] = deck;
  host.files[deckview::kOtherFile] = in_layout("text", other);
  deckview::Viewer v(host, static_cast<double>(deck.size()), &card_code::default_code());
  v.list_begin(1, 1, false);
  read_from(v, deck, 1, 1 << 16);
  EXPECT_EQ(v.compare(static_cast<std::int64_t>(host.files[deckview::kOtherFile].size()),
                      Layout::kText, card_code::default_code(), "deck", "other.txt"),
            1);
  const deckview::ChangeCounts counts = v.changes().counts();
  EXPECT_EQ(counts.removed, 1);
  EXPECT_EQ(counts.changed, 1);
  // Every card of the other deck, from the last back to the first.
  const auto n = static_cast<std::int64_t>(other.size() / df::kRecordBytes);
  for (std::int64_t k = n; k >= 1; --k) {
    const unsigned char* record = nullptr;
    ASSERT_EQ(v.other_card(k, &record), 0) << k;
    ASSERT_EQ(std::memcmp(record, other.data() + (k - 1) * df::kRecordBytes, df::kRecordBytes), 0)
        << "card " << k;
  }
  const unsigned char* record = nullptr;
  EXPECT_NE(v.other_card(n + 1, &record), 0);
  // Save comparison reads the other file in its layout too.
  EXPECT_EQ(v.export_compare(&card_code::default_code(), "deck", "other.txt"), 1);
  EXPECT_NE(host.out.find("NEW 1"), std::string::npos) << host.out.substr(0, 400);
}

}  // namespace

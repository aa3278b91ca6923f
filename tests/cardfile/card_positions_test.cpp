#include "cardfile/card_positions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/layout_source.hpp"
#include "format/deck_format.hpp"
#include "iolayer/record_file.hpp"

namespace {

using card_layout::Layout;
using card_positions::CardPositions;
constexpr std::int64_t kEvery = CardPositions::kEvery;

// A text file of `cards` lines of varying length (0 to 12 characters),
// the last without its line end (not empty when `cards` % 13 is not 0).
std::string text_file(std::int64_t cards) {
  std::string file;
  for (std::int64_t n = 1; n <= cards; ++n) {
    file.append(
        std::to_string(n * 7919 % 1000000000000).substr(0, static_cast<std::size_t>(n % 13)));
    if (n < cards) file.push_back('\n');
  }
  return file;
}

// Decodes `bytes` from card `first` on, as a window does: the records.
std::vector<unsigned char> decode(const std::string& bytes, std::int64_t first, bool file_end) {
  card_layout::Decoder decoder(Layout::kText, card_code::default_code());
  decoder.begin_after(first - 1);
  std::vector<unsigned char> out(bytes.size() * deck_format::kRecordBytes +
                                 deck_format::kRecordBytes);
  std::int64_t made = 0;
  decoder.decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data(),
                 static_cast<std::int64_t>(bytes.size()) + 1, &made);
  if (file_end) made += decoder.finish(out.data() + made * deck_format::kRecordBytes);
  out.resize(static_cast<std::size_t>(made) * deck_format::kRecordBytes);
  return out;
}

// The positions seen as a read makes them, in pieces of `piece` bytes,
// decoded up to each multiple of kEvery cards as the viewer decodes them.
CardPositions read_text(const std::string& file, std::size_t piece) {
  CardPositions positions(Layout::kText, static_cast<std::int64_t>(file.size()));
  card_layout::Decoder decoder(Layout::kText, card_code::default_code());
  std::vector<unsigned char> out(static_cast<std::size_t>(kEvery) * deck_format::kRecordBytes);
  for (std::size_t at = 0; at < file.size(); at += piece) {
    const std::size_t n = std::min(piece, file.size() - at);
    for (std::size_t taken = 0; taken < n;) {
      std::int64_t made = 0;
      taken += decoder.decode(reinterpret_cast<const unsigned char*>(file.data()) + at + taken,
                              n - taken, out.data(), kEvery - decoder.cards() % kEvery, &made);
      if (decoder.pending() == 0) {
        positions.seen(decoder.cards(), static_cast<std::int64_t>(at + taken));
      }
    }
  }
  decoder.finish(out.data());
  positions.seen(decoder.cards(), static_cast<std::int64_t>(file.size()));
  return positions;
}

// Every window of text cards, decoded from its slice of `file` alone, is
// the cards a whole read makes (`whole`): around each noted boundary, at
// the start and at the end.
void expect_slices_decode(const std::string& file, const std::vector<unsigned char>& whole,
                          const CardPositions& positions) {
  const auto cards = static_cast<std::int64_t>(whole.size() / deck_format::kRecordBytes);
  for (const auto& [first, last] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1},
                                                          {1, cards},
                                                          {kEvery, kEvery + 1},
                                                          {kEvery + 1, kEvery + 1},
                                                          {2 * kEvery - 3, 2 * kEvery + 3},
                                                          {cards - 1, cards},
                                                          {cards, cards},
                                                          {3 * kEvery, cards}}) {
    SCOPED_TRACE(testing::Message() << first << ".." << last);
    const card_positions::Slice s = positions.slice(first, last);
    EXPECT_LE(s.first, first);
    EXPECT_GT(s.first + kEvery, first);
    const std::string bytes =
        file.substr(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.bytes));
    const bool at_end = s.offset + s.bytes == static_cast<std::int64_t>(file.size());
    const std::vector<unsigned char> got = decode(bytes, s.first, at_end);
    const auto from = static_cast<std::size_t>(first - s.first) * deck_format::kRecordBytes;
    const auto length = static_cast<std::size_t>(last - first + 1) * deck_format::kRecordBytes;
    ASSERT_GE(got.size(), from + length);
    EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(from),
                           got.begin() + static_cast<std::ptrdiff_t>(from + length),
                           whole.begin() + (first - 1) * deck_format::kRecordBytes));
  }
  // A read restarted for a card starts at the boundary at or before it.
  EXPECT_EQ(positions.start_for(2 * kEvery + 5).first, 2 * kEvery + 1);
}

// Whatever the pieces of the read that noted the positions.
TEST(CardPositions, TextSlicesDecodeTheCardsAskedFor) {
  const std::int64_t cards = 3 * kEvery + 101;  // its last line not empty
  const std::string file = text_file(cards);
  const std::vector<unsigned char> whole = decode(file, 1, true);
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(cards) * deck_format::kRecordBytes);
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{37}, std::size_t{4096}, file.size()}) {
    SCOPED_TRACE(piece);
    expect_slices_decode(file, whole, read_text(file, piece));
  }
}

// A layout source notes the positions of the read it makes, from a byte
// source in records (the file's last bytes a part of one), and a second
// read of it notes nothing new.
TEST(CardPositions, ALayoutSourceNotesTheBoundariesOfItsRead) {
  const std::int64_t cards = 3 * kEvery + 101;
  const std::string file = text_file(cards);
  const std::vector<unsigned char> whole = decode(file, 1, true);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const auto records = static_cast<std::int64_t>(file.size()) / deck_format::kRecordBytes;
  iolayer::RecordPieces pieces;
  pieces.supply({bytes, 1, records, true, static_cast<int>(file.size() % deck_format::kRecordBytes),
                 bytes + records * deck_format::kRecordBytes});
  CardPositions positions(Layout::kText, static_cast<std::int64_t>(file.size()));
  layout_source::LayoutSource source(pieces, Layout::kText, card_code::default_code());
  source.note_positions(&positions);
  for (int read = 0; read < 2; ++read) {
    ASSERT_EQ(source.open("text"), 0);
    const unsigned char* record = nullptr;
    for (std::int64_t n = 1; n <= cards; ++n) ASSERT_EQ(source.read(n, &record), 0) << n;
    EXPECT_EQ(source.read(cards + 1, &record), iolayer::kPastEnd);
    EXPECT_EQ(source.close(), 0);
    expect_slices_decode(file, whole, positions);
  }
  EXPECT_EQ(positions.slice(cards, cards).offset + positions.slice(cards, cards).bytes,
            static_cast<std::int64_t>(file.size()));
}

// A fixed layout's card n begins at n - 1 cards; the last slice takes the
// part of a card after the whole ones.
TEST(CardPositions, FixedLayoutsByTheirCardSize) {
  const CardPositions ebcdic(Layout::kEbcdic, 80 * 10 + 7);
  EXPECT_EQ(ebcdic.slice(3, 4).offset, 160);
  EXPECT_EQ(ebcdic.slice(3, 4).bytes, 160);
  EXPECT_EQ(ebcdic.slice(9, 10).bytes, 80 * 2 + 7);
  const CardPositions cbn(Layout::kCbn, 160 * 4);
  EXPECT_EQ(cbn.slice(2, 2).offset, 160);
  EXPECT_EQ(cbn.slice(2, 2).bytes, 160);
  EXPECT_EQ(cbn.bytes(), 8u);  // nothing noted past the first
}

}  // namespace

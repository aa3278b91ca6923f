// The octal card layout's lines: written as four digits a column with one
// blank between them, the very lines deckdiff writes for cards, and read
// back from what was written; a carriage return before the line end dropped.
#include "cardfile/card_octal.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "diff/hunks.hpp"
#include "format/deck_format.hpp"
#include "iolayer/writer.hpp"

namespace {

namespace df = deck_format;

// The line of a record, by printf.
std::string reference_line(const unsigned char* record) {
  std::string line;
  for (int k = 1; k <= df::kColumns; ++k) {
    char field[8];
    std::snprintf(field, sizeof field, k == 1 ? "%04o" : " %04o", df::column(record, k));
    line += field;
  }
  return line;
}

TEST(CardOctal, LinesAreWrittenAsPrintfWritesThemAndReadBack) {
  std::mt19937 random(17);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::array<unsigned char, df::kRecordBytes> record{};
    // Low bits too: they are no part of a column value.
    for (unsigned char& b : record) b = static_cast<unsigned char>(random());
    if (round == 0) record.fill(0);
    if (round == 1) record.fill(0xFF);
    std::array<char, card_octal::kLineRoom> room{};
    char* end = card_octal::put_line(room.data(), record.data());
    const std::string line(room.data(), static_cast<std::size_t>(end - room.data()));
    ASSERT_EQ(line, reference_line(record.data()));
    ASSERT_EQ(line.size(), static_cast<std::size_t>(card_octal::kLineLength));
    for (const std::string& read : {line, line + "\r"}) {
      std::array<unsigned char, df::kRecordBytes> back{};
      EXPECT_FALSE(card_octal::read_line(read, back.data()));
      for (int k = 1; k <= df::kColumns; ++k) {
        ASSERT_EQ(df::column(back.data(), k), df::column(record.data(), k)) << k;
      }
    }
  }
}

// deckdiff's card lines are the octal layout's: what patch makes of them
// is read back by deckconvert -f octal.
TEST(CardOctal, DeckdiffWritesTheSameLines) {
  std::array<unsigned char, df::kRecordBytes> record{};
  for (int k = 1; k <= df::kColumns; ++k) df::put_column(record.data(), k, k * 51);
  std::string text;
  iolayer::Writer out(&text);
  const hunks::Render render(hunks::Render::Kind::kOctal);
  render.line(out, std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
  out.flush();
  EXPECT_EQ(text, reference_line(record.data()) + "\n");
}

}  // namespace

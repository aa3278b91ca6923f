// A file told from its head: the layouts it fits as the identifier finds
// them on the whole file when the head is all of it, and on a longer
// file's whole cards and lines with the lengths of the whole; what its
// first cards are in each layout.
#include "cardfile/file_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/identify.hpp"
#include "deck_views.hpp"
#include "format/deck_format.hpp"
#include "reference_cards.hpp"

namespace {

namespace df = deck_format;
using card_layout::Layout;
using file_head::Content;

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A column-binary deck of n records: marker bits, then values of every kind.
std::string column_binary(int n) {
  std::string deck(static_cast<std::size_t>(n) * df::kRecordBytes, '\0');
  for (int i = 0; i < n; ++i) {
    auto* r = reinterpret_cast<unsigned char*>(deck.data()) + i * df::kRecordBytes;
    df::put_column(r, 1, df::CBMASK | (i & 0377));
    for (int k = 2; k <= df::kColumns; ++k) df::put_column(r, k, (i * 80 + k) * 37 % 4096);
  }
  return deck;
}

std::string hollerith(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("CARD " + std::to_string(i) + " OF A DECK, (A+B)*C");
  // The low bits of each word clear, as the deck format has them.
  std::string deck = reference::hollerith_deck("029", lines);
  for (std::size_t at = 0; at < deck.size(); at += 2) deck[at] = static_cast<char>(deck[at] & 0xF0);
  return deck;
}

std::string fits_of(const file_head::HeadFits& f) {
  std::string out;
  for (std::size_t l = 0; l < f.fits.size(); ++l) {
    if (f.fits[l]) out += std::string(card_layout::kNames[l]) + " ";
  }
  if (f.damaged) out += "damaged " + std::string(card_layout::name(f.damaged_layout));
  return out;
}

identify::Identity identified(const std::string& file) {
  identify::Identifier identifier(card_code::default_code());
  identifier.feed(bytes_of(file), file.size());
  return identifier.finish();
}

// A head that is the whole file fits what the identifier finds, damage
// and all, and takes the layout it takes.
TEST(FileHead, AWholeFileFitsWhatIdentificationFinds) {
  std::string parity = in_layout("cbn", column_binary(6));
  parity[df::kRecordBytes + 9] = static_cast<char>(parity[df::kRecordBytes + 9] ^ 0x01);
  std::string noise(3 * df::kRecordBytes + 7, '\0');
  for (std::size_t k = 0; k < noise.size(); ++k) noise[k] = static_cast<char>(k * 7919 % 251);
  const struct {
    const char* what;
    std::string file;
    std::string want;
  } cases[] = {
      {"a column-binary deck", column_binary(5), "bin "},
      {"Hollerith cards", hollerith(5), "bin "},
      {"cbn", in_layout("cbn", column_binary(5)), "cbn "},
      {"cbn that ebcdic fits too", in_layout("cbn", hollerith(5)), "cbn ebcdic "},
      {"ebcdic", in_layout("ebcdic", hollerith(4)), "ebcdic "},
      {"text", in_layout("text", hollerith(5)), "text "},
      {"cbn with a parity error", parity, "damaged cbn"},
      {"cbn cut inside its last card", in_layout("cbn", column_binary(5)).substr(0, 4 * 160 + 31),
       "damaged cbn"},
      {"noise", noise, ""},
      {"octal", in_layout("octal", column_binary(5)), "octal "},
      {"nothing", "", "bin cbn text octal "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const file_head::HeadFits got =
        file_head::fits(bytes_of(c.file), c.file.size(), static_cast<std::int64_t>(c.file.size()),
                        card_code::default_code());
    EXPECT_EQ(fits_of(got), c.want);
    const identify::Identity whole = identified(c.file);
    EXPECT_EQ(got.fits, whole.fits);
    EXPECT_EQ(got.any(), whole.card_file);
    if (whole.card_file) {
      EXPECT_EQ(got.taken(), whole.layout);
    }
  }
}

// The head of a longer file: its whole cards and lines judged, the rest
// not read; the lengths are the whole file's.
TEST(FileHead, AHeadIsJudgedOnItsWholeCardsAndLinesAndTheFilesLength) {
  const std::string cbn = in_layout("cbn", column_binary(200));  // 32,000 bytes
  const std::string text = in_layout("text", hollerith(300));
  const struct {
    const char* what;
    const std::string& file;
    std::size_t head;
    std::int64_t size;
    std::string want;
  } cases[] = {
      {"cbn, its head a whole number of cards", cbn, 16000, 32000, "cbn "},
      {"cbn, its head cut inside a card", cbn, 16100, 32000, "cbn "},
      {"cbn one byte longer: no ebcdic, no bin", cbn, 16000, 32001, "cbn "},
      {"text, its head cut inside a line", text, 1000, static_cast<std::int64_t>(text.size()),
       "text "},
      {"a deck, its head a record and a piece", column_binary(20), 200, 20 * 160, "bin "},
      {"a deck whose length is no whole number of records", column_binary(20), 320, 20 * 160 + 3,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fits_of(file_head::fits(bytes_of(c.file), c.head, c.size, card_code::default_code())),
              c.want);
  }
  // The head alone of the cbn file would fit ebcdic too: judged as a whole
  // file, the head is one.
  const std::string head = cbn.substr(0, 16000);
  EXPECT_EQ(fits_of(file_head::fits(bytes_of(head), head.size(), 16000, card_code::default_code())),
            fits_of(file_head::fits(bytes_of(cbn), 16000, 16000, card_code::default_code())));
}

TEST(FileHead, ContentOfTheFirstCards) {
  std::string low_bits = hollerith(3);
  low_bits[160 + 6] = static_cast<char>(low_bits[160 + 6] | 0x01);
  std::string deck_late = hollerith(3) + column_binary(1);
  const struct {
    const char* what;
    Layout layout;
    std::string file;
    std::int64_t size;  // 0: the file's own
    Content want;
  } cases[] = {
      {"an empty file", Layout::kBin, "", 0, Content::kNoCard},
      {"less than a record", Layout::kBin, std::string(100, '\xff'), 0, Content::kNoCard},
      {"a column-binary deck", Layout::kBin, column_binary(3), 0, Content::kDeck},
      {"column binary after Hollerith cards", Layout::kBin, deck_late, 0, Content::kDeck},
      {"Hollerith cards", Layout::kBin, hollerith(3), 0, Content::kHollerith},
      {"zeros", Layout::kBin, std::string(480, '\0'), 0, Content::kHollerith},
      {"zeros and a piece of a record", Layout::kBin, std::string(490, '\0'), 0, Content::kDeck},
      {"a record with bits below its values", Layout::kBin, low_bits, 0, Content::kDeck},
      {"cbn of Hollerith cards", Layout::kCbn, in_layout("cbn", hollerith(3)), 0,
       Content::kHollerith},
      {"cbn of a deck", Layout::kCbn, in_layout("cbn", column_binary(3)), 0, Content::kDeck},
      {"cbn shorter than a card", Layout::kCbn, in_layout("cbn", hollerith(1)).substr(0, 100), 0,
       Content::kNoCard},
      {"ebcdic", Layout::kEbcdic, in_layout("ebcdic", hollerith(2)), 0, Content::kHollerith},
      {"text", Layout::kText, "HELLO\n", 0, Content::kHollerith},
      {"text, its one line without its end", Layout::kText, "HELLO", 0, Content::kHollerith},
      {"the head of text cut inside its first line", Layout::kText, "HELLO", 100, Content::kNoCard},
      {"no text", Layout::kText, "", 0, Content::kNoCard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t size = c.size != 0 ? c.size : static_cast<std::int64_t>(c.file.size());
    EXPECT_EQ(file_head::content(c.layout, card_code::default_code(), bytes_of(c.file),
                                 c.file.size(), size),
              c.want);
  }
}

}  // namespace

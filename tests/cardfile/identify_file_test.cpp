// Identifying a large file in parts at once: every file of a table is
// identified in parts and front to back, and both say the same, down to
// the cards counted and where a layout stops fitting; a check of one
// layout alone in parts finds it fits where the identification does. The files are a few
// parts long, with what matters (damage, an end-of-file mark, a card cut
// short, the layout that fits changing) in a later part.
#include "cardfile/identify_file.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cardfile/card_layout.hpp"
#include "cardfile/layout_source.hpp"
#include "format/deck_format.hpp"
#include "iolayer/record_file.hpp"
#include "temp_files.hpp"

namespace {

namespace df = deck_format;
using card_layout::Layout;

constexpr std::size_t kPart = identify::kPartAlignment;

std::string example(const char* name) {
  return read_file(std::string(TEST_DATA_DIR) + "/../../examples/" + name);
}

// Example decks over and over to about `bytes`, in whole cards: by
// default column binary and Hollerith cards.
std::string deck_of(std::size_t bytes,
                    const std::string& block = example("sample.deck") + example("hollerith.deck")) {
  std::string deck;
  while (deck.size() < bytes) deck += block;
  deck.resize(bytes / df::kRecordBytes * df::kRecordBytes);
  return deck;
}

std::string converted(const std::string& records, Layout to) {
  const auto n = static_cast<std::int64_t>(records.size() / df::kRecordBytes);
  std::string out(records.size() * 3 + 16, '\0');
  card_layout::Fault fault;
  auto* begin = reinterpret_cast<unsigned char*>(out.data());
  const unsigned char* end =
      card_layout::Encoder(to, card_code::default_code())
          .encode(reinterpret_cast<const unsigned char*>(records.data()), n, 1, begin, &fault);
  EXPECT_NE(end, nullptr);
  out.resize(static_cast<std::size_t>(end - begin));
  return out;
}

std::string line_of(const identify::Identity& id, int rc) {
  if (rc != 0) return "failure " + std::to_string(rc);
  return identify::describe(id) + " (uncounted " + std::to_string(id.uncounted) + ")";
}

TEST(IdentifyFile, InPartsAsFrontToBack) {
  const std::string deck = deck_of(5 * kPart + 12345);
  const std::string cbn = converted(deck, Layout::kCbn);
  std::string blank_first = std::string(3 * kPart, '\0') + deck.substr(0, 2 * kPart);
  std::string ebcdic_letters(6 * kPart, '\xC1');
  std::string text;
  while (text.size() < 5 * kPart) text += "HELLO, WORLD\n";
  std::mt19937 random(5);
  std::string noise(5 * kPart, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"a bin deck", deck},
      {"the deck in cbn", cbn},
      {"Hollerith cards in ebcdic",
       converted(deck_of(8 * kPart, example("hollerith.deck")), Layout::kEbcdic)},
      {"ebcdic letters", ebcdic_letters},
      {"text, read front to back", text},
      {"random bytes", noise},
      {"a bin deck cut short", deck + "abc"},
      {"a cbn file cut short inside its last card", cbn.substr(0, cbn.size() - 7)},
      // bin fits the blank cards of the first part, and is counted; cbn,
      // taken in the end, is counted from the file read again.
      {"blank cards, then a deck", blank_first},
      {"blank cards, then the deck in cbn", converted(blank_first, Layout::kCbn)},
      // Every layout fails in a later part: the parts after it are not read.
      {"a deck, then noise", deck + noise},
      {"ebcdic letters, then a block of control bytes",
       ebcdic_letters + std::string(kPart, '\x01')},
  };
  {
    std::string d = deck;
    d[3 * kPart + 160 * 7 + 4] |= 0x03;  // low bits set in a later part
    cases.push_back({"low bits set far into a bin deck", d});
    std::string c = cbn;
    c[4 * kPart + 160 * 9 + 11] ^= 0x01;  // a parity error in a later part
    cases.push_back({"a parity error far into a cbn file", c});
    std::string e = cbn.substr(0, 2 * kPart + 160 * 5) + '\217' + noise.substr(0, 2 * kPart);
    cases.push_back({"a cbn end-of-file mark in a later part, noise after it", e});
    std::string m = cbn;
    m[3 * kPart + 160 * 2 + 6] |= '\x80';  // a card mark out of place
    cases.push_back({"a card mark out of place far into a cbn file", m});
    // Damage on a card in each of many parts: cards damaged, and too many.
    std::string few = cbn;
    std::string many = cbn;
    for (std::size_t at = kPart / 2; at + 160 < cbn.size(); at += kPart / 2) {
      few[at / 160 * 160 + 9] ^= 0x01;
      for (std::size_t k = 0; k < 9; ++k) many[at / 160 * 160 + 2 * k + 1] ^= 0x01;
    }
    cases.push_back({"parity errors in every part", few});
    cases.push_back({"a card in a later part with too many damaged columns", many});
  }
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("file", c.bytes);
    identify::Identity whole;
    iolayer::RecordFile file;
    const int rc = layout_source::identify_file(file, path, card_code::default_code(), &whole);
    const std::string expected = line_of(whole, rc);
    for (const unsigned parts : {2U, 3U, 4U}) {
      SCOPED_TRACE(std::to_string(parts) + " parts");
      identify::Identity in_parts;
      const int rc2 =
          identify_file::identify(path, card_code::default_code(), &in_parts, {parts, 2 * kPart});
      EXPECT_EQ(line_of(in_parts, rc2), expected);
      EXPECT_EQ(in_parts.fits, whole.fits);
      EXPECT_EQ(in_parts.why, whole.why);
    }
  }
}

TEST(IdentifyFile, FailuresAreTheOpensAndReads) {
  TempDir dir;
  identify::Identity id;
  EXPECT_EQ(identify_file::identify(dir.path() + "/missing", card_code::default_code(), &id,
                                    {3, 2 * kPart}),
            ENOENT);
  EXPECT_EQ(identify_file::identify(dir.path(), card_code::default_code(), &id, {3, 2 * kPart}),
            EISDIR);
}

}  // namespace

// The listing decoded on several threads against the same listing image by
// image (fuzz/parallel.hpp): decks made so that the chunks' walks meet on
// the last code of a chunk, never meet, meet damage at a chunk's edge, or
// meet the end mark inside a chunk; and ordinary decks with every start.
// Hollerith cards listed by chunks on threads against the same listing on
// one: columns that are no character at the edges of chunks, every start
// record, decks that end inside a record or on a chunk's edge.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "deckbuilder.hpp"
#include "parallel.hpp"
#include "reference_cards.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;
using Codes = std::vector<unsigned char>;
using Counts = parallel_listing::Lister::Counts;

// The codes of text lines, one image each, without the end mark.
Codes images_of(const std::vector<std::string>& lines) {
  Codes codes;
  for (const std::string& line : lines) EXPECT_TRUE(db::encode_image(line, codes)) << line;
  return codes;
}

std::vector<std::string> text_lines(std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) {
    std::string line(static_cast<std::size_t>(rng() % 12), ' ');
    const auto words = rng() % 9;
    for (unsigned w = 0; w < words && line.size() < 70; ++w) {
      line += std::string(1 + rng() % 6, static_cast<char>('A' + rng() % 26)) + " ";
    }
    lines.push_back(line.substr(0, 80));
  }
  return lines;
}

// Lists `deck` both ways, with every thread count from 2 to 8; the counts
// of the last.
Counts expect_same(const std::string& deck, int chunk, listing::Options options = {}) {
  TempDir dir;
  options.FILE = dir.write("deck.dat", deck);
  Counts counts;
  for (int threads = 2; threads <= 8; ++threads) {
    const std::string why = fuzz::parallel_difference(options, threads, chunk, &counts);
    EXPECT_EQ(why, "") << threads << " threads, chunks of " << chunk;
  }
  return counts;
}

// Appends an image of three positions in five codes, none of them 0, so
// that a walk started at any of them falls into step at once.
void put_short(Codes& c) {
  c.insert(c.end(), {1, 1, 2, 1, 1});
}

TEST(ParallelListing, MeetsOnTheLastCodeOfAChunk) {
  // Chunks of one record, 156 codes. The true walk: 28 short images to
  // code 140, an image to 225 and one to 311, the last code of the second
  // chunk. The second chunk's walk, from code 156 (inside the image at
  // 140), starts images at 156, 222, 228, 294 and 311: the two meet there
  // and nowhere before.
  Codes c;
  for (int k = 0; k < 28; ++k) put_short(c);
  ASSERT_EQ(c.size(), 140U);
  c.resize(311, 40);
  auto at = [&c](std::size_t i, std::initializer_list<unsigned char> codes) {
    for (unsigned char v : codes) c[i++] = v;
  };
  // The image at 140: 3 groups, (0, 63), (0, 14), (1, 1): 78 positions.
  at(140, {3, 0, 63});
  at(206, {0, 14});
  at(222, {1, 1, 3});
  // The image at 225: 3 groups, (0, 63), (0, 15), (0, 1): 79 positions.
  at(225, {3, 0, 63});
  at(291, {0, 15});
  at(308, {0, 1});
  // The second chunk's walk: (0, 63) from 156, (1, 3) from 222 over the
  // counts at 225, (0, 63) from 228, (0, 14) from 294 to 311.
  at(156, {1, 0, 63});
  at(228, {1, 0, 63});
  at(294, {1, 0, 14});
  for (int k = 0; k < 200; ++k) put_short(c);
  c.push_back(0);
  const Counts counts = expect_same(db::deck_from_codes(c), 1);
  EXPECT_GT(counts.met, 0);
  EXPECT_EQ(counts.redone, 0);  // every overrun met the next walk, the first at 311
}

TEST(ParallelListing, AWalkThatNeverMeetsIsDecodedAgain) {
  // Images of 62 empty groups and one position: 128 codes each. A walk
  // started inside one reads a group count of 0 and stops there, so no
  // overrun meets the walk of the chunk it runs into.
  Codes c;
  for (int k = 0; k < 40; ++k) {
    c.push_back(63);
    for (int g = 0; g < 62; ++g) c.insert(c.end(), {0, 0});
    c.insert(c.end(), {0, 1, static_cast<unsigned char>(33 + k % 26)});
  }
  c.push_back(0);
  for (const int chunk : {1, 2, 3}) {
    const Counts counts = expect_same(db::deck_from_codes(c), chunk);
    EXPECT_GT(counts.redone, 0) << chunk;
  }
}

TEST(ParallelListing, DamageAtTheEdgesOfChunks) {
  Codes c = images_of(text_lines(7, 400));
  c.push_back(0);
  const std::string sound = db::deck_from_codes(c);
  ASSERT_GT(sound.size(), 20U * 160);
  // Chunks of 4 records: 5 is the first record of the second chunk, 8 its
  // last, 2 the first after the start record.
  for (const int record : {2, 4, 5, 8, 9, 13}) {
    for (const int kind : {0, 1, 2}) {
      std::string deck = sound;
      if (kind == 0) db::clear_marker(deck, record);
      if (kind == 1) db::break_checksum(deck, record);
      if (kind == 2) db::set_sequence(deck, record, 200);
      for (const bool keep : {false, true}) {
        SCOPED_TRACE("record " + std::to_string(record) + ", damage " + std::to_string(kind) +
                     (keep ? ", -k" : ""));
        listing::Options options;
        options.KEEP = keep;
        expect_same(deck, 4, options);
      }
    }
  }
  // A deck that ends inside a record, and one whose last chunk is short.
  expect_same(sound.substr(0, sound.size() - 100), 4);
  expect_same(sound.substr(0, 17 * 160), 4);
}

TEST(ParallelListing, TheEndMarkInsideAChunk) {
  // The end mark in the middle of the third chunk of 5 records, followed by
  // more images and records; and an image of empty groups, which ends the
  // listing too.
  const Codes before = images_of(text_lines(3, 60));
  Codes c = before;
  c.resize(12 * 156 + 70, 0);
  c.resize(before.size());
  while (c.size() < 12 * 156 + 70) put_short(c);
  c.push_back(0);
  const Codes after = images_of(text_lines(4, 200));
  c.insert(c.end(), after.begin(), after.end());
  c.push_back(0);
  expect_same(db::deck_from_codes(c), 5);
  Codes empty = c;
  empty[12 * 156 + 70] = 2;
  empty.insert(empty.begin() + 12 * 156 + 71, {0, 0, 0, 0});
  expect_same(db::deck_from_codes(empty), 5);
}

TEST(ParallelListing, EveryStartFlagAndChunkSize) {
  Codes c = images_of(text_lines(11, 1500));
  // An image cut to 80 positions, far into the deck.
  const Codes cut = {2, 63, 1, 33, 30, 2, 34, 35};
  c.insert(c.end(), cut.begin(), cut.end());
  const Codes rest = images_of(text_lines(12, 100));
  c.insert(c.end(), rest.begin(), rest.end());
  c.push_back(0);
  const std::string deck = db::deck_from_codes(c);
  for (const int chunk : {1, 2, 5, 16}) {
    for (const auto& [rec, col] : {std::pair{1, 1}, {1, 17}, {3, 156}, {4, 157}, {9, 2}}) {
      for (const bool unpack : {false, true}) {
        SCOPED_TRACE("-r " + std::to_string(rec) + " -c " + std::to_string(col) +
                     (unpack ? " -u" : "") + ", chunks of " + std::to_string(chunk));
        listing::Options options;
        options.REC1 = rec;
        options.COL1 = col;
        options.DOUNPACK = unpack;
        const Counts counts = expect_same(deck, chunk, options);
        // From its first code the deck is listed to the cut, past many
        // chunks; from the others the images are noise that soon ends.
        if (rec == 1 && col == 1 && chunk == 16) {
          EXPECT_GT(counts.met, 0);
        }
      }
    }
  }
  listing::Options dump;
  dump.DUMP = true;
  expect_same(deck, 3, dump);
}

TEST(ParallelListing, LinesThatFillAWalksRoom) {
  // Cards of 81 bytes in 7 codes, two letters 80 columns apart: 7 MiB of
  // lines a chunk of 4096 records, more than a walk holds with any number
  // of threads. Each walk stops where its room ends; the chunk is listed on
  // from there on the caller's thread, exactly.
  std::mt19937 rng(5);
  std::vector<std::string> lines;
  for (int k = 0; k < 3 * 4096 * 156 / 7; ++k) {
    const auto a = static_cast<std::size_t>(rng() % 78);
    lines.push_back(std::string(a, ' ') + static_cast<char>('A' + rng() % 26) +
                    std::string(78 - a, ' ') + static_cast<char>('A' + rng() % 26));
  }
  Codes c = images_of(lines);
  c.push_back(0);
  const Counts counts = expect_same(db::deck_from_codes(c), parallel_listing::kChunkRecords);
  EXPECT_GT(counts.met, 0);
  EXPECT_GT(counts.redone, 0);
}

TEST(ParallelListing, OneLineOverAndOver) {
  // A walk from a chunk's first code in such a deck can fall into step with
  // a repetition of its own, which never meets the true one. Once an
  // overrun has met nothing, the walks start where the true repetition
  // puts an image, and meet.
  for (const std::string& line :
       {std::string("      CALL SORT (X1, Y2)"),
        std::string("      X = Y + Z") + std::string(57, ' ') + "PROG0001"}) {
    SCOPED_TRACE(line);
    Codes c = images_of(std::vector<std::string>(6000, line));
    c.push_back(0);
    const std::string deck = db::deck_from_codes(c);
    const std::int64_t chunks = static_cast<std::int64_t>(deck.size()) / (160 * 5);
    const Counts counts = expect_same(deck, 5);
    EXPECT_GT(counts.met, chunks * 3 / 4) << counts.redone << " chunks decoded again";
  }
}

TEST(ParallelListing, ChunksLongerThanAWalksWindow) {
  // A walk holds a window of a few hundred records' codes, moved on as it
  // reads; chunks of kChunkRecords move it many times. FORTRAN-like cards:
  // the walks end at their chunks' ends and meet there. One line over and
  // over, more chunks than the walks in hand: the hint, found by an
  // overrun past many moves, puts the walks taken after it in step (of 25
  // chunks on 8 threads, 16 are taken before it).
  const std::int32_t chunk = parallel_listing::kChunkRecords;
  std::vector<std::string> cards;
  for (const std::string& line : text_lines(21, 4 * chunk * 156 / 30)) {
    cards.push_back(std::string(6, ' ') + line.substr(0, 50) + std::string(16, ' ') + "PROG0001");
  }
  for (const auto& [lines, least_met] :
       {std::pair{cards, 3},
        {std::vector<std::string>(24 * chunk * 156 / 20, "      CALL SORT (X1, Y2)"), 6}}) {
    Codes c = images_of(lines);
    c.push_back(0);
    const Counts counts = expect_same(db::deck_from_codes(c), chunk);
    EXPECT_GE(counts.met, least_met) << counts.redone << " chunks decoded again";
  }
}

// Hollerith cards: `count` cards of text, with a column that is no
// character in each record of `bad` (1-based); the last has two.
std::string cards_with(int count, const std::vector<int>& bad) {
  std::vector<std::string> lines;
  for (int k = 1; k <= count; ++k) {
    lines.push_back("      X(" + std::to_string(k) + ") = Y*" +
                    std::string(static_cast<std::size_t>(k % 7), 'Z'));
  }
  std::string deck = reference::hollerith_deck("029", lines);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    std::vector<std::int32_t> values(80, 0);
    values[static_cast<std::size_t>(bad[i] % 80)] = 06000;  // 12-11: no character of 029
    if (i + 1 == bad.size()) values[79] = 07777;
    deck.replace(static_cast<std::size_t>(bad[i] - 1) * 160, 160,
                 reference::record_of_values(values));
  }
  return deck;
}

TEST(ParallelListing, HollerithCardsAtTheEdgesOfChunks) {
  // Chunks of 4 records: 4 ends the first, 5 begins the second; 13 is in
  // the fourth, the last of 16 records.
  const std::vector<std::vector<int>> damage = {{}, {1}, {4}, {5, 6}, {8, 9, 16}, {13}, {16}};
  for (const std::vector<int>& bad : damage) {
    const std::string sound = cards_with(16, bad);
    // Whole, cut inside its last record, one record short of a chunk's end.
    for (const std::string& deck :
         {sound, sound.substr(0, sound.size() - 100), sound.substr(0, 15 * 160)}) {
      for (const int rec : {1, 2, 5, 9, 12}) {
        for (const bool dump : {false, true}) {
          SCOPED_TRACE("damage in " + std::to_string(bad.size()) + " records from " +
                       (bad.empty() ? std::string("none") : std::to_string(bad[0])) + ", " +
                       std::to_string(deck.size()) + " bytes, -r " + std::to_string(rec) +
                       (dump ? " -d" : ""));
          listing::Options options;
          options.HOLLERITH = &card_code::default_code();
          options.REC1 = rec;
          options.DUMP = dump;
          const Counts counts = expect_same(deck, 4, options);
          // Two chunks or more of whole records, and no -d: on threads.
          const std::int64_t whole = static_cast<std::int64_t>(deck.size()) / 160 - (rec - 1);
          EXPECT_EQ(counts.chunks, !dump && whole > 4 ? (whole + 3) / 4 : 0);
        }
      }
    }
  }
}

TEST(ParallelListing, HollerithCardsInManyChunksAndEveryCode) {
  // More chunks than the threads keep in hand: the chunks' places are
  // taken again. Each code lists other columns as no characters.
  const std::string deck = cards_with(150, {3, 40, 41, 99, 150});
  for (const std::string_view name : card_code::kNames) {
    for (const int chunk : {1, 3, 7}) {
      SCOPED_TRACE(std::string(name) + ", chunks of " + std::to_string(chunk));
      listing::Options options;
      options.HOLLERITH = card_code::find(name);
      const Counts counts = expect_same(deck, chunk, options);
      EXPECT_EQ(counts.chunks, (150 + chunk - 1) / chunk);
    }
  }
  // Chunks of 300 records, each read as pieces of 256 and 44: the first
  // column that is no character in a chunk's second piece, others on both
  // sides of a chunk's edge; a deck cut inside its last record.
  const std::string long_deck = cards_with(700, {257, 300, 301, 557, 700});
  for (const std::string& d : {long_deck, long_deck.substr(0, long_deck.size() - 7)}) {
    listing::Options options;
    options.HOLLERITH = &card_code::default_code();
    EXPECT_EQ(expect_same(d, 300, options).chunks, 3);
  }
  // A start record past the end: nothing to list, the start's failure.
  listing::Options past;
  past.HOLLERITH = &card_code::default_code();
  past.REC1 = 151;
  EXPECT_EQ(expect_same(deck, 2, past).chunks, 0);
}

}  // namespace

// deckprint's listing against the reference listing: the differential
// target's seeds, and a few hundred random decks from a fixed seed, so that
// every build holds the fast path to the plain one byte for byte.
#include "differential.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "deckbuilder.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;
namespace fs = std::filesystem;
using Codes = std::vector<unsigned char>;

// Keeps the input of a failing case where a person can take it as a
// regression case, and says where.
std::string kept(const fuzz::DifferentialCase& c, const std::string& name) {
  const fs::path path = fs::path(testing::TempDir()) / ("differential-" + name);
  std::ofstream(path, std::ios::binary) << fuzz::differential_input(c);
  return "input kept in " + path.string();
}

TEST(Differential, Seeds) {
  std::vector<fs::path> seeds;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(FUZZ_CORPUS_DIR) / "differential"))
    seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty());
  for (const fs::path& seed : seeds) {
    SCOPED_TRACE(seed.string());
    const std::string bytes = read_file(seed.string());
    const fuzz::DifferentialCase c =
        fuzz::differential_case(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::string why = fuzz::differential_difference(c);
    EXPECT_TRUE(why.empty()) << why;
  }
}

// Random decks of every shape the decoder meets, with damage and starts
// anywhere. Fixed seed: a failure shows again on the next run.
class RandomDecks {
 public:
  explicit RandomDecks(std::uint32_t seed) : rng_(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool one_in(int n) { return below(n) == 0; }

  // A text line: words and runs of blanks of every length, characters blank
  // to underscore.
  std::string text(int most) {
    std::string line;
    const int length = below(most + 1);
    while (static_cast<int>(line.size()) < length) {
      if (one_in(3)) {
        line.append(static_cast<std::size_t>(1 + (one_in(4) ? below(70) : below(4))), ' ');
      } else {
        const int word = 1 + below(12);
        for (int i = 0; i < word; ++i) line.push_back(static_cast<char>(33 + below(63)));
      }
    }
    line.resize(static_cast<std::size_t>(length), ' ');
    return line;
  }

  // Raw groups, counts anywhere in 0..63: empty groups, long fills, images
  // far past 80 positions.
  void raw_image(Codes& codes) {
    const int groups = one_in(4) ? below(64) : 1 + below(4);
    codes.push_back(static_cast<unsigned char>(groups));
    for (int g = 0; g < groups; ++g) {
      const int fill = one_in(3) ? 0 : below(64);
      const int significant = one_in(3) ? 0 : below(64);
      codes.push_back(static_cast<unsigned char>(fill));
      codes.push_back(static_cast<unsigned char>(significant));
      for (int i = 0; i < significant; ++i) codes.push_back(static_cast<unsigned char>(below(64)));
    }
  }

  struct Made {
    std::string deck;
    bool packed = false;
  };

  Made deck() {
    Made made;
    Codes codes;
    const int shape = below(5);  // default encoder, every gap, packed, packed every gap, raw
    const db::Blanks blanks =
        shape % 2 == 1 ? db::Blanks::kEveryRunAsFill : db::Blanks::kLongRunsAsFill;
    made.packed = shape == 2 || shape == 3;
    const int images = below(60);
    for (int i = 0; i < images; ++i) {
      if (shape == 4 || one_in(30)) {
        raw_image(codes);
        continue;
      }
      std::string line = text(80);
      if (made.packed) {
        std::string p;
        if (!db::pack_line(line, &p, nullptr, blanks)) continue;
        line = p.empty() ? "@@" : p;
      }
      EXPECT_TRUE(db::encode_image(line, codes, nullptr, blanks)) << line;
    }
    if (!one_in(8)) codes.push_back(0);  // the end mark, most of the time
    db::RecordOptions options;
    options.checksum = !one_in(4);
    options.noise = one_in(3) ? static_cast<std::uint32_t>(1 + below(1000000)) : 0;
    const int first_seq = one_in(6) ? below(256) : 1;
    made.deck = db::deck_from_codes(codes, first_seq, options);
    damage(made.deck, options.checksum);
    return made;
  }

  void damage(std::string& deck, bool checksum) {
    const int records = static_cast<int>(deck.size() / 160);
    const int kinds = below(4);
    for (int k = 0; k < kinds; ++k) {
      const int n = 1 + below(records);
      switch (below(6)) {
        case 0:
          db::clear_marker(deck, n);
          break;
        case 1:
          if (checksum) db::break_checksum(deck, n);
          break;
        case 2:
          db::set_sequence(deck, n, below(256));
          break;
        case 3:  // a short tail
          for (int i = 1 + below(159); i > 0; --i) deck.push_back(static_cast<char>(below(256)));
          break;
        case 4:  // cut inside or between records
          deck.resize(static_cast<std::size_t>(below(static_cast<int>(deck.size()) + 1)));
          break;
        case 5:  // a card read twice
          if (deck.size() >= static_cast<std::size_t>(n) * 160) {
            const std::string card = deck.substr(static_cast<std::size_t>(n - 1) * 160, 160);
            deck.insert(static_cast<std::size_t>(n) * 160, card);
          }
          break;
      }
      if (deck.size() < 160) break;
    }
  }

  // Bytes only, with the control columns of sound records now and then, so
  // that random codes get decoded and not only refused at record 1.
  std::string noise_deck() {
    std::string deck(static_cast<std::size_t>(below(2000)), '\0');
    for (char& ch : deck) ch = static_cast<char>(below(256));
    const bool sound = !one_in(3);
    for (std::size_t r = 0; sound && r + 160 <= deck.size(); r += 160) {
      const unsigned control = 03000 | ((r / 160 + 1) & 0377);  // marker, no checksum bit
      const unsigned word = (control << 4) | (static_cast<unsigned char>(deck[r]) & 0xF);
      deck[r] = static_cast<char>(word & 0xFF);
      deck[r + 1] = static_cast<char>(word >> 8);
    }
    return deck;
  }

  fuzz::DifferentialCase settings(const std::string& deck, bool packed) {
    fuzz::DifferentialCase c;
    const int records = static_cast<int>(deck.size() / 160);
    c.REC1 = one_in(3) ? 1 + below(records + 2) : 1;
    c.COL1 = one_in(3) ? 1 + below(160) : 1;
    if (one_in(40)) c.COL1 = 2147483647;
    c.dump = one_in(4);
    c.unpack = packed ? !one_in(6) : one_in(5);
    c.fifo = one_in(8);
    c.keep = one_in(2);
    c.deck = deck;
    return c;
  }

 private:
  std::mt19937 rng_;
};

TEST(Differential, RandomDecks) {
  RandomDecks random(20240611);
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE("random deck " + std::to_string(i));
    const bool bytes_only = i % 5 == 4;
    const RandomDecks::Made made =
        bytes_only ? RandomDecks::Made{random.noise_deck(), false} : random.deck();
    const fuzz::DifferentialCase c = random.settings(made.deck, made.packed);
    const std::string why = fuzz::differential_difference(c);
    EXPECT_TRUE(why.empty()) << why << "\n" << kept(c, std::to_string(i));
  }
}

}  // namespace

// Micro-benchmarks of the decoding hot paths, one row per deck shape that
// bench/run measures: getimage over a deck of a few MB of each shape (codes
// and deck bytes per second), and unpack over the packed lines of the packed
// shapes (lines and characters per second). bench/run measures the whole
// programs.
//
// The texts come from small generators of the same kinds as the awk ones in
// bench/run (FORTRAN-like cards, short lines of C-like text, the short lines
// as 80-column cards with a sequence field) and the sparse images from
// sparse_images.hpp. They have the shapes of the benchmark decks, not their
// bytes (nor, where one expression draws twice, the same bytes with every
// compiler: the order of those draws is the compiler's).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "deckbuilder.hpp"
#include "iolayer/iolayer.hpp"
#include "read/GetImage_m.hpp"
#include "read/Unpack_m.hpp"
#include "sparse_images.hpp"

namespace {

namespace db = deckbuilder;

// Park-Miller, as the generators of bench/run use it.
class Random {
 public:
  explicit Random(std::uint32_t seed) : seed_(seed) {}
  int operator()(int n) {
    seed_ = static_cast<std::uint32_t>(std::uint64_t{seed_} * 16807 % 2147483647);
    return static_cast<int>(seed_ % static_cast<std::uint32_t>(n));
  }
  std::string pick(std::initializer_list<const char*> words) {
    return *(words.begin() + (*this)(static_cast<int>(words.size())));
  }

 private:
  std::uint32_t seed_;
};

std::string padded(std::string line, std::size_t width) {
  line.resize(std::max(line.size(), width), ' ');
  return line;
}

// FORTRAN-like cards: comments, statements with and without labels, blank
// cards, a sequence field in columns 73 to 80.
std::string fortran_line(Random& r, int number) {
  auto name = [&] { return r.pick({"I", "J", "N", "SUM", "TOTAL", "COUNT", "INDEX", "RATE"}); };
  auto value = [&] { return r(3) != 0 ? name() : std::to_string(r(1000)); };
  auto expr = [&] {
    std::string e = value();
    for (int k = r(4); k > 0; --k) {
      std::string op = r.pick({"+", "-", "*", "/"});
      e += " " + op + " " + value();
    }
    return e;
  };
  std::string line;
  int kind = r(20);
  if (kind == 0) return "";
  if (kind <= 3) {
    line = "C     " + r.pick({"COMPUTE", "READ", "PRINT"});
    for (int n = 2 + r(6); n > 0; --n) line += " " + r.pick({"THE", "TABLE", "OF", "EACH", "ROW"});
  } else {
    line = kind <= 6 ? padded(std::to_string(10 * (1 + r(900))), 5) + " " : "      ";
    int statement = r(5);
    if (statement == 0) {
      line += "DO " + std::to_string(10 * (1 + r(90))) + " " + name() + " = 1, " + value();
    } else if (statement == 1) {
      line += "IF (" + name() + " .LT. " + value() + ") GO TO " + std::to_string(10 * (1 + r(90)));
    } else if (statement == 2) {
      line += "CALL SORT (" + name() + ", " + name() + ")";
    } else {
      line += name() + " = " + expr();
    }
  }
  std::string seq = std::to_string(10000 + number % 10000);
  return padded(line.substr(0, 60), 72) + "PROG" + seq.substr(1);
}

// Short lines of C-like text in upper case, indented by steps of four.
std::string short_line(Random& r) {
  auto name = [&] {
    return r.pick({"I",
                   "N",
                   "POS",
                   "COUNT",
                   "OFFSET",
                   "RESULT",
                   "STATUS",
                   "COLUMN",
                   "WIDTH",
                   "TOTAL_SUM",
                   "LINE_LENGTH",
                   "TABLE[ROW]",
                   "BUFFER[POS]",
                   "P->NEXT",
                   "NODE->LEFT",
                   "CARD_COUNT",
                   "IMAGE_SIZE",
                   "FILL_COUNT",
                   "RECORD_NUMBER",
                   "DECK->RECORDS",
                   "IMAGE[COLUMN]",
                   "SEQUENCE_NO"});
  };
  auto value = [&] { return r(4) != 0 ? name() : std::to_string(r(100000)); };
  auto expr = [&] {
    std::string e = value();
    for (int k = r(4); k > 0 && e.size() < 36; --k) {
      std::string op = r.pick({"+", "-", "*", "/", "&", "<<", "%"});
      e += " " + op + " " + value();
    }
    return e;
  };
  if (r(40) == 0) return "";
  std::string line;
  do {
    line = std::string(static_cast<std::size_t>(4 * r(4)), ' ');
    int kind = r(12);
    if (kind == 0) {
      line += "IF (" + name() + " < " + value() + ")";
    } else if (kind == 1) {
      line += "RETURN " + expr() + ";";
    } else if (kind == 2) {
      line += "PUT_LINE(" + name() + ", " + value() + ");";
    } else if (kind == 3) {
      line += "/* COMPUTE THE SUM OF EACH ROW */";
    } else if (kind == 4) {
      line += r.pick({"BREAK;", "ELSE", "DEFAULT:"});
    } else {
      std::string target = name();
      std::string op = r.pick({"=", "+=", "-=", "*="});
      line += target + " " + op + " " + expr() + ";";
    }
  } while (line.size() > 72);
  return line;
}

// The short lines as cards: columns 1 to 72 padded, a sequence field after.
std::string card_line(Random& r, int number) {
  std::string seq = std::to_string(10000 + number % 10000);
  return padded(short_line(r), 72) + "CSRC" + seq.substr(1);
}

enum class Shape { kFortran, kFortranPacked, kShort, kCards, kShortPacked, kSparse };

constexpr std::size_t kDeckCodes = 4000000 / 160 * 156;  // a deck of about 4 MB

// The images of a shape: codes to fill a deck of about 4 MB, and for the
// packed shapes the packed lines themselves.
struct Images {
  std::vector<unsigned char> codes;
  std::vector<std::string> packed;
  std::int64_t packed_characters = 0;
};

Images make_images(Shape shape) {
  Images out;
  Random r(20261213);
  sparse_images::Maker sparse;
  const db::Blanks blanks = shape == Shape::kFortran || shape == Shape::kFortranPacked
                                ? db::Blanks::kLongRunsAsFill
                                : db::Blanks::kEveryRunAsFill;
  std::string packed;
  for (int number = 1; out.codes.size() < kDeckCodes; ++number) {
    std::string line;
    switch (shape) {
      case Shape::kSparse:
        sparse.next(out.codes);
        continue;
      case Shape::kFortran:
      case Shape::kFortranPacked:
        line = fortran_line(r, number);
        break;
      case Shape::kShort:
      case Shape::kShortPacked:
        line = short_line(r);
        break;
      case Shape::kCards:
        line = card_line(r, number);
        break;
    }
    if (shape == Shape::kFortranPacked || shape == Shape::kShortPacked) {
      if (!db::pack_line(line, &packed, nullptr, blanks)) std::abort();
      out.packed.push_back(packed);
      out.packed_characters += static_cast<std::int64_t>(packed.size());
      line = packed;
    }
    if (!db::encode_image(line, out.codes, nullptr, blanks)) std::abort();
  }
  out.codes.push_back(0);  // the end mark
  return out;
}

// The images and deck file of each shape, made once per process; the files
// go when the process ends.
struct Deck {
  Images images;
  std::string path;
  std::int64_t bytes = 0;
};

class Decks {
 public:
  ~Decks() {
    for (auto& [shape, deck] : decks_) (void)std::remove(deck.path.c_str());
  }
  const Deck& get(Shape shape) {
    auto found = decks_.find(shape);
    if (found != decks_.end()) return found->second;
    Deck deck;
    deck.images = make_images(shape);
    std::string bytes = db::deck_from_codes(deck.images.codes);
    deck.bytes = static_cast<std::int64_t>(bytes.size());
    deck.path = "/tmp/decode_bench." + std::to_string(getpid()) + "." +
                std::to_string(static_cast<int>(shape)) + ".deck";
    std::ofstream(deck.path, std::ios::binary) << bytes;
    return decks_.emplace(shape, std::move(deck)).first->second;
  }

 private:
  std::map<Shape, Deck> decks_;
};

Decks& decks() {
  static Decks d;
  return d;
}

void BM_getimage(benchmark::State& state, Shape shape) {
  const Deck& deck = decks().get(shape);
  std::array<char, 80> image;
  std::int64_t images = 0;
  std::string said;
  iolayer::Writer out(&said);
  iolayer::RecordFile file;
  readcb_m::WrittenReport report(out);
  readcb_m::Reader reader(file, report);
  getimage_m::ImageStream stream(reader);
  for (auto _ : state) {
    if (stream.openimages(deck.path, nullptr, 1, 1)) break;
    std::int32_t flag = 0;
    for (;;) {
      if (stream.getimage(image.data(), flag)) break;
      benchmark::DoNotOptimize(image.data());
      if (flag == 0) break;
      ++images;
    }
    if (stream.closeimages()) break;
  }
  // Codes per second, deck bytes per second (as dd counts them), images per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(deck.images.codes.size()));
  state.SetBytesProcessed(state.iterations() * deck.bytes);
  state.counters["images"] =
      benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_getimage, fortran, Shape::kFortran)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_getimage, fortran_packed, Shape::kFortranPacked)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_getimage, short, Shape::kShort)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_getimage, cards, Shape::kCards)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_getimage, short_packed, Shape::kShortPacked)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_getimage, sparse, Shape::kSparse)->Unit(benchmark::kMillisecond);

void BM_unpack(benchmark::State& state, Shape shape) {
  const Images& images = decks().get(shape).images;
  std::array<char, 80> out;
  std::string said;
  iolayer::Writer writer(&said);
  for (auto _ : state) {
    for (const std::string& p : images.packed) {
      unpack_m::unpack(writer, p, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Lines per second, packed characters per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(images.packed.size()));
  state.SetBytesProcessed(state.iterations() * images.packed_characters);
}
BENCHMARK_CAPTURE(BM_unpack, fortran_packed, Shape::kFortranPacked)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_unpack, short_packed, Shape::kShortPacked)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

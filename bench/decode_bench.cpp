// Micro-benchmarks of the decoding hot paths: getimage over a deck of
// realistic card images (codes per second) and unpack over packed lines
// (lines and characters per second). bench/run measures the whole programs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "GetImage_m.hpp"
#include "Unpack_m.hpp"
#include "deckbuilder.hpp"
#include "iolayer.hpp"

namespace {

// FORTRAN-like cards, padded to 72 columns with a sequence field after.
std::vector<std::string> sample_lines(int count) {
  const char* statements[] = {"      DO 100 I = 1, N", "      SUM = SUM + TABLE(I) * RATE",
                              "  100 CONTINUE", "C     PRINT THE TOTALS FOR EACH ROW",
                              "      WRITE (6,200) SUM, COUNT", "      IF (K .GT. LIMIT) GO TO 300"};
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line = statements[i % 6];
    line.resize(72, ' ');
    std::string seq = std::to_string(10000 + i % 10000);
    lines.push_back(line + "PROG" + seq.substr(1));
  }
  return lines;
}

// A deck file of the lines, written once per process.
std::string deck_file(bool packed, std::int64_t* codes_out) {
  std::vector<unsigned char> codes;
  for (const std::string& line : sample_lines(20000)) {
    std::string image = line;
    if (packed) deckbuilder::pack_line(line, &image);
    deckbuilder::encode_image(image, codes);
  }
  codes.push_back(0);
  *codes_out = static_cast<std::int64_t>(codes.size());
  std::string path = "/tmp/decode_bench." + std::to_string(getpid()) + (packed ? ".packed" : ".deck");
  std::ofstream(path, std::ios::binary) << deckbuilder::deck_from_codes(codes);
  return path;
}

void BM_getimage(benchmark::State& state) {
  std::int64_t codes = 0;
  const std::string path = deck_file(false, &codes);
  std::array<char, 80> image;
  for (auto _ : state) {
    getimage_m::openimages(path, nullptr, 1, 1);
    std::int32_t flag = 0;
    do {
      getimage_m::getimage(image.data(), flag);
      benchmark::DoNotOptimize(image.data());
    } while (flag != 0);
    getimage_m::closeimages();
  }
  state.SetItemsProcessed(state.iterations() * codes);  // codes per second
  std::remove(path.c_str());
}
BENCHMARK(BM_getimage)->Unit(benchmark::kMillisecond);

void BM_unpack(benchmark::State& state) {
  std::vector<std::string> packed;
  std::int64_t characters = 0;
  for (const std::string& line : sample_lines(1000)) {
    std::string p;
    deckbuilder::pack_line(line, &p);
    characters += static_cast<std::int64_t>(p.size());
    packed.push_back(p);
  }
  std::array<char, 80> out;
  for (auto _ : state) {
    for (const std::string& p : packed) {
      unpack_m::unpack(p, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packed.size()));
  state.SetBytesProcessed(state.iterations() * characters);
}
BENCHMARK(BM_unpack);

}  // namespace

BENCHMARK_MAIN();

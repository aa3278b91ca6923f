// Makes a pair of decks for deckdiff's figures: make_pair RECORDS EVERY A B.
//
// A holds RECORDS records of pseudo-random column values (xorshift, the same
// every run) with random low 4 bits; B is A with one column changed in one
// record of every EVERY, the middle one of each run of EVERY (0: none).
// Written a megabyte at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::uint64_t next(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    (void)std::fprintf(stderr, "usage: make_pair RECORDS EVERY A B\n");
    return 2;
  }
  char* end1 = nullptr;
  char* end2 = nullptr;
  const long long records = std::strtoll(argv[1], &end1, 10);
  const long long every = std::strtoll(argv[2], &end2, 10);
  if (*end1 != 0 || *end2 != 0 || records < 0 || every < 0) {
    (void)std::fprintf(stderr, "make_pair: RECORDS and EVERY are numbers\n");
    return 2;
  }
  std::FILE* a = std::fopen(argv[3], "wb");
  std::FILE* b = std::fopen(argv[4], "wb");
  if (a == nullptr || b == nullptr) {
    (void)std::fprintf(stderr, "make_pair: cannot write the decks\n");
    return 2;
  }
  constexpr long long kChunk = 6400;  // records a write: about a megabyte
  std::vector<unsigned char> buffer(static_cast<std::size_t>(kChunk) * 160);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (long long first = 0; first < records; first += kChunk) {
    const long long n = records - first < kChunk ? records - first : kChunk;
    for (std::size_t k = 0; k < static_cast<std::size_t>(n) * 160; k += 8) {
      const std::uint64_t w = next(state);
      for (std::size_t i = 0; i < 8; ++i) buffer[k + i] = static_cast<unsigned char>(w >> (8 * i));
    }
    const std::size_t bytes = static_cast<std::size_t>(n) * 160;
    if (std::fwrite(buffer.data(), 1, bytes, a) != bytes) return 2;
    for (long long r = first; r < first + n; ++r) {
      // Column 41's high bits flipped: its column value changes.
      if (every > 0 && r % every == every / 2)
        buffer[static_cast<std::size_t>(r - first) * 160 + 81] ^= 0x80;
    }
    if (std::fwrite(buffer.data(), 1, bytes, b) != bytes) return 2;
  }
  return std::fclose(a) == 0 && std::fclose(b) == 0 ? 0 : 2;
}

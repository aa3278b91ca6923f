/*
 * Counts how many bytes of a buffer belong to a set. The constructor stores the same membership
 * twice, as a table of 0 and 1 per byte value and as the rows the shuffles read, and picks the
 * AVX2 path where the processor has it. A count then goes either through the table or through the
 * shuffles, and the bytes left after the last whole step of 32 are looked up one by one in the
 * shuffles' rows.
 */
#include "cardfile/byte_set.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define DECK_BYTE_SHUFFLES 1
#include <immintrin.h>
#else
#define DECK_BYTE_SHUFFLES 0
#endif

namespace byte_set {

namespace {

std::uint64_t count_portable(const std::array<std::uint8_t, 256>& member, const unsigned char* p,
                             std::size_t n) {
  std::uint64_t in = 0;
  for (std::size_t i = 0; i < n; ++i) in += member[p[i]];
  return in;
}

#if DECK_BYTE_SHUFFLES
[[gnu::target("avx2")]] std::uint64_t count_avx2(const std::uint8_t* rows, const unsigned char* p,
                                                 std::size_t n) {
  const auto* row = static_cast<const __m256i*>(static_cast<const void*>(rows));
  const __m256i low_rows = _mm256_load_si256(row);
  const __m256i high_rows = _mm256_load_si256(row + 1);
  const __m256i bits = _mm256_load_si256(row + 2);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i eight = _mm256_set1_epi8(0x07);
  __m256i total = _mm256_setzero_si256();
  std::size_t i = 0;
  while (i + 32 <= n) {
    // Byte counts of up to 255 steps, then summed into four 64-bit lanes.
    __m256i counts = _mm256_setzero_si256();
    // A step adds at most 1 to each byte counter, so 255 steps are the most that fit; a 256th
    // could wrap a counter to 0 before it is summed.
    for (int step = 0; step < 255 && i + 32 <= n; ++step, i += 32) {
      const __m256i b =
          _mm256_loadu_si256(static_cast<const __m256i*>(static_cast<const void*>(p + i)));
      const __m256i low = _mm256_and_si256(b, nibble);
      // The shift works on 16-bit units and so moves bits of the neighbouring byte in; the mask
      // takes them out again.
      const __m256i high = _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble);
      const __m256i row_bits =
          _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, low),
                             _mm256_shuffle_epi8(high_rows, low), _mm256_cmpgt_epi8(high, eight));
      const __m256i bit = _mm256_shuffle_epi8(bits, high);
      const __m256i in = _mm256_cmpeq_epi8(_mm256_and_si256(row_bits, bit), bit);
      counts = _mm256_sub_epi8(counts, in);  // in is -1 for a member
    }
    total = _mm256_add_epi64(total, _mm256_sad_epu8(counts, _mm256_setzero_si256()));
  }
  alignas(32) std::array<std::uint64_t, 4> lanes{};
  _mm256_store_si256(static_cast<__m256i*>(static_cast<void*>(lanes.data())), total);
  std::uint64_t in = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; i < n; ++i) {
    const unsigned b = p[i];
    in += (rows[(b >> 7) * 32 + (b & 0x0FU)] >> (b >> 4 & 7U)) & 1U;
  }
  return in;
}
#endif

}  // namespace

bool available(Path path) {
  if (path == Path::kPortable) return true;
#if DECK_BYTE_SHUFFLES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

ByteSet::ByteSet(const std::array<bool, 256>& member) {
  for (unsigned b = 0; b < 256; ++b) {
    if (!member[b]) continue;
    member_[b] = 1;
    const unsigned high = b >> 4;
    const unsigned low = b & 0x0FU;
    const auto bit = static_cast<std::uint8_t>(1U << (high & 7U));
    // Byte 0xC5 has high half 12 and low half 5: bit 1 << 4 goes into rows_[37], and again into
    // rows_[53], since a shuffle reaches only the 16 bytes of its own lane.
    rows_[(high >> 3) * 32 + low] |= bit;
    rows_[(high >> 3) * 32 + 16 + low] |= bit;
  }
  for (unsigned h = 0; h < 16; ++h) {
    rows_[64 + h] = static_cast<std::uint8_t>(1U << (h & 7U));
    rows_[64 + 16 + h] = rows_[64 + h];
  }
  if (available(Path::kAvx2)) best_ = Path::kAvx2;
}

std::uint64_t ByteSet::count(const unsigned char* p, std::size_t n, Path path) const {
#if DECK_BYTE_SHUFFLES
  if (path == Path::kAvx2) return count_avx2(rows_.data(), p, n);
#else
  static_cast<void>(path);
#endif
  return count_portable(member_, p, n);
}

}  // namespace byte_set

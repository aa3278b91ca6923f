#include "cardfile/cbn_avx2.hpp"

#if DECK_CARD_SHUFFLES

#include <immintrin.h>

#include "cardfile/cbn.hpp"

namespace cbn::avx2 {

namespace {

static_assert(kCardBytes == 5 * 32, "a card is five steps of 32 bytes");

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(static_cast<const void*>(p)));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store(unsigned char* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(static_cast<void*>(p)), v);
}

// The parity (0 or 1) of each 4-bit value, in both lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i parity_of_nibbles() {
  return _mm256_setr_epi8(0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0,  //
                          0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0);
}

}  // namespace

bool record_if_sound(unsigned char* record, const unsigned char* card) {
  const __m256i parity = parity_of_nibbles();
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i low3 = _mm256_set1_epi8(0x07);
  const __m256i high = _mm256_set1_epi8(static_cast<char>(kCardMark));
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i low_six = _mm256_set1_epi16(0x003F);
  const __m256i high_six = _mm256_set1_epi16(0x03F0);
  // The card's first byte wants its mark, no other byte one.
  __m256i bad = _mm256_setr_epi8(static_cast<char>(kCardMark), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (int step = 0; step < 5; ++step) {
    const __m256i x = load(card + 32 * step);
    bad = _mm256_xor_si256(bad, _mm256_and_si256(x, high));
    // The parity of the seven low bits: of bits 0 to 3 and of bits 4 to 6.
    const __m256i p = _mm256_xor_si256(
        _mm256_shuffle_epi8(parity, _mm256_and_si256(x, low4)),
        _mm256_shuffle_epi8(parity, _mm256_and_si256(_mm256_srli_epi16(x, 4), low3)));
    bad = _mm256_or_si256(bad, _mm256_xor_si256(p, one));
    // Each column's word: the first byte's six bits to word bits 15..10, the
    // second's to 9..4.
    const __m256i words = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(x, low_six), 10),
                                          _mm256_and_si256(_mm256_srli_epi16(x, 4), high_six));
    store(record + 32 * step, words);
  }
  return _mm256_testz_si256(bad, bad) != 0;
}

void put_card(unsigned char* card, const unsigned char* record) {
  const __m256i low_six = _mm256_set1_epi16(0x003F);
  const __m256i second_six = _mm256_set1_epi16(0x3F00);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i low2 = _mm256_set1_epi8(0x03);
  // kParityBit where the parity of the low four bits is even, and where
  // that of bits 4 and 5 is odd: XORed, kParityBit where the six bits'
  // parity is even.
  const __m256i even4 =
      _mm256_setr_epi8(0x40, 0, 0, 0x40, 0, 0x40, 0x40, 0, 0, 0x40, 0x40, 0, 0x40, 0, 0, 0x40,  //
                       0x40, 0, 0, 0x40, 0, 0x40, 0x40, 0, 0, 0x40, 0x40, 0, 0x40, 0, 0, 0x40);
  const __m256i odd2 = _mm256_setr_epi8(0, 0x40, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                        0, 0x40, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (int step = 0; step < 5; ++step) {
    const __m256i x = load(record + 32 * step);
    // Rows 12 to 3 (word bits 15..10) to the low byte, rows 4 to 9 (word
    // bits 9..4) to the high byte.
    const __m256i six = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 10), low_six),
                                        _mm256_and_si256(_mm256_slli_epi16(x, 4), second_six));
    const __m256i bit = _mm256_xor_si256(
        _mm256_shuffle_epi8(even4, _mm256_and_si256(six, low4)),
        _mm256_shuffle_epi8(odd2, _mm256_and_si256(_mm256_srli_epi16(six, 4), low2)));
    store(card + 32 * step, _mm256_or_si256(six, bit));
  }
  card[0] = static_cast<unsigned char>(card[0] | kCardMark);
}

}  // namespace cbn::avx2

#endif

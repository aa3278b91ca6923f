#include "cardfile/cbn_avx2.hpp"

#if DECK_CARD_SHUFFLES

#include <immintrin.h>

#include "cardfile/cbn.hpp"

namespace cbn::avx2 {

namespace {

static_assert(kCardBytes == 5 * 32, "a card is five steps of 32 bytes");
static_assert(deck_format::kRecordBytes == kCardBytes, "a record is as long as a card");

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(static_cast<const void*>(p)));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store(unsigned char* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(static_cast<void*>(p)), v);
}

// Reading cards: each byte looked up by its two halves, so that a sound
// byte gives 0x01 (its seven low bits' parity odd, no mark) and the first
// byte of a card 0x81: bit 0 is the parity of the low half XORed with that
// of bits 4 to 6, bit 7 the mark.
struct Reading {
  __m256i low_parity;   // the parity (0 or 1) of each 4-bit value
  __m256i high_parity;  // of bits 4 to 6 of each high half, with its bit 7 as 0x80
  __m256i nibble;       // 0x0F
  __m256i sound;        // 0x01: what a sound byte gives, but a card's first
  __m256i first_sound;  // the same with 0x81 at the card's first byte
  __m256i high_six;     // 0x03F0
};

[[gnu::target("avx2"), gnu::always_inline]] inline Reading reading() {
  Reading r;
  r.low_parity = _mm256_setr_epi8(0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0,  //
                                  0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0);
  const char m = static_cast<char>(kCardMark);
  r.high_parity = _mm256_setr_epi8(0, 1, 1, 0, 1, 0, 0, 1,                   //
                                   m, static_cast<char>(kCardMark | 1U),     //
                                   static_cast<char>(kCardMark | 1U), m,     //
                                   static_cast<char>(kCardMark | 1U), m, m,  //
                                   static_cast<char>(kCardMark | 1U),        //
                                   0, 1, 1, 0, 1, 0, 0, 1,                   //
                                   m, static_cast<char>(kCardMark | 1U),     //
                                   static_cast<char>(kCardMark | 1U), m,     //
                                   static_cast<char>(kCardMark | 1U), m, m,  //
                                   static_cast<char>(kCardMark | 1U));
  r.nibble = _mm256_set1_epi8(0x0F);
  r.sound = _mm256_set1_epi8(1);
  r.first_sound = _mm256_insert_epi8(r.sound, static_cast<char>(kCardMark | 1U), 0);
  r.high_six = _mm256_set1_epi16(0x03F0);
  return r;
}

// One step of 32 bytes of a card: its 16 column words at `record` (when
// Write), and the bytes that are not as `expected`, nonzero, ORed into bad.
template <bool Write>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i read_step(const Reading& r,
                                                                     const unsigned char* card,
                                                                     unsigned char* record,
                                                                     __m256i expected,
                                                                     __m256i bad) {
  const __m256i x = load(card);
  const __m256i shifted = _mm256_srli_epi16(x, 4);
  const __m256i looked =
      _mm256_xor_si256(_mm256_shuffle_epi8(r.low_parity, _mm256_and_si256(x, r.nibble)),
                       _mm256_shuffle_epi8(r.high_parity, _mm256_and_si256(shifted, r.nibble)));
  if constexpr (Write) {
    // Each column's word: the first byte's six bits to word bits 15..10 (the
    // shift left by 10 leaves nothing else), the second's to 9..4.
    const __m256i words =
        _mm256_or_si256(_mm256_slli_epi16(x, 10), _mm256_and_si256(shifted, r.high_six));
    store(record, words);
  }
  return _mm256_or_si256(bad, _mm256_xor_si256(looked, expected));
}

// Whether the card is sound, its record written at `record` when Write.
template <bool Write>
[[gnu::target("avx2"), gnu::always_inline]] inline bool read_card(const Reading& r,
                                                                  const unsigned char* card,
                                                                  unsigned char* record) {
  __m256i bad = read_step<Write>(r, card, record, r.first_sound, _mm256_setzero_si256());
  for (int step = 1; step < 5; ++step) {
    bad = read_step<Write>(r, card + 32 * step, Write ? record + 32 * step : nullptr, r.sound, bad);
  }
  return _mm256_testz_si256(bad, bad) != 0;
}

template <bool Write>
[[gnu::target("avx2"), gnu::always_inline]] inline std::size_t read_cards(
    const unsigned char* cards, std::size_t count, unsigned char* records) {
  const Reading r = reading();
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* record = Write ? records + i * deck_format::kRecordBytes : nullptr;
    if (!read_card<Write>(r, cards + i * kCardBytes, record)) return i;
  }
  return count;
}

// Reading cards by GFNI: one affine transform over GF(2) a step gives each
// byte's bit 0 as the parity of its seven low bits, inverted, and its bit 7
// as itself (a row of the matrix a result bit, the row of bit i in byte
// 7 - i of the word): a sound byte gives 0, a card's first byte 0x80. It
// takes two shuffles, two masks and two XORs off each step: cbn to bin of
// 1 GiB in 0.055 s against 0.062 s, cp taking 0.040 s.
//
// One step of 32 bytes: the transform of each byte, and the 16 column
// words at `record` (when Write).
template <bool Write>
[[gnu::target("avx2,gfni"), gnu::always_inline]] inline __m256i read_step_gfni(
    const unsigned char* card, unsigned char* record) {
  const __m256i x = load(card);
  if constexpr (Write) {
    const __m256i words =
        _mm256_or_si256(_mm256_slli_epi16(x, 10),
                        _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi16(0x03F0)));
    store(record, words);
  }
  return _mm256_gf2p8affine_epi64_epi8(x, _mm256_set1_epi64x(0x7F00000000000080LL), 1);
}

template <bool Write>
[[gnu::target("avx2,gfni"), gnu::always_inline]] inline bool read_card_gfni(
    const unsigned char* card, unsigned char* record) {
  // The first byte's 0x80 taken off by its mark; the steps ORed, so that no
  // two bytes cancel out.
  __m256i bad =
      _mm256_xor_si256(read_step_gfni<Write>(card, record),
                       _mm256_insert_epi8(_mm256_setzero_si256(), static_cast<char>(kCardMark), 0));
  for (int step = 1; step < 5; ++step) {
    bad = _mm256_or_si256(
        bad, read_step_gfni<Write>(card + 32 * step, Write ? record + 32 * step : nullptr));
  }
  return _mm256_testz_si256(bad, bad) != 0;
}

template <bool Write>
[[gnu::target("avx2,gfni"), gnu::always_inline]] inline std::size_t read_cards_gfni(
    const unsigned char* cards, std::size_t count, unsigned char* records) {
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* record = Write ? records + i * deck_format::kRecordBytes : nullptr;
    if (!read_card_gfni<Write>(cards + i * kCardBytes, record)) return i;
  }
  return count;
}

// Writing cards: each byte's six bits and its parity bit, looked up by the
// six bits folded to four (XOR of bits 0 to 3 and bits 4 and 5).
struct Writing {
  __m256i second_six;  // 0x3F00 in each 16-bit word
  __m256i nibble;      // 0x0F
  __m256i even;        // kParityBit for each 4-bit value of even parity
  __m256i mark;        // kCardMark at a card's first byte
};

[[gnu::target("avx2"), gnu::always_inline]] inline Writing writing() {
  Writing w;
  w.second_six = _mm256_set1_epi16(0x3F00);
  w.nibble = _mm256_set1_epi8(0x0F);
  w.even =
      _mm256_setr_epi8(0x40, 0, 0, 0x40, 0, 0x40, 0x40, 0, 0, 0x40, 0x40, 0, 0x40, 0, 0, 0x40,  //
                       0x40, 0, 0, 0x40, 0, 0x40, 0x40, 0, 0, 0x40, 0x40, 0, 0x40, 0, 0, 0x40);
  w.mark = _mm256_insert_epi8(_mm256_setzero_si256(), static_cast<char>(kCardMark), 0);
  return w;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i write_step(const Writing& w,
                                                                      const unsigned char* record) {
  const __m256i x = load(record);
  // Rows 12 to 3 (word bits 15..10) to the low byte, rows 4 to 9 (word bits
  // 9..4) to the high byte; the shift right by 10 leaves nothing else.
  const __m256i six = _mm256_or_si256(_mm256_srli_epi16(x, 10),
                                      _mm256_and_si256(_mm256_slli_epi16(x, 4), w.second_six));
  // Bits 4 and 5 of each byte folded onto bits 0 and 1 (what the low byte
  // takes in from the high one lands on bits 4 to 7, masked off).
  const __m256i folded =
      _mm256_and_si256(_mm256_xor_si256(six, _mm256_srli_epi16(six, 4)), w.nibble);
  return _mm256_or_si256(six, _mm256_shuffle_epi8(w.even, folded));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void write_card(const Writing& w,
                                                                   unsigned char* card,
                                                                   const unsigned char* record) {
  store(card, _mm256_or_si256(write_step(w, record), w.mark));
  for (int step = 1; step < 5; ++step) store(card + 32 * step, write_step(w, record + 32 * step));
}

}  // namespace

bool record_if_sound(unsigned char* record, const unsigned char* card) {
  return read_card<true>(reading(), card, record);
}

void put_card(unsigned char* card, const unsigned char* record) {
  write_card(writing(), card, record);
}

std::size_t sound_cards(const unsigned char* cards, std::size_t count, unsigned char* records) {
  return records != nullptr ? read_cards<true>(cards, count, records)
                            : read_cards<false>(cards, count, nullptr);
}

std::size_t sound_cards_gfni(const unsigned char* cards, std::size_t count,
                             unsigned char* records) {
  return records != nullptr ? read_cards_gfni<true>(cards, count, records)
                            : read_cards_gfni<false>(cards, count, nullptr);
}

void put_cards(unsigned char* cards, const unsigned char* records, std::size_t count) {
  const Writing w = writing();
  for (std::size_t i = 0; i < count; ++i) {
    write_card(w, cards + i * kCardBytes, records + i * deck_format::kRecordBytes);
  }
}

}  // namespace cbn::avx2

#endif

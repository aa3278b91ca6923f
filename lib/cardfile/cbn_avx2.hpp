// Whole cbn cards by AVX2, thirty-two bytes a step: what cbn.hpp's
// card_sound, put_record and put_card do four columns at a time in 64-bit
// words, on x86 machines that have AVX2.
//
// A byte's parity and card mark are looked up by byte shuffles, a half of
// it at a time; a column's word is its two bytes' six bits moved into place
// by shifts in 16-bit lanes. The block calls take many cards a call, with
// their constants in registers across the cards. Callers may rely on:
// record_if_sound, put_card, sound_cards and put_cards give what cbn's
// card_sound with put_record, put_card, sound_cards and put_cards give, for
// every card; they exist on x86 only (DECK_CARD_SHUFFLES) and may be called
// only where card_code::simd::has_avx2() is true (sound_cards_gfni only
// where has_gfni() is).
#ifndef DECK_CBN_AVX2_HPP
#define DECK_CBN_AVX2_HPP

#include <cstddef>

#include "cardcode/card_code_simd.hpp"

namespace cbn::avx2 {

#if DECK_CARD_SHUFFLES
// Whether the card (160 bytes) is sound, as cbn::card_sound tells; when it
// is, its record is written at `record` (else what is there is to be
// overwritten).
[[gnu::target("avx2")]] bool record_if_sound(unsigned char* record, const unsigned char* card);
// The card of a record, as cbn::put_card writes it.
[[gnu::target("avx2")]] void put_card(unsigned char* card, const unsigned char* record);
// As cbn::sound_cards: how many of `count` cards from the first are sound,
// their records written at `records` (nullptr: only counted).
[[gnu::target("avx2")]] std::size_t sound_cards(const unsigned char* cards, std::size_t count,
                                                unsigned char* records);
// The same by GFNI's affine transform (see has_gfni()).
[[gnu::target("avx2,gfni")]] std::size_t sound_cards_gfni(const unsigned char* cards,
                                                          std::size_t count,
                                                          unsigned char* records);
// As cbn::put_cards: the cards of `count` records.
[[gnu::target("avx2")]] void put_cards(unsigned char* cards, const unsigned char* records,
                                       std::size_t count);
#endif

// Whether this machine has GFNI besides AVX2 (false where the shuffles are
// not built).
inline bool has_gfni() {
#if DECK_CARD_SHUFFLES
  return card_code::simd::has_avx2() && __builtin_cpu_supports("gfni");
#else
  return false;
#endif
}

}  // namespace cbn::avx2

#endif  // DECK_CBN_AVX2_HPP

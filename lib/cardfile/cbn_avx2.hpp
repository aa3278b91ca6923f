// Whole cbn cards by AVX2, thirty-two bytes a step: what cbn.hpp's
// card_sound, put_record and put_card do four columns at a time in 64-bit
// words, on x86 machines that have AVX2.
//
// A byte's parity is looked up by byte shuffles, a half of it at a time;
// a column's word is its two bytes' six bits moved into place by shifts in
// 16-bit lanes. Callers may rely on: record_if_sound and put_card give what
// cbn's card_sound with put_record, and put_card give, for every card;
// they exist on x86 only (DECK_CARD_SHUFFLES) and may be called only where
// card_code::simd::has_avx2() is true.
#ifndef DECK_CBN_AVX2_HPP
#define DECK_CBN_AVX2_HPP

#include "cardcode/card_code_simd.hpp"

namespace cbn::avx2 {

#if DECK_CARD_SHUFFLES
// Whether the card (160 bytes) is sound, as cbn::card_sound tells; when it
// is, its record is written at `record` (else what is there is to be
// overwritten).
[[gnu::target("avx2")]] bool record_if_sound(unsigned char* record, const unsigned char* card);
// The card of a record, as cbn::put_card writes it.
[[gnu::target("avx2")]] void put_card(unsigned char* card, const unsigned char* record);
#endif

}  // namespace cbn::avx2

#endif  // DECK_CBN_AVX2_HPP

// The cbn card layout: two bytes a column, six rows a byte, with odd parity
// and a mark on the card's first byte.
//
// A column's first byte holds rows 12, 11, 0, 1, 2, 3 in bits 5..0 (the
// high six bits of the column value), its second byte rows 4..9 (the low
// six). Bit 6 makes the parity of a byte's seven low bits odd; bit 7 is set
// on a card's first byte and on no other. The byte 0217 in place of a card
// marks the end of a file: its seven low bits have even parity, so no card
// begins with it. Callers may rely on: encode and decode are inverse for
// every column value, and a decoded byte pair tells whether it was sound.
#ifndef DECK_CBN_HPP
#define DECK_CBN_HPP

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/deck_format.hpp"

namespace cbn {

// The whole-card loops read eight bytes as one word, the first byte low.
static_assert(std::endian::native == std::endian::little,
              "the card loops read words little-endian");

inline constexpr int kCardBytes = 2 * deck_format::kColumns;
inline constexpr unsigned char kEndOfFile = 0217;
inline constexpr unsigned char kCardMark = 0x80;
inline constexpr unsigned char kParityBit = 0x40;
inline constexpr unsigned kSixBits = 077;

// A byte of six rows with its parity bit, for each six-bit value.
inline constexpr std::array<unsigned char, 64> kWithParity = [] {
  std::array<unsigned char, 64> t{};
  for (unsigned v = 0; v < 64; ++v) {
    t[v] = static_cast<unsigned char>(std::popcount(v) % 2 == 0 ? v | kParityBit : v);
  }
  return t;
}();

// Whether a byte's seven low bits have odd parity.
inline constexpr std::array<bool, 256> kOddParity = [] {
  std::array<bool, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = std::popcount(b & 0x7FU) % 2 == 1;
  return t;
}();

// The two bytes of every column value, first byte low, without the card
// mark: one load a column when a whole card is written (8 KiB).
inline constexpr std::array<std::uint16_t, 4096> kColumnBytes = [] {
  std::array<std::uint16_t, 4096> t{};
  for (unsigned v = 0; v < 4096; ++v) {
    t[v] = static_cast<std::uint16_t>(kWithParity[v >> 6] | kWithParity[v & kSixBits] << 8);
  }
  return t;
}();

// The two bytes of column k (1..80) of a card with column value `value`.
inline void put_column(unsigned char* card, int k, std::int32_t value) {
  const std::uint16_t pair = kColumnBytes[static_cast<unsigned>(value) & 07777U];
  card[2 * (k - 1)] = static_cast<unsigned char>((pair & 0xFFU) | (k == 1 ? kCardMark : 0U));
  card[2 * (k - 1) + 1] = static_cast<unsigned char>(pair >> 8);
}

// A whole card from a record of the deck format (160 bytes, deck_format.hpp).
// Four columns at a time in a 64-bit word: each 16-bit word becomes its two
// six-bit halves, low byte first, and each byte gets its parity bit;
// no table load a column.
inline void put_card(unsigned char* card, const unsigned char* record) {
  constexpr std::uint64_t kFirstHalves = 0x003F003F003F003FULL;
  constexpr std::uint64_t kSecondHalves = 0x3F003F003F003F00ULL;
  constexpr std::uint64_t kBit0 = 0x0101010101010101ULL;
  for (int w = 0; w < kCardBytes / 8; ++w) {
    std::uint64_t x = 0;
    std::memcpy(&x, record + 8 * w, 8);
    // Rows 12 to 3 (value bits 11..6, word bits 15..10) to the low byte,
    // rows 4 to 9 (word bits 9..4) to the high byte.
    const std::uint64_t six = (x >> 10 & kFirstHalves) | (x << 4 & kSecondHalves);
    // Bit 0 of each byte: the parity of its six bits (bits moved in from
    // the next byte stay above bit 1 and are dropped).
    std::uint64_t p = six ^ six >> 4;
    p ^= p >> 2;
    p ^= p >> 1;
    const std::uint64_t bytes = six | (~p & kBit0) << 6;
    std::memcpy(card + 8 * w, &bytes, 8);
  }
  card[0] = static_cast<unsigned char>(card[0] | kCardMark);
}

// The record of a sound card (card_sound()): each column's word from its
// two bytes' six bits, four columns at a time.
inline void put_record(unsigned char* record, const unsigned char* card) {
  constexpr std::uint64_t kLowSix = 0x003F003F003F003FULL;
  constexpr std::uint64_t kHighSix = 0x03F003F003F003F0ULL;
  for (int w = 0; w < kCardBytes / 8; ++w) {
    std::uint64_t x = 0;
    std::memcpy(&x, card + 8 * w, 8);
    const std::uint64_t words = (x & kLowSix) << 10 | (x >> 4 & kHighSix);
    std::memcpy(record + 8 * w, &words, 8);
  }
}

// Whether a whole card is sound: every byte's seven low bits of odd parity,
// bit 7 on the first byte and on no other. Eight bytes at a time: nearly
// every card is, and then its columns need no check each.
inline bool card_sound(const unsigned char* card) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kBit0 = 0x0101010101010101ULL;
  std::uint64_t bad = 0;
  for (int w = 0; w < kCardBytes / 8; ++w) {
    std::uint64_t x = 0;
    std::memcpy(&x, card + 8 * w, 8);
    // The first byte (low in the first word) wants its mark; no branch, so
    // that the compiler may take several words a step.
    x ^= w == 0 ? kCardMark : 0U;
    bad |= x & kHigh;
    // Folded so that bit 0 of each byte is the parity of its seven low bits;
    // the bits moved in from the next byte stay above bit 3 and are dropped.
    std::uint64_t p = x & kLow7;
    p ^= p >> 4;
    p ^= p >> 2;
    p ^= p >> 1;
    bad |= ~p & kBit0;
  }
  return bad == 0;
}

// Of `count` cards one after the other, how many from the first are sound,
// with their records written one after the other at `records` (nullptr:
// only counted). The record of the first card that is not sound may be
// written too, to be overwritten.
inline std::size_t sound_cards(const unsigned char* cards, std::size_t count,
                               unsigned char* records) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!card_sound(cards + i * kCardBytes)) return i;
    if (records != nullptr)
      put_record(records + i * deck_format::kRecordBytes, cards + i * kCardBytes);
  }
  return count;
}

// The cards of `count` records, one after the other.
inline void put_cards(unsigned char* cards, const unsigned char* records, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    put_card(cards + i * kCardBytes, records + i * deck_format::kRecordBytes);
  }
}

// What is wrong with a column's two bytes, if anything.
enum class Check { kSound, kParity, kMarkOutOfPlace };

// The column value of column k (1..80) of a card, and what is wrong with
// its bytes: parity first, then a card mark out of place.
inline std::int32_t column(const unsigned char* card, int k, Check* check) {
  const unsigned char hi = card[2 * (k - 1)];
  const unsigned char lo = card[2 * (k - 1) + 1];
  *check = !kOddParity[hi] || !kOddParity[lo] ? Check::kParity
           : (hi & kCardMark) != (k == 1 ? kCardMark : 0) || (lo & kCardMark) != 0
               ? Check::kMarkOutOfPlace
               : Check::kSound;
  return static_cast<std::int32_t>((hi & kSixBits) << 6 | (lo & kSixBits));
}

}  // namespace cbn

#endif  // DECK_CBN_HPP

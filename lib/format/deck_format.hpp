// The deck format: the one place that says what a record looks like.
//
// Everything that reads or writes records (the reader, the audit, the
// encoder, the viewer's protocol) takes its facts from here.
//
// A deck file is a run of 160-byte records, one per card, nothing between
// them. A record is 80 little-endian 16-bit words, one per card column; the
// column value (12 bits, bit 11 = row 12 down to bit 0 = row 9) is the word
// shifted right by 4, so the low 4 bits of a word never matter (written as
// 0). Column 1 is the control column: marker bits CBMASK, checksum bit
// CKMASK, the sequence number in its low 8 bits. Column 2 makes the XOR of
// columns 2..80 zero when the checksum bit is set. Columns 3..80 carry two
// 6-bit character codes each, high code first: 156 codes a record, code c
// standing for the ASCII character c + 32 (blank to underscore).
#ifndef DECK_DECK_FORMAT_HPP
#define DECK_DECK_FORMAT_HPP

#include <array>
#include <cstdint>

namespace deck_format {

inline constexpr int kRecordBytes = 160;
inline constexpr int kWords = 80;                   // 16-bit words a record, one per column
inline constexpr int kColumns = 80;                 // column values a record
inline constexpr int kCodes = 156;                  // character codes of columns 3..80
inline constexpr int kLowBits = 4;                  // bits of a word below its column value
inline constexpr std::int32_t kColumnMask = 07777;  // a column value's 12 bits
static_assert(kRecordBytes == 2 * kWords && kCodes == 2 * (kColumns - 2));

inline constexpr std::int32_t CBMASK = 0x600;        // column-binary marker, bits 10 and 9 (03000)
inline constexpr std::int32_t CKMASK = 0x100;        // checksum present, bit 8 (0400)
inline constexpr std::int32_t kSequenceMask = 0xFF;  // the sequence number, bits 7..0

// The code of the display character blank; a code c is the character c + 32.
inline constexpr int kFirstChar = 32;
// A character code's bits: codes (and the counts of an image or a packed
// line, which are codes too) run from 0 to 63.
inline constexpr int kCodeBits = 6;
inline constexpr std::int32_t kCodeMask = (1 << kCodeBits) - 1;
static_assert(kColumnMask == (kCodeMask << kCodeBits | kCodeMask));

// The sequence rule: the number expected after `expected` (0..255; 0 before
// the first record, so the first record carries 1, and 255 is followed by 0).
inline constexpr std::int32_t next_sequence(std::int32_t expected) {
  return (expected + 1) & kSequenceMask;
}

// The checks of a record, as flags of a sum: which ones it failed.
inline constexpr unsigned kMarkerFailed = 1;
inline constexpr unsigned kChecksumFailed = 2;
inline constexpr unsigned kSequenceFailed = 4;

// The count of each code 0..63 in a packed line (a permutation of 0..63;
// blank counts 5, the at sign 0).
inline constexpr std::array<std::int32_t, 64> TAB = {
    5,  45, 62, 3,  39, 42, 38, 58, 41, 32, 40, 34, 46, 33, 61, 60,  // blank ! " # ... /
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 43, 59, 35, 36, 37, 44,  // 0 ... 9 : ; < = > ?
    0,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,  // @ A ... O
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 1,  47, 2,  4,  63,  // P ... Z [ \ ] ^ _
};

// The word of a record's column k (1..80), low byte first.
inline std::uint32_t word(const unsigned char* record, int k) {
  const unsigned char* w = record + 2 * (k - 1);
  return static_cast<std::uint32_t>(w[0] | w[1] << 8);
}

// The column value of a record's column k (1..80).
inline std::int32_t column(const unsigned char* record, int k) {
  return static_cast<std::int32_t>(word(record, k) >> kLowBits);
}

// Column 1, the control column.
inline std::int32_t control(const unsigned char* record) {
  return column(record, 1);
}

// Writes column value `value` as the word of column k (low 4 bits zero).
inline void put_column(unsigned char* record, int k, std::int32_t value) {
  const auto w = static_cast<std::uint32_t>(value & kColumnMask) << kLowBits;
  record[2 * (k - 1)] = static_cast<unsigned char>(w & 0xFF);
  record[2 * (k - 1) + 1] = static_cast<unsigned char>(w >> 8);
}

}  // namespace deck_format

#endif  // DECK_DECK_FORMAT_HPP

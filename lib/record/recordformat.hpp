// The column-binary record format at work: what readers do with a record
// whose layout deck_format.hpp states.
//
// This component extracts column values, makes the three record checks,
// writes their message lines, the octal column dump and the character rows,
// and lays out the 156 codes of a record. Callers decide what follows a
// failed check. Writers append whole lines to the given iolayer::Writer.
#ifndef DECK_RECORDFORMAT_HPP
#define DECK_RECORDFORMAT_HPP

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "format/deck_format.hpp"
#include "iolayer/writer.hpp"

namespace recordformat {

// The format's facts, as deck_format.hpp states them.
using deck_format::CBMASK;
using deck_format::CKMASK;
using deck_format::control;
using deck_format::kCodes;
using deck_format::kColumns;
using deck_format::kRecordBytes;

// Column values; index 0 holds column 1.
using Columns = std::array<std::int32_t, kColumns>;

// 160 record bytes to the 80 column values.
void getcols(const unsigned char* record, Columns& cols);

// The checks work on the record bytes themselves, so that a sound record
// costs no column extraction: readers extract columns only to show them.

// The marker check: both marker bits of column 1 set.
inline bool marker_ok(const unsigned char* record) {
  return (control(record) & CBMASK) == CBMASK;
}

// The checksum check: passes when the checksum bit is clear, or when the XOR
// of columns 2..80 is zero.
bool checksum_ok(const unsigned char* record);

// The sequence check. `expected` is the reader's expected number E (0..255,
// 0 before the first record); it is advanced, and after a mismatch it takes
// the number found, so a gap or a repeat yields one failure.
struct Sequence {
  bool ok;
  std::int32_t expected;  // E, as advanced for this record
  std::int32_t found;     // G, the number in column 1
};
Sequence sequence_check(const unsigned char* record, std::int32_t& expected);

// How many of the `count` records at `records` (160 bytes each), from the
// first on, pass all three checks: the index of the first damaged one, or
// `count`. `expected` is the sequence number expected before the first, so
// record j must carry (expected + 1 + j) mod 256; the caller advances its
// own by the count returned, as sequence_check would have. Gives exactly
// what marker_ok, checksum_ok and sequence_check give record by record,
// with no branch but one a record; for readers that take records in blocks.
std::int64_t sound_records(const unsigned char* records, std::int64_t count, std::int32_t expected);

// The ways sound_records can work: one record at a time on any machine, or
// four records a step with AVX2 on x86 machines that have it (the one above
// takes it there). Each gives the same count; public so that tests hold
// both to it. has(): whether this build, on this machine, has that way.
enum class Path { kPortable, kAvx2 };
bool has(Path path);
// requires: has(path)
std::int64_t sound_records(const unsigned char* records, std::int64_t count, std::int32_t expected,
                           Path path);

// The record bytes that hold these column values (low 4 bits of each word
// zero), and the checks and codes for callers that hold column values.
std::array<unsigned char, kRecordBytes> record_of(const Columns& cols);
inline bool marker_ok(const Columns& cols) {
  return marker_ok(record_of(cols).data());
}
inline bool checksum_ok(const Columns& cols) {
  return checksum_ok(record_of(cols).data());
}
inline Sequence sequence_check(const Columns& cols, std::int32_t& expected) {
  return sequence_check(record_of(cols).data(), expected);
}

// The message lines of the three checks, for record n.
void marker_message(iolayer::Writer& out, std::int32_t n);
void checksum_message(iolayer::Writer& out, std::int32_t n);
void sequence_message(iolayer::Writer& out, std::int32_t n, std::int32_t expected,
                      std::int32_t found);

// The octal column dump: five lines of sixteen fields " dddd".
void dumpcols(iolayer::Writer& out, const Columns& cols);

// The display character of a code 0..63: blank to underscore.
inline char display_char(int code) {
  return static_cast<char>(code + 32);
}

// The character rows of a record: per column two blanks, the display
// character of the high code, a blank, that of the low code; five lines of
// sixteen columns.
void dumpchars(iolayer::Writer& out, const Columns& cols);

// The 156 codes of columns 3..80 of a record in order, high code first, as
// raw values 0..63.
void codes(const unsigned char* record, unsigned char* buf);
inline void codes(const Columns& cols, unsigned char* buf) {
  codes(record_of(cols).data(), buf);
}

// Eight data words (16 bytes) to their eight pairs of display characters.
// A fixed eight-word block is one set of vector operations: no loop
// remainder, no test.
inline void characters8(const unsigned char* words, char* out) {
  std::uint16_t w[8];
  std::memcpy(w, words, sizeof w);
  // The high code is x >> 10; the low code, bits 4..9, lands in the high
  // byte with one left shift and a mask. Adding 32 to both bytes carries
  // nowhere (codes are below 64).
  for (std::uint16_t& x : w) {
    x = static_cast<std::uint16_t>(((x >> 10) | ((x << 4) & 0x3F00)) + 0x2020);
  }
  std::memcpy(out, w, sizeof w);
}

// The same 156 codes as their display characters (code + 32). Inline, for
// the record readers' loops, which call it once a record: out of line it
// cost 1% more instructions in a plain listing.
inline void characters(const unsigned char* record, char* buf) {
  if constexpr (std::endian::native == std::endian::little) {
    // The 78 data words as nine blocks of eight and one block that overlaps
    // the ninth, covering words 71..78: the overlap writes the same bytes twice.
    constexpr int kDataWords = kCodes / 2;
    for (int j = 0; j + 8 <= kDataWords; j += 8) characters8(record + 4 + 2 * j, buf + 2 * j);
    characters8(record + 4 + 2 * (kDataWords - 8), buf + 2 * (kDataWords - 8));
  } else {
    codes(record, reinterpret_cast<unsigned char*>(buf));
    for (int k = 0; k < kCodes; ++k) buf[k] = display_char(buf[k]);
  }
}

}  // namespace recordformat

#endif  // DECK_RECORDFORMAT_HPP

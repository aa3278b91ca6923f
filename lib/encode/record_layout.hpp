// Record layout: 156 character codes laid out as one 160-byte record of a
// deck (deck_format.hpp), and the records of a deck numbered one after the
// other. deckpunch and the deck builder make every record here.
//
// A record's column 1 is its control column (marker bits, checksum bit,
// sequence number), column 2 its checksum, columns 3..80 its codes two to
// a column. For decks that try a checker, the layout leaves out what the
// options say (the marker bits, the checksum) and can set the low 4 bits of
// every word, which readers ignore, from a repeatable random sequence.
//
// Callers may rely on: no allocation and no system call; the same bytes
// with either kernel; a record's 160 bytes are written whole.
#ifndef DECK_RECORD_LAYOUT_HPP
#define DECK_RECORD_LAYOUT_HPP

#include <cstdint>

#include "encode/scan_kernel.hpp"
#include "format/deck_format.hpp"

namespace encoder {

struct RecordOptions {
  bool checksum = true;     // set the checksum bit and fill column 2
  bool marker = true;       // set both marker bits
  std::uint32_t noise = 0;  // nonzero: seed for random low 4 bits of every word
};

// The 160 bytes of a record carrying 156 codes (high code of column 3
// first) and sequence number `seq` (its low 8 bits), written at `out`:
// column 1 the control column (marker bits, checksum bit, sequence number),
// column 2 the checksum (the XOR of columns 3..80) or 0, each column
// shifted left by 4 in a little-endian word, whose low 4 bits come from the
// xorshift sequence of `noise` (none when 0). Each code is taken as
// (byte - offset) modulo 64: offset 32 (deck_format::kFirstChar) for codes
// given as characters.
void make_record(const unsigned char* codes, int seq, const RecordOptions& options,
                 std::uint32_t noise, char* out, unsigned offset = 0, Kernel kernel = kFastest);

// Columns 1 and 2 of a column-binary record at `record` written anew as
// make_record writes them with the default options: sequence number `seq`
// (its low 8 bits), both marker bits and the checksum bit, and the checksum
// of columns 3..80 as they stand. Bit 11 of column 1, which means nothing,
// is kept; the other 78 columns are not touched.
void reseal(unsigned char* record, int seq);

// The records of a deck in order: each next one laid out by make_record()
// with the next sequence number (from `first_seq`, after 255 comes 0) and,
// when the options ask for noise, noise of its own.
class RecordSequencer {
 public:
  explicit RecordSequencer(int first_seq = 1, const RecordOptions& options = {},
                           Kernel kernel = kFastest);

  // The next record, of 156 codes at `codes`, written at out (160 bytes).
  // `offset` as for make_record.
  void make(const unsigned char* codes, char* out, unsigned offset = 0);

  std::int64_t records() const { return records_; }  // records made so far

 private:
  std::int64_t records_ = 0;
  std::int32_t seq_;  // the next record's sequence number
  RecordOptions options_;
  std::uint32_t noise_;  // seed of the next record's noise
  Kernel kernel_;
};

}  // namespace encoder

#endif  // DECK_RECORD_LAYOUT_HPP

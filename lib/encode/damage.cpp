#include "encode/damage.hpp"

#include <cstdint>

#include "format/deck_format.hpp"

namespace encoder {

namespace {

namespace df = deck_format;

unsigned char* bytes_of(char* record) {
  return reinterpret_cast<unsigned char*>(record);
}

// Flips the bits `bits` of column k's value; the low bits of its word (the
// noise, if any) stay as they are.
void xor_column(char* record, int k, std::int32_t bits) {
  unsigned char* at = bytes_of(record) + 2 * (k - 1);
  const std::uint32_t word = df::word(bytes_of(record), k) ^ static_cast<std::uint32_t>(bits)
                                                                 << df::kLowBits;
  at[0] = static_cast<unsigned char>(word & 0xFF);
  at[1] = static_cast<unsigned char>(word >> 8);
}

}  // namespace

void clear_marker(char* record) {
  xor_column(record, 1, df::control(bytes_of(record)) & df::CBMASK);
}

void break_checksum(char* record) {
  xor_column(record, 2, 1);
}

void set_sequence(char* record, int seq) {
  xor_column(record, 1,
             (df::control(bytes_of(record)) ^ static_cast<std::int32_t>(seq)) & df::kSequenceMask);
}

}  // namespace encoder

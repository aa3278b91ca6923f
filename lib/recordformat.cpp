#include "recordformat.hpp"

#include <string_view>

namespace recordformat {

void getcols(const unsigned char* record, Columns& cols) {
  // A plain loop over whole words: the compiler vectorizes it.
  for (int k = 0; k < kColumns; ++k) {
    unsigned word = record[2 * k] | (unsigned{record[2 * k + 1]} << 8);
    cols[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(word >> 4);
  }
}

bool checksum_ok(const Columns& cols) {
  if ((cols[0] & CKMASK) != CKMASK) return true;
  // XOR all 80 columns, then take column 1 out again: a loop over the whole
  // array vectorizes, one that starts at column 2 does not.
  std::int32_t x = 0;
  for (std::int32_t v : cols) x ^= v;
  return (x ^ cols[0]) == 0;
}

Sequence sequence_check(const Columns& cols, std::int32_t& expected) {
  expected = (expected + 1) % 256;
  Sequence s{true, expected, cols[0] & 0377};
  if (s.found != s.expected) {
    s.ok = false;
    expected = s.found;
  }
  return s;
}

namespace {

// "Record " n, then the rest of the line.
char* start_message(iolayer::Writer& out, std::int32_t n) {
  char* p = out.reserve(128);
  constexpr std::string_view kRecord = "Record ";
  p = std::copy(kRecord.begin(), kRecord.end(), p);
  return iolayer::put_decimal(p, n);
}

char* append(char* p, std::string_view text) { return std::copy(text.begin(), text.end(), p); }

}  // namespace

void marker_message(iolayer::Writer& out, std::int32_t n) {
  char* p = append(start_message(out, n), " is not column binary\n");
  out.commit(p);
}

void checksum_message(iolayer::Writer& out, std::int32_t n) {
  char* p = append(start_message(out, n), " checksum does not check\n");
  out.commit(p);
}

void sequence_message(iolayer::Writer& out, std::int32_t n, std::int32_t expected,
                      std::int32_t found) {
  char* p = append(start_message(out, n), " out of sequence.  Expected ");
  p = iolayer::put_decimal(p, expected);
  p = append(p, ", got ");
  p = iolayer::put_decimal(p, found);
  *p++ = '\n';
  out.commit(p);
}

void dumpcols(iolayer::Writer& out, const Columns& cols) {
  // 5 lines of 81 bytes, plus the 3 spare bytes of the last 8-byte field copy.
  char* p = out.reserve(5 * 81 + 3);
  for (int k = 0; k < kColumns; ++k) {
    p = iolayer::put_octal_field5(p, cols[static_cast<std::size_t>(k)]);
    if (k % 16 == 15) *p++ = '\n';
  }
  out.commit(p);
}

void dumpchars(iolayer::Writer& out, const Columns& cols) {
  char* p = out.reserve(5 * 81);
  for (int k = 0; k < kColumns; ++k) {
    int v = cols[static_cast<std::size_t>(k)] & 07777;
    p[0] = ' ';
    p[1] = ' ';
    p[2] = display_char(v >> 6);
    p[3] = ' ';
    p[4] = display_char(v & 63);
    p += 5;
    if (k % 16 == 15) *p++ = '\n';
  }
  out.commit(p);
}

void codes(const Columns& cols, unsigned char* buf) {
  for (int k = 2; k < kColumns; ++k) {
    std::int32_t v = cols[static_cast<std::size_t>(k)];
    buf[2 * k - 4] = static_cast<unsigned char>((v >> 6) & 63);
    buf[2 * k - 3] = static_cast<unsigned char>(v & 63);
  }
}

}  // namespace recordformat

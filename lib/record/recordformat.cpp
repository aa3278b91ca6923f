#include "record/recordformat.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#include "iolayer/numbers.hpp"

namespace recordformat {

void getcols(const unsigned char* record, Columns& cols) {
  // A plain loop over whole words: the compiler vectorizes it.
  for (int k = 0; k < kColumns; ++k) {
    unsigned word = record[2 * k] | (unsigned{record[2 * k + 1]} << 8);
    cols[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(word >> deck_format::kLowBits);
  }
}

std::array<unsigned char, kRecordBytes> record_of(const Columns& cols) {
  std::array<unsigned char, kRecordBytes> record{};
  for (int k = 1; k <= kColumns; ++k) {
    deck_format::put_column(record.data(), k, cols[static_cast<std::size_t>(k - 1)]);
  }
  return record;
}

bool checksum_ok(const unsigned char* record) {
  if ((control(record) & CKMASK) != CKMASK) return true;
  // XOR commutes with the shift that makes a column of a word, so the XOR
  // of the words shifted once is the XOR of the columns. The record is taken
  // eight bytes at a time and folded to one 16-bit word.
  std::uint64_t x = 0;
  for (int i = 0; i < kRecordBytes; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, record + i, 8);
    x ^= eight;
  }
  x ^= x >> 32;
  x ^= x >> 16;
  unsigned words = static_cast<unsigned>(x & 0xFFFF);
  if constexpr (std::endian::native == std::endian::big) {
    words = (words >> 8) | ((words & 0xFF) << 8);
  }
  words ^= static_cast<unsigned>(record[0] | record[1] << 8);  // column 1 is not part of it
  return (words >> deck_format::kLowBits) == 0;
}

Sequence sequence_check(const unsigned char* record, std::int32_t& expected) {
  expected = deck_format::next_sequence(expected);
  Sequence s{true, expected, control(record) & deck_format::kSequenceMask};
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

char* append(char* p, std::string_view text) {
  return std::copy(text.begin(), text.end(), p);
}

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

void codes(const unsigned char* record, unsigned char* buf) {
  // Column k is word k >> 4: its high code is word >> 10, its low code
  // (word >> 4) & 63. On a little-endian machine the 78 data words are
  // turned into 78 code pairs as 16-bit values, which the compiler
  // vectorizes; the pair's first byte is the high code.
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t words[kCodes / 2];
    std::memcpy(words, record + 4, sizeof words);
    for (std::uint16_t& w : words) {
      w = static_cast<std::uint16_t>((w >> 10) | ((w >> 4) & 63) << 8);
    }
    std::memcpy(buf, words, sizeof words);
  } else {
    for (int j = 0; j < kCodes / 2; ++j) {
      const unsigned word = record[4 + 2 * j] | unsigned{record[5 + 2 * j]} << 8;
      buf[2 * j] = static_cast<unsigned char>(word >> 10);
      buf[2 * j + 1] = static_cast<unsigned char>((word >> 4) & 63);
    }
  }
}

}  // namespace recordformat

#include "deckbuilder.hpp"

#include <algorithm>
#include <cstring>

#include "encode/textscan.hpp"

namespace deckbuilder {

namespace df = deckformat;

namespace {

constexpr auto kCodes = static_cast<std::size_t>(df::kCodes);
constexpr auto kRecordBytes = static_cast<std::size_t>(df::kRecordBytes);

bool fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

// Whether a line of text can be stored; *why says why not.
bool storable_text(std::string_view line, std::string* why) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!encoder::storable(line[i])) return fail(why, encoder::outside_reason(i + 1, line[i]));
  }
  if (line.size() > encoder::kLineChars) return fail(why, encoder::too_long_reason(line.size()));
  return true;
}

// A storable line of at most 80 characters, copied where the core may read
// past it, and its blanks as the core's scan finds them.
struct PaddedLine {
  std::array<char, encoder::kLineChars + encoder::kScanBytes> chars{};
  encoder::LineScan scan;

  PaddedLine(std::string_view line, Kernel kernel) {
    // std::copy, not memcpy: an empty line may have no data pointer at all.
    std::copy(line.begin(), line.end(), chars.begin());
    chars[line.size()] = '\n';
    scan = encoder::scan_line(chars.data(), line.size() + 1, kernel);
  }
};

}  // namespace

bool encode_image(std::string_view line, std::vector<unsigned char>& codes, std::string* why,
                  Blanks blanks, Kernel kernel) {
  // The length first: a long line is refused for its length alone.
  if (line.size() > encoder::kLineChars) return fail(why, encoder::too_long_reason(line.size()));
  if (!storable_text(line, why)) return false;
  const PaddedLine padded(line, kernel);
  unsigned char image[encoder::kImageRoom];
  const std::size_t n =
      encoder::encode_image(padded.chars.data(), line.size(), padded.scan.blanks, blanks, image);
  for (std::size_t k = 0; k < n; ++k)
    codes.push_back(static_cast<unsigned char>(image[k] - df::kFirstChar));
  return true;
}

bool pack_line(std::string_view text, std::string* packed, std::string* why, Blanks blanks,
               Kernel kernel) {
  packed->clear();
  // Trailing blanks count neither for the length nor as characters.
  const std::size_t end = text.find_last_not_of(' ');
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  if (!storable_text(text, why)) return false;
  const PaddedLine padded(text, kernel);
  char out[encoder::kPackRoom];
  packed->assign(
      out, encoder::pack_line(padded.chars.data(), text.size(), padded.scan.blanks, blanks, out));
  if (packed->size() > encoder::kLineChars) {
    return fail(why, "its packed form needs " + std::to_string(packed->size()) +
                         " characters, more than 80");
  }
  return true;
}

void CodeStreamDeck::put(const unsigned char* codes, std::size_t n, std::string& out) {
  while (n > 0) {
    const std::size_t take = std::min(n, kCodes - used_);
    std::copy(codes, codes + take, codes_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += take;
    codes += take;
    n -= take;
    if (used_ == kCodes) emit(out);
  }
}

void CodeStreamDeck::finish(std::string& out, unsigned char pad) {
  if (used_ == 0 && records() > 0) return;
  std::fill(codes_.begin() + static_cast<std::ptrdiff_t>(used_),
            codes_.begin() + static_cast<std::ptrdiff_t>(kCodes), pad);
  emit(out);
}

void CodeStreamDeck::emit(std::string& out) {
  char bytes[kRecordBytes];
  records_.make(codes_.data(), bytes);
  out.append(bytes, sizeof bytes);
  used_ = 0;
}

std::string deck_from_codes(const std::vector<unsigned char>& codes, int first_seq,
                            const RecordOptions& options) {
  std::string deck;
  deck.reserve((codes.size() / kCodes + 1) * kRecordBytes);
  CodeStreamDeck stream(first_seq, options);
  stream.put(codes.data(), codes.size(), deck);
  stream.finish(deck);
  return deck;
}

namespace {

char* record_at(std::string& deck, int n) {
  return deck.data() + static_cast<std::size_t>(n - 1) * kRecordBytes;
}

unsigned char* bytes_of(char* record) {
  return reinterpret_cast<unsigned char*>(record);
}

// Flips the bits `bits` of column k's value; the low bits of its word (the
// noise, if any) stay as they are.
void xor_column(char* record, int k, std::int32_t bits) {
  unsigned char* at = bytes_of(record) + 2 * (k - 1);
  const std::uint32_t word =
      deckformat::word(bytes_of(record), k) ^ static_cast<std::uint32_t>(bits) << df::kLowBits;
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

void clear_marker(std::string& deck, int n) {
  clear_marker(record_at(deck, n));
}

void break_checksum(std::string& deck, int n) {
  break_checksum(record_at(deck, n));
}

void set_sequence(std::string& deck, int n, int seq) {
  set_sequence(record_at(deck, n), seq);
}

}  // namespace deckbuilder

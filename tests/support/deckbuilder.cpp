/*
 * Turns text lines and codes into decks held in strings, and damages chosen records in place.
 * Codes collect in a buffer of one record; when it is full it becomes 160 bytes at the end of the
 * caller's string and filling starts again. A stream needs finish after its last put, or the codes
 * of a partly filled record never reach the deck.
 */
#include "deckbuilder.hpp"

#include <algorithm>
#include <cstring>

#include "encode/packed_line.hpp"
#include "encode/text_scan.hpp"

namespace deckbuilder {

namespace df = deck_format;

namespace {

constexpr auto kCodes = static_cast<std::size_t>(df::kCodes);
constexpr auto kRecordBytes = static_cast<std::size_t>(df::kRecordBytes);

bool fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

}  // namespace

bool encode_image(std::string_view line, std::vector<unsigned char>& codes, std::string* why,
                  Blanks blanks, Kernel kernel) {
  // The length first: a long line is refused for its length alone.
  if (line.size() > encoder::kLineChars) return fail(why, encoder::too_long_reason(line.size()));
  // Both refusals come before codes is touched, so a refused line leaves it as it was.
  if (!encoder::storable_text(line, why)) return false;
  const encoder::PaddedLine padded(line, kernel);
  unsigned char image[encoder::kImageRoom];
  const std::size_t n =
      encoder::encode_image(padded.chars.data(), line.size(), padded.scan.blanks, blanks, image);
  // The image holds characters; taking off the first storable one gives codes, so 'A' (65) becomes
  // 33.
  for (std::size_t k = 0; k < n; ++k)
    codes.push_back(static_cast<unsigned char>(image[k] - df::kFirstChar));
  return true;
}

void CodeStreamDeck::put(const unsigned char* codes, std::size_t n, std::string& out) {
  while (n > 0) {
    // used_ is below 156 here, so each pass takes at least one code: 400 codes into an empty
    // buffer go as 156, 156 and 88, the last 88 left pending.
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

// Old codes stay in codes_; put or finish overwrites all 156 places before the next call.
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

}  // namespace

void clear_marker(std::string& deck, int n) {
  // The char pointer selects the one-record overload taken from encoder, not this function again.
  clear_marker(record_at(deck, n));
}

void break_checksum(std::string& deck, int n) {
  break_checksum(record_at(deck, n));
}

void set_sequence(std::string& deck, int n, int seq) {
  set_sequence(record_at(deck, n), seq);
}

}  // namespace deckbuilder

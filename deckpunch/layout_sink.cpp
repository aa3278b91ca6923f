/*
 * Rebuilds whole records from bytes cut at arbitrary points and writes them as cards. put() first
 * completes the record held from the previous call. It then hands the remaining whole records to
 * encode() straight from the caller's bytes and holds the tail.
 */
#include "layout_sink.hpp"

#include <algorithm>

namespace layout_sink {

namespace {
constexpr std::size_t kScratch = 64 * 1024;
}  // namespace

LayoutSink::LayoutSink(iolayer::Writer& out, card_layout::Layout layout,
                       const card_code::CardCode& code)
    : out_(out),
      encoder_(layout, code),
      per_batch_(static_cast<std::int64_t>(kScratch - 8) / card_layout::max_card_bytes(layout)),
      scratch_(kScratch) {}

int LayoutSink::encode(const unsigned char* records, std::int64_t count) {
  for (std::int64_t i = 0; i < count; i += per_batch_) {
    const std::int64_t n = std::min(per_batch_, count - i);
    card_layout::Fault fault;
    // cards_ moves only after the loop, so i is added: with 10 cards done, the first record here
    // is card 11.
    const unsigned char* end = encoder_.encode(records + i * deck_format::kRecordBytes, n,
                                               cards_ + i + 1, scratch_.data(), &fault);
    // Nothing of this batch is written, not even cards before the refused one.
    if (end == nullptr) {
      fault_ = fault;
      return kCardRefused;
    }
    out_.write(std::string_view(reinterpret_cast<const char*>(scratch_.data()),
                                static_cast<std::size_t>(end - scratch_.data())));
    if (out_.failed()) return out_.error();
  }
  cards_ += count;
  return 0;
}

int LayoutSink::put(const char* p, std::size_t n) {
  // A refusal is final, so no card follows the missing one.
  if (fault_) return kCardRefused;
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  if (kept_ > 0) {
    const std::size_t take = std::min(n, pending_.size() - kept_);
    std::copy_n(bytes, take, pending_.data() + kept_);
    kept_ += take;
    bytes += take;
    n -= take;
    // The piece is used up with the record still short.
    if (kept_ < pending_.size()) return 0;
    kept_ = 0;
    if (const int rc = encode(pending_.data(), 1); rc != 0) return rc;
  }
  const std::size_t whole = n / deck_format::kRecordBytes;
  if (const int rc = encode(bytes, static_cast<std::int64_t>(whole)); rc != 0) return rc;
  kept_ = n - whole * deck_format::kRecordBytes;
  std::copy_n(bytes + whole * deck_format::kRecordBytes, kept_, pending_.data());
  return 0;
}

}  // namespace layout_sink

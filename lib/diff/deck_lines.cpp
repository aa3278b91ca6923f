/*
 * Turns a deck's records into hashed lines in a LineBuffer, one line for each masked card record
 * or one for each line of a listing. Open comes before fill or drain, and once no more lines can
 * come at_end_ or fault_ is set. Cards go from next_records through card_key to push, then advance
 * counts them off. Listing lines reach push from the image stream and from reporter callbacks,
 * whose text take_report splits. The bulk comparison of raw records uses the same mask as
 * card_key, so both ways agree on which cards are equal.
 */
#include "diff/deck_lines.hpp"

#include <algorithm>
#include <cstring>

namespace deck_lines {

namespace {

// A 64-bit hash of a key, eight bytes a step: lines are compared by hash
// first, so that aligning a window rarely touches the keys.
std::uint64_t hash_of(const char* p, std::size_t n) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  // The length seeds the hash because a short tail is padded with zeros: without it, a key and the
  // same key plus a zero byte could hash alike.
  std::uint64_t h = n * kMul;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + k, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (k < n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + k, n - k);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  return h;
}

}  // namespace

void card_key(const unsigned char* from, unsigned char* to) {
  // Words are little-endian: the low 4 bits are those of each even byte.
  for (int k = 0; k < kCardKeyBytes; k += 2) {
    // The word 0x1237, stored as 37 12, becomes 30 12, the same key as 0x1230.
    to[k] = static_cast<unsigned char>(from[k] & 0xF0);
    to[k + 1] = from[k + 1];
  }
}

bool same_card(const unsigned char* a, const unsigned char* b) {
  // Four words at a time: every word's low 4 bits, those of its low byte,
  // cleared by the mask.
  constexpr std::uint64_t kMask = 0xFFF0FFF0FFF0FFF0ULL;
  std::uint64_t diff = 0;
  for (int k = 0; k < kCardKeyBytes; k += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    diff |= (x ^ y) & kMask;
  }
  return diff == 0;
}

std::int64_t count_same(const unsigned char* a, const unsigned char* b, std::int64_t count) {
  // Decks that agree byte for byte (the usual case) are compared by memcmp
  // a block of records at a time, which runs at memory speed.
  constexpr std::int64_t kBlock = 64;
  for (std::int64_t i = 0; i < count;) {
    const std::int64_t n = std::min(kBlock, count - i);
    const auto offset = static_cast<std::size_t>(i) * kCardKeyBytes;
    if (std::memcmp(a + offset, b + offset, static_cast<std::size_t>(n) * kCardKeyBytes) != 0) {
      for (std::int64_t k = 0; k < n; ++k) {
        const std::size_t at = offset + static_cast<std::size_t>(k) * kCardKeyBytes;
        if (!same_card(a + at, b + at)) return i + k;
      }
    }
    // Also reached when the bytes differ only in masked bits: all n cards matched, so the block
    // counts as the same.
    i += n;
  }
  return count;
}

// ---------------------------------------------------------------- LineBuffer

void LineBuffer::push(const char* key, std::uint32_t length, std::int64_t record,
                      std::int64_t other) {
  // The offset is the store's size before the key goes in, so the line is recorded first.
  lines_.push_back({hash_of(key, length), bytes_.size(), length, record, other});
  bytes_.insert(bytes_.end(), key, key + length);
}

// Needs n no larger than size(). Views from key() may dangle afterwards, so callers use them
// before dropping.
void LineBuffer::drop_front(std::int64_t n) {
  head_ += static_cast<std::size_t>(n);
  // With no line left, lines_[head_] below would be read past the end.
  if (empty()) {
    clear();
    return;
  }
  bytes_head_ = lines_[head_].offset;
  // Compact once the dropped part is the larger: each line moves O(1) times.
  if (head_ > 1024 && head_ * 2 > lines_.size()) {
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(head_));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(bytes_head_));
    // Offsets count from the start of the byte store, so they shift by bytes_head_ before it is
    // zeroed.
    for (Line& l : lines_) l.offset -= bytes_head_;
    head_ = 0;
    bytes_head_ = 0;
  }
}

void LineBuffer::clear() {
  lines_.clear();
  bytes_.clear();
  head_ = 0;
  bytes_head_ = 0;
}

// ---------------------------------------------------------------- CardLines

bool CardLines::open(std::string_view name) {
  if (const int rc = source_.open(name); rc != 0) {
    return fail({Fault::Kind::kOpenFailed, 0, rc, 0});
  }
  return true;
}

// Does not move next_: the same records come back until advance is called.
const unsigned char* CardLines::next_records(std::int64_t* count) {
  if (at_end_ || fault_) return nullptr;
  if (const unsigned char* p = source_.peek(next_, count)) return p;
  const unsigned char* record = nullptr;
  if (const int rc = source_.read(next_, &record); rc != 0) {
    if (rc == iolayer::kPastEnd) {
      at_end_ = true;
    } else if (rc == iolayer::kShortTail) {
      // After three whole records next_ is 4, and the fault names record 3, the last whole one.
      fail({Fault::Kind::kShortTail, next_ - 1, rc, source_.tail_bytes()});
    } else {
      fail({Fault::Kind::kReadFailed, next_, rc, 0});
    }
    return nullptr;
  }
  return source_.peek(next_, count);
}

bool CardLines::fill(LineBuffer& buffer, std::int64_t most) {
  unsigned char key[kCardKeyBytes];
  while (most > 0) {
    std::int64_t count = 0;
    const unsigned char* p = next_records(&count);
    // The end of the deck and a fault both give nullptr; only the fault makes fill fail.
    if (p == nullptr) return !fault_;
    // Records beyond `most` are not advanced over, so the next call starts with them.
    count = std::min(count, most);
    for (std::int64_t k = 0; k < count; ++k, p += kCardKeyBytes) {
      card_key(p, key);
      buffer.push(reinterpret_cast<const char*>(key), kCardKeyBytes, next_ + k);
    }
    advance(count);
    most -= count;
  }
  return true;
}

bool CardLines::drain() {
  std::int64_t count = 0;
  while (next_records(&count) != nullptr) advance(count);
  return !fault_;
}

// ---------------------------------------------------------------- ListingLines

ListingLines::ListingLines(iolayer::RecordSource& source)
    : report_out_(&report_text_), written_(report_out_), reader_(source, *this), images_(reader_) {
  // deckprint -k: through damage, every damaged record reported.
  reader_.KEEP = true;
}

void ListingLines::dumped(std::int32_t n, const unsigned char* record) {
  written_.dumped(n, record);
  take_report(n);
}

void ListingLines::failed(std::int32_t n, unsigned check, const recordformat::Sequence& sequence,
                          const unsigned char* record) {
  written_.failed(n, check, sequence, record);
  take_report(n);
}

void ListingLines::take_report(std::int32_t n) {
  // Text still held by the writer must reach report_text_ before it is split.
  report_out_.flush();
  std::string_view text = report_text_;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (target_ != nullptr) target_->push(text.data(), static_cast<std::uint32_t>(end), n);
    // The clamp covers a last line without a newline: for "cd", end is 2 and 2 characters go, not
    // 3.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  report_text_.clear();
}

bool ListingLines::stopped(const readcb_m::Stop& stop) {
  using Kind = readcb_m::Stop::Kind;
  switch (stop.kind) {
    case Kind::kNone:
      return false;
    case Kind::kOpenFailed:
      fail({Fault::Kind::kOpenFailed, 0, stop.code, 0});
      return true;
    default:
      if (stop.code == iolayer::kShortTail) {
        fail({Fault::Kind::kShortTail, stop.record - 1, stop.code, reader_.source().tail_bytes()});
      } else {
        fail({Fault::Kind::kReadFailed, stop.record, stop.code, 0});
      }
      return true;
  }
}

bool ListingLines::open(std::string_view name) {
  // Report lines of the start record wait here until the first fill.
  LineBuffer start;
  target_ = &start;
  const readcb_m::Stop stop = images_.openimages(name, nullptr, 1, 1);
  // Reset before `start` is moved from and goes out of scope, so no later report is pushed through
  // a stale pointer.
  target_ = nullptr;
  pending_ = std::move(start);
  return !stopped(stop);
}

bool ListingLines::fill(LineBuffer& buffer, std::int64_t most) {
  for (std::int64_t k = 0; k < pending_.size(); ++k) {
    const std::string_view key = pending_.key(k);
    buffer.push(key.data(), static_cast<std::uint32_t>(key.size()), pending_.at(k).record);
  }
  pending_.clear();
  char image[getimage_m::kImageLength];
  target_ = &buffer;
  for (std::int64_t added = 0; added < most && !at_end_;) {
    const std::int64_t before = buffer.size();
    // The position is taken before getimage moves the stream on; a code past the record's last one
    // means the image starts in the next record.
    getimage_m::Position at = images_.next_code();
    if (at.code > deck_format::kCodes) ++at.record;
    std::int32_t flag = 0;
    if (stopped(images_.getimage(image, flag))) break;
    if (flag == 0) {
      at_end_ = true;
    } else {
      buffer.push(image, static_cast<std::uint32_t>(flag), at.record);
    }
    // Report lines pushed during getimage count too: with `most` 1, five report lines and their
    // image add six lines and end the loop.
    added += buffer.size() - before;
  }
  target_ = nullptr;
  return !fault_;
}

bool ListingLines::drain() {
  LineBuffer scratch;
  while (!at_end_ && !fault_) {
    // Emptied each round, so memory stays bounded however long the deck is.
    scratch.clear();
    fill(scratch, 1024);
  }
  return !fault_;
}

}  // namespace deck_lines

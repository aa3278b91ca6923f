#include "cardfile/layout_source.hpp"

#include <algorithm>
#include <optional>

namespace layout_source {

namespace df = deck_format;
using card_layout::Fault;

LayoutSource::LayoutSource(iolayer::RecordSource& bytes, card_layout::Layout layout,
                           const card_code::CardCode& code)
    : bytes_(bytes),
      layout_(layout),
      code_(&code),
      reading_(layout, code),
      records_(new unsigned char[kBatch * df::kRecordBytes]),
      damages_(new card_layout::Damage[kBatch]) {}

int LayoutSource::open(std::string_view name) {
  name_ = std::string(name);
  return restart();
}

int LayoutSource::restart() {
  open_ = false;
  const int rc = bytes_.open(name_);
  reading_.start(0, 0, positions_, true);
  data_ = records_.get();
  first_ = 1;
  count_ = 0;
  stop_ = 0;
  tail_bytes_ = 0;
  in_ = nullptr;
  in_left_ = 0;
  next_in_ = 1;
  in_end_ = false;
  skip_ = 0;
  if (rc != 0) return rc;
  open_ = true;
  return 0;
}

int LayoutSource::close() {
  open_ = false;
  count_ = 0;
  return bytes_.close();
}

// Replaces the records in hand with the next ones, as many as come before
// the batch is full or the file ends.
void LayoutSource::fill() {
  first_ += count_;
  count_ = 0;
  data_ = records_.get();
  while (count_ < kBatch && stop_ == 0) {
    if (in_left_ == 0 && !in_end_) {
      const unsigned char* record = nullptr;
      const int rc = bytes_.read(next_in_, &record);
      if (rc == 0) {
        std::int64_t n = 0;
        in_ = bytes_.peek(next_in_, &n);
        in_left_ = static_cast<std::size_t>(n) * df::kRecordBytes;
        next_in_ += n;
      } else if (rc == iolayer::kShortTail && bytes_.tail() != nullptr) {
        in_ = bytes_.tail();
        in_left_ = static_cast<std::size_t>(bytes_.tail_bytes());
        in_end_ = true;
      } else if (rc == iolayer::kPastEnd) {
        in_end_ = true;
      } else {
        stop_ = rc;
        break;
      }
      const std::size_t passed = std::min(skip_, in_left_);
      in_ += passed;
      in_left_ -= passed;
      skip_ = 0;
    }
    std::int64_t made = 0;
    if (layout_ == card_layout::Layout::kBin && count_ == 0 && reading_.pending() == 0 &&
        in_left_ >= std::size_t{df::kRecordBytes}) {
      // Whole bin records are the records themselves: served from the byte
      // source's buffer, counted by the reading but not copied.
      const std::size_t whole =
          std::min<std::size_t>(in_left_ / df::kRecordBytes, kBatch) * df::kRecordBytes;
      const std::size_t taken = reading_.read(in_, whole, false, nullptr, kBatch, &made, nullptr);
      data_ = in_;
      in_ += taken;
      in_left_ -= taken;
      count_ = made;
      return;
    }
    const std::size_t taken =
        reading_.read(in_, in_left_, in_end_, records_.get() + count_ * df::kRecordBytes,
                      kBatch - count_, &made, damages_.get() + count_);
    in_ += taken;
    in_left_ -= taken;
    count_ += made;
    if (reading_.done()) {
      if (const Fault& f = reading_.fault()) {
        stop_ = f.kind == Fault::Kind::kCutShort ? iolayer::kShortTail : iolayer::kNotACard;
        tail_bytes_ = static_cast<int>(reading_.pending());
      } else {
        stop_ = iolayer::kPastEnd;
      }
    }
  }
}

bool LayoutSource::passes_over() const {
  return open_ &&
         (layout_ == card_layout::Layout::kBin || layout_ == card_layout::Layout::kEbcdic) &&
         bytes_.length() >= 0;
}

// Puts the reading at card n, or at the last card that the file's length
// leaves whole or cut short when n lies past it, as if the cards before had
// been decoded: a piece of the byte source read from there on.
void LayoutSource::pass_over(std::int64_t n) {
  const std::int64_t length = bytes_.length();
  const std::int64_t size = card_layout::card_bytes(layout_);
  const std::int64_t to = std::min(n, length / size + 1);
  if (to <= first_ + count_) return;
  const std::int64_t byte = (to - 1) * size;
  reading_.start(to - 1, byte, positions_);
  first_ = to;
  count_ = 0;
  in_ = nullptr;
  in_left_ = 0;
  in_end_ = false;
  next_in_ = byte / df::kRecordBytes + 1;
  skip_ = static_cast<std::size_t>(byte % df::kRecordBytes);
}

int LayoutSource::read(std::int64_t n, const unsigned char** record) {
  if (!open_) return iolayer::kNotOpen;
  if (n < 1) return iolayer::kBadRecord;
  if (n < first_) {
    if (const int rc = restart(); rc != 0) return rc;
  }
  if (n > first_ + count_ && stop_ == 0 && passes_over()) pass_over(n);
  while (n >= first_ + count_) {
    if (stop_ != 0) {
      if (n == first_ + count_ || stop_ == iolayer::kNotACard) return stop_;
      return iolayer::kPastEnd;
    }
    fill();
    if (count_ == 0 && stop_ == 0) return iolayer::kNotACard;  // no progress: cannot happen
  }
  *record = data_ + (n - first_) * df::kRecordBytes;
  return 0;
}

const unsigned char* LayoutSource::peek(std::int64_t n, std::int64_t* count) const {
  if (!open_ || n < first_ || n >= first_ + count_) return nullptr;
  *count = first_ + count_ - n;
  return data_ + (n - first_) * df::kRecordBytes;
}

const card_layout::Damage* LayoutSource::damage_of(std::int64_t n) const {
  if (!open_ || n < first_ || n >= first_ + count_) return nullptr;
  if (data_ != records_.get()) return &undamaged_;  // bin records served in place
  return &damages_[static_cast<std::size_t>(n - first_)];
}

std::string fault_text(const LayoutSource& source) {
  const Fault& f = source.fault();
  return "card " + std::to_string(f.card) + " column " + std::to_string(f.column) + ": " +
         card_layout::reason(f, source.code());
}

namespace {

// Opens `name` on `bytes` and hands its bytes to `take` in pieces, front to
// back, until the end or until take() returns false; closes it. Returns 0,
// or the failure code of the open, a read or the close.
template <typename Take>
int read_through(iolayer::RecordSource& bytes, std::string_view name, Take take) {
  if (const int rc = bytes.open(name); rc != 0) return rc;
  int rc = 0;
  for (std::int64_t n = 1;;) {
    const unsigned char* record = nullptr;
    rc = bytes.read(n, &record);
    if (rc == iolayer::kShortTail && bytes.tail() != nullptr) {
      take(bytes.tail(), static_cast<std::size_t>(bytes.tail_bytes()));
      rc = 0;
      break;
    }
    if (rc != 0) break;
    std::int64_t count = 0;
    const unsigned char* in = bytes.peek(n, &count);
    if (!take(in, static_cast<std::size_t>(count) * df::kRecordBytes)) break;
    n += count;
  }
  const int closed = bytes.close();
  if (rc == iolayer::kPastEnd) rc = 0;
  return rc != 0 ? rc : closed;
}

}  // namespace

int identify_file(iolayer::RecordSource& bytes, std::string_view name,
                  const card_code::CardCode& code, identify::Identity* identity) {
  // Known only once open: whether the cards may be counted in a second read.
  std::optional<identify::Identifier> identifier;
  const int rc = read_through(bytes, name, [&](const unsigned char* p, std::size_t n) {
    if (!identifier) {
      identifier.emplace(
          code, bytes.rereadable() ? identify::Counting::kFirstFit : identify::Counting::kEveryFit);
    }
    identifier->feed(p, n);
    // Nothing that follows can change what it is: a stream may not end.
    return !identifier->settled();
  });
  if (rc != 0) return rc;
  if (!identifier) identifier.emplace(code);  // no bytes
  identify::Identity id = identifier->finish();
  if (id.uncounted > 0) {
    // The layout taken was not the first to fit all along: its first cards
    // are counted from the file read again.
    const int again = read_through(bytes, name, [&](const unsigned char* p, std::size_t n) {
      identifier->recount(p, n, &id);
      return id.uncounted > 0;
    });
    if (again != 0) return again;
    if (id.uncounted > 0) return iolayer::kPastEnd;  // the file is shorter the second time
  }
  *identity = id;
  return 0;
}

FileReading::FileReading() : file_(std::make_unique<iolayer::RecordFile>(input_)) {}

void FileReading::share(FileReading& other) {
  in_ = other.in_;
  file_ = std::make_unique<iolayer::RecordFile>(*in_);
}

int FileReading::settle(const FormatChoice& choice, std::string_view file,
                        const card_code::CardCode& code) {
  card_layout::Layout layout = choice.layout;
  if (choice.identify) {
    // Identified by a reader of its own: file_, not yet read, keeps its place
    // at the start, and on a stream the bytes are kept for it.
    iolayer::RecordFile look(*in_);
    if (const int rc = identify_file(look, file, code, &identity_); rc != 0) return rc;
    if (!identity_.card_file) return 0;
    layout = identity_.layout;
  } else {
    identity_.card_file = true;
    identity_.layout = layout;
  }
  if (layout != card_layout::Layout::kBin) {
    layout_ = std::make_unique<LayoutSource>(*file_, layout, code);
  }
  return 0;
}

iolayer::RecordSource& FileReading::source() {
  if (layout_) return *layout_;
  return *file_;
}

}  // namespace layout_source

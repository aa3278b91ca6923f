#include "iolayer/record_file.hpp"

#include <algorithm>
#include <cstring>

#include "iolayer/arguments.hpp"
#include "iolayer/spool.hpp"

namespace iolayer {

std::string reason(int code) {
  switch (code) {
    case kPastEnd:
      return "past the end of the deck";
    case kShortTail:
      return "the deck ends inside the record";
    case kBadRecord:
      return "no such record number";
    case kNotOpen:
      return "no deck is open";
    case kCannotSeek:
      return "cannot go back to an earlier record on this input";
    case kNotSupplied:
      return "the record is not among those in hand";
    case kNotACard:
      return "no card in the layout";
    case kPastLimit:
      return "more than " + std::to_string(kLastNumbered) + " records";
    case kTooMuchToKeep:
      return "more than " + std::to_string(kSpoolLimit >> 30) + " GiB to keep in a temporary file";
    default:
      return code > 0 ? std::strerror(code) : "unknown failure " + std::to_string(code);
  }
}

std::string short_tail(std::int64_t bytes, std::int64_t record) {
  return bytes == 1
             ? "1 byte after record " + std::to_string(record) + " does not make a whole record"
             : std::to_string(bytes) + " bytes after record " + std::to_string(record) +
                   " do not make a whole record";
}

std::string read_failure(std::string_view file, std::int64_t record, int code) {
  if (code == kPastLimit) return past_limit(file, "the rest is not read");
  return shown_name(file) + ": record " + std::to_string(record) +
         " cannot be read: " + reason(code);
}

std::string past_limit(std::string_view file, std::string_view undone) {
  return shown_name(file) + ": " + reason(kPastLimit) + ": " + std::string(undone);
}

// ---------------------------------------------------------------- RecordFile

RecordFile::RecordFile() : input_(&own_), reader_(own_.join()) {}
RecordFile::RecordFile(Input& input) : input_(&input), reader_(input.join()) {}
RecordFile::~RecordFile() {
  close();
  input_->leave(reader_);
}

int RecordFile::open(std::string_view name) {
  close();
  if (input_ == &own_ || !input_->is_open()) {
    if (const int rc = input_->open(name); rc != 0) return rc;
  } else {
    input_->rewind(reader_);
  }
  seekable_ = input_->rereadable();
  if (!chunk_) chunk_ = page_buffer(std::size_t{kChunkRecords} * kRecordBytes);
  open_ = true;
  data_ = chunk_.get();
  first_ = 1;
  count_ = 0;
  chunk_tail_ = 0;
  at_end_ = false;
  stream_next_ = 1;
  tail_bytes_ = 0;
  read_error_ = 0;
  return 0;
}

int RecordFile::close() {
  const bool was_open = open_;
  open_ = false;
  count_ = 0;
  // A shared input stays open for its other readers; its owner closes it.
  return was_open && input_ == &own_ ? own_.close() : 0;
}

// Fills the chunk with the records from number `first` on. On a pipe the
// records before `first` are read and dropped. A read that fails keeps the
// whole records read before it, so the failure is reported at the record it
// hit; the file is not read again after it.
int RecordFile::fill(std::int64_t first) {
  if (read_error_ != 0) return read_error_;
  const std::size_t capacity = std::size_t{kChunkRecords} * kRecordBytes;
  if (!seekable_) {
    if (first < stream_next_) return kCannotSeek;
    // Skip whole chunks until `first` lies within reach.
    while (first - stream_next_ >= kChunkRecords && !at_end_) {
      int rc = fill(stream_next_);
      if (rc != 0) return rc;
    }
    if (at_end_ && first >= stream_next_) {
      count_ = 0;
      first_ = first;
      chunk_tail_ = 0;
      return 0;
    }
  }
  // A stream is read on from where this reader stopped.
  const std::int64_t from = seekable_ ? first : stream_next_;
  std::size_t got = 0;
  const int rc = input_->read(reader_, static_cast<std::uint64_t>(from - 1) * kRecordBytes,
                              chunk_.get(), capacity, &got);
  if (rc != 0) read_error_ = rc;
  const bool end = rc == 0 && got < capacity;
  if (read_error_ != 0 && got < std::size_t{kRecordBytes}) {
    count_ = 0;
    return read_error_;
  }
  std::int64_t delivered = seekable_ ? first : stream_next_;
  first_ = delivered;
  count_ = static_cast<std::int64_t>(got / kRecordBytes);
  chunk_tail_ = read_error_ != 0 ? 0 : static_cast<int>(got % kRecordBytes);
  at_end_ = end;
  if (!seekable_) stream_next_ = delivered + count_;
  return 0;
}

namespace {

// After a miss of the records in hand: what the end of the deck makes of
// record n, when the records in hand reach it.
int past_those_in_hand(std::int64_t n, std::int64_t first, std::int64_t count, bool at_end,
                       int chunk_tail, int* tail_bytes) {
  if (at_end && n == first + count && chunk_tail > 0) {
    *tail_bytes = chunk_tail;
    return kShortTail;
  }
  return kPastEnd;
}

}  // namespace

int RecordFile::read(std::int64_t n, const unsigned char** record) {
  if (!open_) return kNotOpen;
  if (n < 1) return kBadRecord;
  if (n < first_ || n >= first_ + count_) {
    // Past a chunk that already reached the end of the file there is nothing.
    if (!(at_end_ && n >= first_ + count_)) {
      int rc = fill(n);
      if (rc != 0) return rc;
    }
    if (n < first_ || n >= first_ + count_) {
      if (read_error_ != 0) return read_error_;
      return past_those_in_hand(n, first_, count_, at_end_, chunk_tail_, &tail_bytes_);
    }
  }
  *record = data_ + (n - first_) * kRecordBytes;
  return 0;
}

std::int64_t RecordFile::records_after(std::int64_t n, bool* more) {
  *more = false;
  if (!open_) return -1;
  if (const std::int64_t length = input_->length(); length >= 0) {
    return std::max<std::int64_t>(0, length / kRecordBytes - n);
  }
  if (!input_->is_pipe()) return -1;
  std::int64_t count = 0;
  for (std::int64_t next = n + 1;;) {
    if (count >= kCountedAhead) {
      *more = true;  // at least this many, and the stream goes on
      return kCountedAhead;
    }
    const unsigned char* record = nullptr;
    const int rc = read(next, &record);
    if (rc == kPastEnd || rc == kShortTail) return count;
    if (rc != 0) return -1;
    std::int64_t in_hand = 0;
    peek(next, &in_hand);
    count += in_hand;
    next += in_hand;
  }
}

// ---------------------------------------------------------------- RecordPieces

int RecordPieces::open(std::string_view /*name*/) {
  open_ = true;
  take(supplier_ != nullptr ? Supplied{} : next_);
  tail_bytes_ = 0;
  return 0;
}

void RecordPieces::take(const Supplied& records) {
  data_ = records.bytes;
  first_ = records.first;
  count_ = records.count;
  at_end_ = records.at_end;
  chunk_tail_ = records.at_end ? records.tail_bytes : 0;
  tail_ = records.tail;
}

int RecordPieces::close() {
  open_ = false;
  data_ = nullptr;
  count_ = 0;
  return 0;
}

int RecordPieces::read(std::int64_t n, const unsigned char** record) {
  if (!open_) return kNotOpen;
  if (n < 1) return kBadRecord;
  if (n < first_ || n >= first_ + count_) {
    if (supplier_ != nullptr && !(at_end_ && n >= first_ + count_)) {
      Supplied piece;
      if (const int rc = supplier_->supply(n, &piece); rc != 0) return rc;
      take(piece);
      if (n >= first_ && n < first_ + count_) {
        *record = data_ + (n - first_) * kRecordBytes;
        return 0;
      }
    }
    if (!(at_end_ && n >= first_ + count_)) return kNotSupplied;
    return past_those_in_hand(n, first_, count_, at_end_, chunk_tail_, &tail_bytes_);
  }
  *record = data_ + (n - first_) * kRecordBytes;
  return 0;
}

}  // namespace iolayer

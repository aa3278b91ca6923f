// Record sources: where a reader takes a deck's 160-byte records from, by
// 1-based record number.
//
// A RecordSource is the one interface; two kinds serve it:
//   - RecordFile: a deck file opened read-only and read in large chunks (no
//     system call per record), from regular files and block devices by
//     offset, and from pipes, FIFOs and character devices front to back;
//   - RecordPieces: records that the caller holds in memory, as a deck that
//     arrives in pieces (in the browser, the user's File read front to back)
//     is decoded from the pieces themselves.
// Each source is an object its caller owns: any number may be open at once.
// A RecordFile reads its file through an Input (input.hpp): one of its own,
// opened by name, or one that it shares with other readers, so that a file
// that is no regular file is opened and read once however many read it.
//
// Failure codes are nonzero and never -1, -2 or -3 (those are the record
// reader's check statuses): positive values are errno values, the layer's
// own codes are the constants below.
#ifndef DECK_RECORD_FILE_HPP
#define DECK_RECORD_FILE_HPP

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "format/deck_format.hpp"
#include "iolayer/input.hpp"
#include "iolayer/page_buffer.hpp"

namespace iolayer {

inline constexpr int kRecordBytes = deck_format::kRecordBytes;

// Failure codes of the layer's own (errno values are positive).
inline constexpr int kPastEnd = -10;      // the record lies past the end of the file
inline constexpr int kShortTail = -11;    // the file ends inside the record
inline constexpr int kBadRecord = -12;    // record number below 1
inline constexpr int kNotOpen = -13;      // no deck is open
inline constexpr int kCannotSeek = -14;   // a record before the current one on a pipe
inline constexpr int kNotSupplied = -15;  // a record outside those supplied in memory
inline constexpr int kNotACard = -16;     // a card layout's bytes that make no card
inline constexpr int kPastLimit = -17;    // a record after kLastNumbered, where 32-bit numbers end
inline constexpr int kTooMuchToKeep = -18;  // past a spool's limit (spool.hpp)

// The last record that a listing or an audit numbers (their record numbers
// are 32-bit signed integers); the sources number on in 64 bits.
inline constexpr std::int64_t kLastNumbered = INT32_MAX;

// The reason for a failure code, as a user reads it.
std::string reason(int code);

// The report text of a record that could not be read:
// "FILE: record N cannot be read: REASON", FILE shown by shown_name(); for
// kPastLimit, past_limit(file, "the rest is not read").
std::string read_failure(std::string_view file, std::int64_t record, int code);

// The report text of a deck that ends inside a record: "N bytes after
// record R do not make a whole record" ("1 byte ... does not ...").
std::string short_tail(std::int64_t bytes, std::int64_t record);

// The report text of a deck that goes on after record kLastNumbered:
// "FILE: more than 2147483647 records: UNDONE" ("the rest is not checked").
std::string past_limit(std::string_view file, std::string_view undone);

class RecordSource {
 public:
  // 0, or the failure code of the open. What `name` means is the source's:
  // a path for a file, a label for records in memory.
  virtual int open(std::string_view name) = 0;
  // 0 and *record pointing at record n's 160 bytes (valid until the next
  // read or close), or a failure code.
  virtual int read(std::int64_t n, const unsigned char** record) = 0;
  // Record n and those after it that are in hand, without any I/O: their
  // bytes, one record after the other, and *count, how many; or nullptr when
  // record n is not in hand.
  virtual const unsigned char* peek(std::int64_t n, std::int64_t* count) const = 0;
  // 0, or the errno of a failed close. Closing a closed source is 0.
  virtual int close() = 0;
  // After kShortTail: how many bytes the deck holds past its last whole record.
  virtual int tail_bytes() const = 0;
  // After kShortTail: those bytes, when the source has them (valid until the
  // next read or close); nullptr when it has not.
  virtual const unsigned char* tail() const { return nullptr; }
  // While open: whether opening the same name again serves the same bytes
  // from the start (a regular file, records in memory; not a pipe).
  virtual bool rereadable() const { return true; }
  // While open: the bytes the deck holds now, when the source reads it by
  // offset and can tell without reading (a regular file, a block device);
  // -1 otherwise.
  virtual std::int64_t length() const { return -1; }
  // How many whole records the deck holds after record n, the records in
  // hand and those not yet read alike; -1 when the source cannot tell.
  // Nothing is decoded, and what is read to tell is dropped. A source that
  // stops counting before the deck's end (a stream that may never end) sets
  // *more: the deck holds more than the count.
  virtual std::int64_t records_after(std::int64_t /*n*/, bool* more) {
    *more = false;
    return -1;
  }

 protected:
  RecordSource() = default;
  ~RecordSource() = default;
  RecordSource(const RecordSource&) = default;
  RecordSource& operator=(const RecordSource&) = default;
};

// The records in hand, as both kinds of source serve them: `count` records
// from number `first` at `data`; `at_end` when the deck ends after them,
// with `chunk_tail` bytes of a partial record.
class RecordsInHand {
 public:
  const unsigned char* peek(std::int64_t n, std::int64_t* count) const {
    if (!open_ || n < first_ || n >= first_ + count_) return nullptr;
    *count = first_ + count_ - n;
    return data_ + (n - first_) * kRecordBytes;
  }

 protected:
  bool open_ = false;
  const unsigned char* data_ = nullptr;
  std::int64_t first_ = 1;
  std::int64_t count_ = 0;
  int chunk_tail_ = 0;
  bool at_end_ = false;
  int tail_bytes_ = 0;
};

// A deck file opened read-only. Records are served from a chunk of
// kChunkRecords records read at once.
class RecordFile final : public RecordSource, private RecordsInHand {
 public:
  static constexpr int kChunkRecords = 2048;  // 320 KiB: large reads, small memory

  // Reads the file that open() names, through an input of its own.
  RecordFile();
  // Reads `input`, which other readers may share (it must outlive this
  // source): open() opens it when it is not open yet, and otherwise reads
  // it again from its first record (on a stream, while its bytes from the
  // first on are still kept: a reader that is to read a stream after
  // another must be made before the other reads).
  explicit RecordFile(Input& input);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // A directory fails with EISDIR. The name "-" (kStandardInput) is
  // standard input (a file there is read from its start); close() leaves
  // standard input open.
  int open(std::string_view name) override;
  int read(std::int64_t n, const unsigned char** record) override;
  const unsigned char* peek(std::int64_t n, std::int64_t* count) const override {
    return RecordsInHand::peek(n, count);
  }
  int close() override;
  int tail_bytes() const override { return tail_bytes_; }
  const unsigned char* tail() const override {
    return tail_bytes_ > 0 ? data_ + count_ * kRecordBytes : nullptr;
  }

  bool rereadable() const override { return open_ && input_->rereadable(); }
  std::int64_t length() const override { return open_ ? input_->length() : -1; }

  // A regular file or a block device tells it from its length; a pipe or
  // a socket is read on, a chunk at a time, to its end or for at most
  // kCountedAhead records (a stream such as `cat /dev/zero` never ends). A
  // terminal or another device, which may never end, cannot tell.
  static constexpr std::int64_t kCountedAhead = std::int64_t{1} << 20;  // 160 MiB
  std::int64_t records_after(std::int64_t n, bool* more) override;

  bool is_open() const { return open_; }
  // The input read, for what its failures mean (Input::keeping_failed).
  const Input& input() const { return *input_; }

 private:
  int fill(std::int64_t first);

  Input own_;
  Input* input_;
  int reader_;
  bool seekable_ = false;
  PageBuffer chunk_;
  std::int64_t stream_next_ = 1;  // non-seekable: next record the stream delivers
  int read_error_ = 0;            // errno of a failed read: nothing past the records in hand
};

// Records held by the caller, read as a deck: `count` records from number
// `first` at `bytes` (the caller's memory, which must stay as it is while
// the source is open on it). A record outside them reads as kNotSupplied,
// unless `at_end` says that the deck ends after them (then kShortTail when
// `tail_bytes` of a partial record follow, else kPastEnd, as a file's end
// reads).
struct Supplied {
  const unsigned char* bytes = nullptr;
  std::int64_t first = 1;
  std::int64_t count = 0;
  bool at_end = false;
  int tail_bytes = 0;
  const unsigned char* tail = nullptr;  // those bytes, when the caller has them
};

// Where a RecordPieces source takes its next piece from when a record is
// not in hand (the viewer's File, read a chunk at a time through the page):
// a piece that holds record n, or one at the deck's end that ends before
// it, into *records (valid until the next call). 0, or a failure code.
class PieceSupplier {
 public:
  virtual int supply(std::int64_t n, Supplied* records) = 0;

 protected:
  PieceSupplier() = default;
  ~PieceSupplier() = default;
  PieceSupplier(const PieceSupplier&) = default;
  PieceSupplier& operator=(const PieceSupplier&) = default;
};

class RecordPieces final : public RecordSource, private RecordsInHand {
 public:
  RecordPieces() = default;
  // Records asked of `supplier` as they are read: open() starts with none
  // in hand.
  explicit RecordPieces(PieceSupplier& supplier) : supplier_(&supplier) {}

  // The records that the next open() serves; an open source keeps those it
  // was opened on.
  void supply(const Supplied& records) { next_ = records; }

  int open(std::string_view name) override;
  int read(std::int64_t n, const unsigned char** record) override;
  const unsigned char* peek(std::int64_t n, std::int64_t* count) const override {
    return RecordsInHand::peek(n, count);
  }
  int close() override;
  int tail_bytes() const override { return tail_bytes_; }
  const unsigned char* tail() const override { return tail_bytes_ > 0 ? tail_ : nullptr; }

 private:
  void take(const Supplied& records);

  PieceSupplier* supplier_ = nullptr;
  Supplied next_;
  const unsigned char* tail_ = nullptr;
};

}  // namespace iolayer

#endif  // DECK_RECORD_FILE_HPP

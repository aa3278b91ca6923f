// The I/O layer: the one place where the programs touch the operating system.
//
// It gives both programs
//   - a buffered writer for standard output (or, in tests, a string), and
//     table-driven number formatting that writes into a caller's char*;
//   - command-line argument fields and one-line input, blank-padded;
//   - the free-form integer reader used for option values;
//   - record files: decks opened read-only under a unit number and read as
//     160-byte records by 1-based number, in large chunks (no system call per
//     record), from regular files and also from pipes, FIFOs and devices read
//     front to back, or from records that the caller holds in memory;
//   - the stop: a run that cannot go on throws `Stop`, which only a program's
//     main catches, flushes output, reports and turns into an exit status.
//
// Failure codes of record files are nonzero and never -1, -2 or -3 (those are
// the record reader's check statuses): positive values are errno values,
// the layer's own codes are the constants below.
#ifndef DECK_IOLAYER_HPP
#define DECK_IOLAYER_HPP

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace iolayer {

// ---------------------------------------------------------------- output

// Where a Writer's full buffers go instead of a file descriptor: a stream
// that writes them its own way. put() takes all n bytes and returns 0, or
// the errno of a failure.
class Sink {
 public:
  virtual int put(const char* p, std::size_t n) = 0;

 protected:
  Sink() = default;
  ~Sink() = default;
  Sink(const Sink&) = default;
  Sink& operator=(const Sink&) = default;
};

// A line-oriented buffered writer. Output goes to a file descriptor in one
// write(2) per full buffer, to a Sink, or to a string (tests). After the
// first write error the writer stays failed, drops further output and keeps
// the errno.
class Writer {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;
  // The most a caller may ask `reserve` for: room for the longest image a
  // decoder can assemble in place, with its slack.
  static constexpr std::size_t kMaxReserve = 16 * 1024;

  explicit Writer(int fd) : fd_(fd) {}
  explicit Writer(Sink& stream) : fd_(-1), stream_(&stream) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Sends later output to *sink (appended) instead of the descriptor;
  // nullptr goes back to the descriptor. Pending output is flushed first.
  void capture(std::string* sink);

  // Room for n bytes (n <= kMaxReserve): write them at the returned pointer,
  // then hand the end to commit().
  char* reserve(std::size_t n) {
    if (kCapacity - used_ < n) drain();
    return buf_.data() + used_;
  }
  // How much `reserve` can give without a drain.
  std::size_t room() const { return kCapacity - used_; }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }

  void write(std::string_view text);
  void line(std::string_view text) {
    write(text);
    put('\n');
  }
  void put(char c) {
    if (used_ == kCapacity) drain();
    buf_[used_++] = c;
  }

  // Writes out everything buffered. Returns false once the writer has failed.
  bool flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  // Forgets a past failure (tests reuse the process writer).
  void reset() {
    used_ = 0;
    error_ = 0;
  }

 private:
  void drain();

  std::array<char, kCapacity> buf_{};
  std::size_t used_ = 0;
  int fd_;
  Sink* stream_ = nullptr;
  std::string* sink_ = nullptr;
  int error_ = 0;
};

// Writes all n bytes at p to the descriptor, however many write(2) calls
// that takes (a signal may cut one short). Returns 0, or the errno of the
// write that failed.
int write_all(int fd, const char* p, std::size_t n);

// The process's standard output. Every line of the programs goes through it.
Writer& out();

// A report on standard error, "program: text" as one line, after standard
// output has been flushed so that the two streams keep their order.
void report(std::string_view program, std::string_view text);
// Text written to standard error as it is (a usage line), also after a flush.
void report_raw(std::string_view text);

// ---------------------------------------------------------------- numbers

// Decimal at minimal width, a minus sign in front of a negative value.
char* put_decimal(char* p, std::int64_t value);

// The value in octal with at least `digits` digits (zeros in front),
// right-justified with blanks to `width`. A negative value shows as a minus
// sign in front of the digits of its magnitude, so that -1 in a field of 3
// with 2 digits reads "-01".
char* put_octal(char* p, std::int64_t value, int width, int digits);

// " dddd" for every 12-bit value, padded to 8 bytes so that one 8-byte copy
// writes a whole field of the octal column dump.
extern const std::array<std::array<char, 8>, 4096> kOctalFields;

// One column value (0..4095) as a blank and four octal digits: 5 characters.
// Stores 8 bytes at p (the caller keeps 3 spare bytes of room) and returns p + 5.
// Inline: the octal dump writes 80 of these per record.
inline char* put_octal_field5(char* p, int value) {
  std::memcpy(p, kOctalFields[static_cast<std::size_t>(value & 07777)].data(), 8);
  return p + 5;
}

// Short copies and fills (a card line or less) in fixed-size pieces that the
// compiler inlines, the last piece ending exactly at n (pieces may overlap):
// a call to memcpy or memset per run would cost more than the work.
inline void copy_short(char* to, const char* from, std::size_t n) {
  auto piece = [to, from](std::size_t at, std::size_t size) {
    std::memcpy(to + at, from + at, size);
  };
  if (n >= 16) {
    for (std::size_t at = 0; at + 16 < n; at += 16) piece(at, 16);
    piece(n - 16, 16);
  } else if (n >= 8) {
    piece(0, 8);
    piece(n - 8, 8);
  } else if (n >= 4) {
    piece(0, 4);
    piece(n - 4, 4);
  } else {
    for (std::size_t at = 0; at < n; ++at) to[at] = from[at];
  }
}

inline void fill_short(char* to, char c, std::size_t n) {
  char run[16];
  std::memset(run, c, sizeof run);
  if (n >= 16) {
    for (std::size_t at = 0; at + 16 < n; at += 16) std::memcpy(to + at, run, 16);
    std::memcpy(to + n - 16, run, 16);
  } else if (n >= 8) {
    std::memcpy(to, run, 8);
    std::memcpy(to + n - 8, run, 8);
  } else if (n >= 4) {
    std::memcpy(to, run, 4);
    std::memcpy(to + n - 4, run, 4);
  } else {
    for (std::size_t at = 0; at < n; ++at) to[at] = c;
  }
}

// ---------------------------------------------------------------- input

// Argument n (1 = the first after the program name) of argv, blank-padded or
// cut to `length`; n past the last argument gives `length` blanks.
std::string fetch_argument(int argc, const char* const* argv, int n, std::size_t length);

// The text without its trailing blanks. Inline: the listing trims every line.
inline std::string_view trim_trailing(std::string_view text) {
  // Eight blanks at a time first: listing lines often end in long runs of them.
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + n - 8, 8);
    if (word != kBlanks) {
      // The last byte that is not a blank is the highest nonzero byte of the
      // difference, on a little-endian machine the most significant one.
      std::uint64_t diff = word ^ kBlanks;
      if constexpr (std::endian::native == std::endian::little) {
        return text.substr(0, n - static_cast<std::size_t>(std::countl_zero(diff) / 8));
      }
      break;
    }
    n -= 8;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// Reads one line of standard input (without its line end) into *line.
// Returns false at end of input before any character, or on a read error
// (then *error holds the errno). Standard output is flushed first.
bool read_line(std::string* line, int* error);

// Free-form integer of an option value: leading blanks skipped, an optional
// sign, decimal digits, ended by a blank, a comma, a slash or the end of the
// field.
enum class IntResult {
  kValue,      // *value holds the integer
  kNoValue,    // a comma or slash came first: the variable keeps its value
  kBlank,      // nothing but blanks
  kNotNumber,  // anything else before the end of the value
  kTooLarge,   // digits that do not fit a signed 32-bit integer
};
IntResult read_integer(std::string_view field, std::int32_t* value);

// ---------------------------------------------------------------- records

inline constexpr int kRecordBytes = 160;

// Failure codes of the layer's own (errno values are positive).
inline constexpr int kPastEnd = -10;      // the record lies past the end of the file
inline constexpr int kShortTail = -11;    // the file ends inside the record
inline constexpr int kBadRecord = -12;    // record number below 1
inline constexpr int kNotOpen = -13;      // no file is open on the unit
inline constexpr int kCannotSeek = -14;   // a record before the current one on a pipe
inline constexpr int kNotSupplied = -15;  // a record outside those supplied in memory

// The reason for a failure code, as a user reads it.
std::string reason(int code);

// Text from the command line or standard input (an option value, a file name)
// as a report shows it: control characters (a line end, an escape) as a
// backslash and three octal digits, so that the report stays one line and
// cannot drive the terminal. Other bytes are kept as they are.
std::string visible(std::string_view text);

// The report text of a record that could not be read:
// "FILE: record N cannot be read: REASON", FILE shown by visible().
std::string read_failure(std::string_view file, std::int32_t record, int code);

// A deck file opened read-only. Records are served from a chunk of
// kChunkRecords records read at once. Regular files and block devices are read
// by offset; anything else (pipes, FIFOs, character devices) front to back,
// where a record before the current chunk can no longer be had.
class RecordFile {
 public:
  static constexpr int kChunkRecords = 2048;  // 320 KiB: large reads, small memory

  RecordFile();
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // 0, or the errno of the failure. A directory fails with EISDIR. A name
  // given to supply() opens the records supplied under it.
  int open(const std::string& name);
  // 0 and *record pointing at the record's 160 bytes (valid until the next
  // read or close), or a failure code.
  int read(std::int32_t n, const unsigned char** record);
  // Record n and those after it that are in the chunk in hand, without any
  // I/O: their bytes, one record after the other, and *count, how many; or
  // nullptr when record n is not in hand.
  const unsigned char* peek(std::int32_t n, std::int64_t* count) const {
    if (!is_open() || n < first_ || n >= first_ + count_) return nullptr;
    *count = first_ + count_ - n;
    return data_ + (n - first_) * kRecordBytes;
  }
  // 0, or the errno of a failed close. Closing a closed file is 0.
  int close();

  bool is_open() const { return fd_ >= 0 || supplied_; }
  const std::string& name() const { return name_; }
  // After kShortTail: how many bytes the file holds past its last whole record.
  int tail_bytes() const { return tail_bytes_; }

 private:
  int fill(std::int64_t first);

  int fd_ = -1;
  bool seekable_ = false;
  bool supplied_ = false;  // the records are the caller's (supply()), no file
  std::string name_;
  std::unique_ptr<unsigned char[]> chunk_;
  const unsigned char* data_ = nullptr;  // the records in hand: the chunk, or the supplied ones
  std::int64_t first_ = 1;               // number of the chunk's first record
  std::int64_t count_ = 0;               // whole records in the chunk
  int chunk_tail_ = 0;                   // bytes after the whole records, at end of file
  bool at_end_ = false;                  // the chunk reaches the end of the file
  std::int64_t stream_next_ = 1;         // non-seekable: next record the stream delivers
  int tail_bytes_ = 0;
  int read_error_ = 0;  // errno of a failed read: nothing past the records in hand
};

// Records held by the caller, read as a deck: a deck that arrives in pieces
// (in the browser, the user's File read front to back) is decoded from the
// pieces themselves, never from a file. RecordFile::open(name) of the name
// last given to supply() serves `count` records from number `first` at
// `bytes` (the caller's memory, which must stay as it is until that file is
// closed); a record outside them reads as kNotSupplied, unless `at_end`
// says that the deck ends after them (then kShortTail when `tail_bytes` of
// a partial record follow, else kPastEnd, as a file's end reads). One name
// is supplied at a time; each call replaces the last, for files opened
// after it.
struct Supplied {
  const unsigned char* bytes = nullptr;
  std::int64_t first = 1;
  std::int64_t count = 0;
  bool at_end = false;
  int tail_bytes = 0;
};
void supply(std::string_view name, const Supplied& records);

// Record files by unit number, as the record reader names them.
// With `iostat` a failure is stored there (0 on success); without it, a
// failure throws Stop.
void open_unit(int unit, std::string_view name, int* iostat = nullptr);
void read_unit(int unit, std::int32_t n, const unsigned char** record, int* iostat = nullptr);
// Record n of the unit and those after it that are already in hand
// (RecordFile::peek), else nullptr: never any I/O, never a failure.
const unsigned char* peek_unit(int unit, std::int32_t n, std::int64_t* count);
void close_unit(int unit, int* iostat = nullptr);
// The file open on a unit, or nullptr.
const RecordFile* unit_file(int unit);

// ---------------------------------------------------------------- the stop

// Thrown to end a run early. Only a program's main catches it: it flushes
// standard output, reports on standard error and exits.
struct Stop {
  enum class Kind {
    kDamagedRecord,  // a record failed a check; its message and dump are out
    kOpenFailed,     // `file` could not be opened: `code`
    kReadFailed,     // record `record` of `file` could not be read: `code`
    kCloseFailed,    // `file` could not be closed: `code`
  };
  Kind kind;
  std::int32_t record = 0;
  int code = 0;
  std::string file;
};

}  // namespace iolayer

#endif  // DECK_IOLAYER_HPP

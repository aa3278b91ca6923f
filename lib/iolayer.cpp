/*
 * Moves bytes between the programs and the operating system: buffered output, numbers as text,
 * arguments and input lines, and fixed-length records read by number. Output gathers in a Writer
 * and leaves through drain(); reports and read_line() flush the shared standard output writer
 * first, so that text appears in order. Records come from a window of consecutive records that
 * read() serves from and fill() replaces, or from a deck given to supply() before the open. The
 * unit functions keep a few static record files by number, and opening, reading or closing one
 * ends in a status or a thrown Stop.
 */
#include "iolayer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

namespace iolayer {

// ---------------------------------------------------------------- output

void Writer::capture(std::string* sink) {
  // Text buffered so far belongs to the old target, so it has to leave before sink_ changes. A
  // null sink sends later text to the stream or descriptor again.
  flush();
  sink_ = sink;
}

void Writer::write(std::string_view text) {
  while (!text.empty()) {
    // Emptying a full buffer first makes n at least 1 below, so the loop moves on. Text longer
    // than kCapacity goes through in several rounds.
    if (used_ == kCapacity) drain();
    std::size_t n = std::min(text.size(), kCapacity - used_);
    std::memcpy(buf_.data() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

// Empties the buffer into the target; on failure the output is dropped.
void Writer::drain() {
  // The first error sticks: nothing more is sent after it, yet used_ still returns to 0, so
  // write() cannot stall on a dead target.
  if (error_ == 0 && used_ > 0) {
    if (sink_ != nullptr) {
      sink_->append(buf_.data(), used_);
    } else if (stream_ != nullptr) {
      error_ = stream_->put(buf_.data(), used_);
    } else {
      error_ = write_all(fd_, buf_.data(), used_);
    }
  }
  used_ = 0;
}

bool Writer::flush() {
  drain();
  return error_ == 0;
}

// Returns 0 once all n bytes are out, or the errno of the write that failed, when a front part may
// already be written. A single write may take fewer bytes than asked, so the rest is offered
// again.
int write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

Writer& out() {
  static Writer writer(STDOUT_FILENO);
  return writer;
}

namespace {

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to say it
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void report(std::string_view program, std::string_view text) {
  std::string line;
  // The 3 is for the colon, the blank and the newline. The line is built whole so that it can go
  // out in one write.
  line.reserve(program.size() + text.size() + 3);
  line.append(program).append(": ").append(text).push_back('\n');
  report_raw(line);
}

void report_raw(std::string_view text) {
  // Puts a report after the output that led to it where both go to one terminal. A failed flush
  // does not hold the report back.
  out().flush();
  write_stderr(text);
}

// ---------------------------------------------------------------- numbers

namespace {

// Two decimal digits per lookup: halves the divisions of put_decimal.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    // The digits of i stand at 2 * i: 47 has its '4' at 94 and its '7' at 95.
    const auto at = static_cast<std::size_t>(i) * 2;
    t[at] = static_cast<char>('0' + i / 10);
    t[at + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

constexpr std::array<std::array<char, 8>, 4096> make_octal_fields() {
  std::array<std::array<char, 8>, 4096> t{};
  for (int v = 0; v < 4096; ++v) {
    auto& f = t[static_cast<std::size_t>(v)];
    // An entry is a blank, four octal digits with leading zeros and three blanks: 83 is octal 123
    // and gives 0123 between them. Digit d counts from the right, so d = 0 lands in f[4].
    f[0] = ' ';
    for (int d = 0; d < 4; ++d)
      f[static_cast<std::size_t>(4 - d)] = static_cast<char>('0' + ((v >> (3 * d)) & 7));
    f[5] = f[6] = f[7] = ' ';
  }
  return t;
}

}  // namespace

constinit const std::array<std::array<char, 8>, 4096> kOctalFields = make_octal_fields();

// Writes the shortest decimal form at p, at most 20 characters and no end mark, and returns the
// place after it. Digits are made from the right in pairs: 12345 gives 45, then 23, then the
// single 1.
char* put_decimal(char* p, std::int64_t value) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *p++ = '-';
    // Negating as unsigned also works for the smallest int64, whose magnitude has no signed form.
    magnitude = 0 - magnitude;
  }
  char digits[20];
  char* end = digits + sizeof digits;
  char* q = end;
  while (magnitude >= 100) {
    std::size_t pair = static_cast<std::size_t>(magnitude % 100) * 2;
    magnitude /= 100;
    *--q = kDigitPairs[pair + 1];
    *--q = kDigitPairs[pair];
  }
  if (magnitude >= 10) {
    std::size_t pair = static_cast<std::size_t>(magnitude) * 2;
    *--q = kDigitPairs[pair + 1];
    *--q = kDigitPairs[pair];
  } else {
    *--q = static_cast<char>('0' + magnitude);
  }
  std::size_t n = static_cast<std::size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

// Fills up to `digits` with zeros, then up to `width` with blanks in front: value 8, width 6,
// digits 4 gives two blanks and 0010. A value longer than the width is written in full. The sign
// counts in the width but not in the digits, and `text` has 24 places, so `digits` may be at most
// 23.
char* put_octal(char* p, std::int64_t value, int width, int digits) {
  bool negative = value < 0;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (negative) magnitude = 0 - magnitude;
  char text[24];
  char* end = text + sizeof text;
  char* q = end;
  do {
    *--q = static_cast<char>('0' + (magnitude & 7));
    magnitude >>= 3;
  } while (magnitude != 0);
  while (end - q < digits) *--q = '0';
  if (negative) *--q = '-';
  for (long pad = width - (end - q); pad > 0; --pad) *p++ = ' ';
  std::size_t n = static_cast<std::size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

// ---------------------------------------------------------------- input

std::string fetch_argument(int argc, const char* const* argv, int n, std::size_t length) {
  // The result is exactly `length` characters: a shorter argument is followed by blanks, a longer
  // one is cut, and a missing one or n = 0 gives all blanks.
  std::string field(length, ' ');
  if (n >= 1 && n < argc && argv[n] != nullptr) {
    std::string_view arg(argv[n]);
    field.replace(0, std::min(arg.size(), length), arg.substr(0, length));
  }
  return field;
}

bool read_line(std::string* line, int* error) {
  // A prompt still in the buffer has to be seen before the program waits for input.
  out().flush();
  line->clear();
  *error = 0;
  // One byte at a time, so that nothing after the line is taken from a
  // standard input that others may read on.
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    // A last line without a newline still counts as a line. False with *error at 0 means the input
    // had nothing left.
    if (n == 0) return !line->empty();
    if (c == '\n') return true;
    line->push_back(c);
  }
}

// Reads one integer after leading blanks, ended by a blank, comma, slash or the end of the field.
// *value is written only with kValue, so a caller's default survives the other results. The field
// "-12,5" gives -12, ",5" gives kNoValue and "12x" gives kNotNumber.
IntResult read_integer(std::string_view field, std::int32_t* value) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size()) return IntResult::kBlank;
  if (field[i] == ',' || field[i] == '/') return IntResult::kNoValue;
  bool negative = false;
  if (field[i] == '+' || field[i] == '-') negative = field[i++] == '-';
  std::int64_t magnitude = 0;
  std::size_t first_digit = i;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (field[i] - '0');
    // The limit is one above INT32_MAX so that -2147483648 gets through; the same digits without a
    // minus are caught below. Stopping here also keeps a long row of digits from overflowing
    // magnitude.
    if (magnitude > std::int64_t{INT32_MAX} + 1) return IntResult::kTooLarge;
  }
  if (i == first_digit) return IntResult::kNotNumber;
  if (i < field.size() && field[i] != ' ' && field[i] != ',' && field[i] != '/') {
    return IntResult::kNotNumber;
  }
  std::int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX || v < INT32_MIN) return IntResult::kTooLarge;
  *value = static_cast<std::int32_t>(v);
  return IntResult::kValue;
}

// ---------------------------------------------------------------- records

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
    default:
      return code > 0 ? std::strerror(code) : "unknown failure " + std::to_string(code);
  }
}

std::string visible(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters become a backslash and three octal digits, so that a file name cannot
    // break up a message: a newline (10) shows as \012. Bytes from 128 up pass unchanged.
    if (u < 32 || u == 127) {
      s += {'\\', static_cast<char>('0' + (u >> 6)), static_cast<char>('0' + ((u >> 3) & 7)),
            static_cast<char>('0' + (u & 7))};
    } else {
      s += c;
    }
  }
  return s;
}

std::string read_failure(std::string_view file, std::int32_t record, int code) {
  return visible(file) + ": record " + std::to_string(record) + " cannot be read: " + reason(code);
}

RecordFile::RecordFile() = default;
RecordFile::~RecordFile() {
  close();
}

namespace {

struct SuppliedDeck {
  std::string name;
  Supplied records;
  // Tells a deck supplied under an empty name from none supplied at all.
  bool named = false;
};

SuppliedDeck& supplied_deck() {
  static SuppliedDeck deck;
  return deck;
}

}  // namespace

void supply(std::string_view name, const Supplied& records) {
  SuppliedDeck& deck = supplied_deck();
  deck.name = name;
  deck.records = records;
  deck.named = true;
}

int RecordFile::open(const std::string& name) {
  close();
  if (const SuppliedDeck& deck = supplied_deck(); deck.named && deck.name == name) {
    supplied_ = true;
    name_ = name;
    data_ = deck.records.bytes;
    first_ = deck.records.first;
    count_ = deck.records.count;
    at_end_ = deck.records.at_end;
    // Tail bytes count only where the supplied records reach the end of the deck; otherwise read()
    // answers kNotSupplied behind them.
    chunk_tail_ = deck.records.at_end ? deck.records.tail_bytes : 0;
    tail_bytes_ = 0;
    read_error_ = 0;
    return 0;
  }
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  // A directory can be opened for reading and would fail only at the first read, so it is turned
  // away here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  // Regular files and block devices are read at any offset; anything else, such as a pipe, only
  // forward, with stream_next_ as its position.
  seekable_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  if (seekable_) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The chunk is kept across close() and open(), so it is allocated once.
  if (!chunk_) chunk_.reset(new unsigned char[std::size_t{kChunkRecords} * kRecordBytes]);
  fd_ = fd;
  name_ = name;
  data_ = chunk_.get();
  // The window starts out empty at record 1, so the first read() falls outside it and calls
  // fill().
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
  if (supplied_) {
    supplied_ = false;
    data_ = nullptr;
    count_ = 0;
    return 0;
  }
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  count_ = 0;
  // Linux releases the descriptor even when close() is interrupted, so EINTR counts as success and
  // the close is not repeated.
  return rc == 0 || errno == EINTR ? 0 : errno;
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
      // The inner call starts at stream_next_ itself, so it skips nothing and goes no deeper.
      int rc = fill(stream_next_);
      if (rc != 0) return rc;
    }
    // The input ended before `first`; an empty window placed there makes read() answer kPastEnd.
    if (at_end_ && first >= stream_next_) {
      count_ = 0;
      first_ = first;
      chunk_tail_ = 0;
      return 0;
    }
  }
  const off_t offset = static_cast<off_t>((first - 1) * kRecordBytes);
  std::size_t got = 0;
  bool end = false;
  // A pipe may give a few bytes at a time, so reading goes on until the chunk is full or a read
  // returns 0. A file that ends exactly with the chunk does not show its end yet; the next fill()
  // finds it.
  while (got < capacity) {
    ssize_t n = seekable_ ? ::pread(fd_, chunk_.get() + got, capacity - got,
                                    offset + static_cast<off_t>(got))
                          : ::read(fd_, chunk_.get() + got, capacity - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error_ = errno;
      break;
    }
    if (n == 0) {
      end = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (read_error_ != 0 && got < std::size_t{kRecordBytes}) {
    count_ = 0;
    return read_error_;
  }
  // On a pipe the window starts where the stream stood, less than kChunkRecords before `first`, so
  // a full chunk still reaches it.
  std::int64_t delivered = seekable_ ? first : stream_next_;
  first_ = delivered;
  count_ = static_cast<std::int64_t>(got / kRecordBytes);
  // Bytes left over before a failed read are no short last record, so they are not counted as a
  // tail.
  chunk_tail_ = read_error_ != 0 ? 0 : static_cast<int>(got % kRecordBytes);
  at_end_ = end;
  if (!seekable_) stream_next_ = delivered + count_;
  return 0;
}

// With first_ 101 and count_ 50, records 101 to 150 are served without a system call. *record
// points into the window, so it holds only until a read outside the window refills the chunk.
int RecordFile::read(std::int32_t n, const unsigned char** record) {
  if (!is_open()) return kNotOpen;
  if (n < 1) return kBadRecord;
  if (n < first_ || n >= first_ + count_) {
    // Past a chunk that already reached the end of the file there is nothing.
    if (!(at_end_ && n >= first_ + count_)) {
      if (supplied_) return kNotSupplied;
      int rc = fill(n);
      if (rc != 0) return rc;
    }
    if (n < first_ || n >= first_ + count_) {
      // fill() may have kept whole records before a failed read; the failure is due once n lies
      // behind them. Only the number right after the last whole record can be the short one, and
      // later numbers are past the end.
      if (read_error_ != 0) return read_error_;
      if (at_end_ && n == first_ + count_ && chunk_tail_ > 0) {
        tail_bytes_ = chunk_tail_;
        return kShortTail;
      }
      return kPastEnd;
    }
  }
  *record = data_ + (n - first_) * kRecordBytes;
  return 0;
}

// ---------------------------------------------------------------- units

namespace {

struct UnitSlot {
  int unit = 0;
  bool used = false;
  RecordFile file;
};

// The programs open one deck at a time; a few slots leave room for tests.
std::array<UnitSlot, 4>& unit_slots() {
  static std::array<UnitSlot, 4> slots;
  return slots;
}

UnitSlot* find_unit(int unit) {
  for (UnitSlot& slot : unit_slots()) {
    if (slot.used && slot.unit == unit) return &slot;
  }
  return nullptr;
}

// With a status the code goes there; without one a failure ends the run.
void settle(int code, int* iostat, Stop::Kind kind, std::int32_t record, const std::string& file) {
  if (iostat != nullptr) {
    *iostat = code;
  } else if (code != 0) {
    throw Stop{kind, record, code, file};
  }
}

}  // namespace

void open_unit(int unit, std::string_view name, int* iostat) {
  UnitSlot* slot = find_unit(unit);
  // A unit already open keeps its slot, and RecordFile::open() closes its old file first. With no
  // slot free, code stays EMFILE.
  if (slot == nullptr) {
    for (UnitSlot& s : unit_slots()) {
      if (!s.used) {
        slot = &s;
        break;
      }
    }
  }
  int code = EMFILE;
  if (slot != nullptr) {
    code = slot->file.open(std::string(name));
    slot->unit = unit;
    // A failed open frees the slot, even if the unit was open before.
    slot->used = code == 0;
  }
  if (code != 0 || iostat != nullptr) {
    settle(code, iostat, Stop::Kind::kOpenFailed, 0, std::string(name));
  }
}

void read_unit(int unit, std::int32_t n, const unsigned char** record, int* iostat) {
  UnitSlot* slot = find_unit(unit);
  int code = slot == nullptr ? kNotOpen : slot->file.read(n, record);
  // The status is stored here because calling settle() would build a file name string for each
  // record read.
  if (iostat != nullptr) {
    *iostat = code;
  } else if (code != 0) {
    settle(code, nullptr, Stop::Kind::kReadFailed, n,
           slot == nullptr ? std::string() : slot->file.name());
  }
}

const unsigned char* peek_unit(int unit, std::int32_t n, std::int64_t* count) {
  const UnitSlot* slot = find_unit(unit);
  return slot == nullptr ? nullptr : slot->file.peek(n, count);
}

void close_unit(int unit, int* iostat) {
  UnitSlot* slot = find_unit(unit);
  // Closing a unit that is not open succeeds with code 0.
  int code = 0;
  std::string name;
  if (slot != nullptr) {
    name = slot->file.name();
    code = slot->file.close();
    slot->used = false;
  }
  settle(code, iostat, Stop::Kind::kCloseFailed, 0, name);
}

const RecordFile* unit_file(int unit) {
  UnitSlot* slot = find_unit(unit);
  return slot == nullptr ? nullptr : &slot->file;
}

}  // namespace iolayer

// The buffered writer: where every line the programs and the library write
// goes, to a file descriptor, a Sink or a string.
//
// Nothing here is process-wide: a program's main makes the writer of its
// standard output and hands it to whatever writes; tests hand in a writer
// into a string. Callers may rely on:
//   - one write(2) per full buffer (kCapacity), none per line;
//   - after the first write error the writer stays failed, drops further
//     output and keeps the errno;
//   - reports on standard error (report, report_raw) flush the writer first,
//     so that the two streams keep their order.
#ifndef DECK_WRITER_HPP
#define DECK_WRITER_HPP

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace iolayer {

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

// A line-oriented buffered writer.
class Writer {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;
  // The most a caller may ask `reserve` for: room for the longest image a
  // decoder can assemble in place, with its slack.
  static constexpr std::size_t kMaxReserve = 16 * 1024;

  explicit Writer(int fd) : fd_(fd) {}
  explicit Writer(Sink& stream) : fd_(-1), stream_(&stream) {}
  // Appends to *text.
  explicit Writer(std::string* text) : fd_(-1), sink_(text) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Sends later output to *sink (appended) instead of the descriptor or the
  // Sink; nullptr goes back to them. Pending output is flushed first.
  void capture(std::string* sink);

  // Room for n bytes (n <= kMaxReserve, or any n up to room()): write them
  // at the returned pointer, then hand the end to commit().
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
  // The descriptor written to, or -1 for a Sink or a string.
  int fd() const { return stream_ == nullptr && sink_ == nullptr ? fd_ : -1; }
  // Whether that descriptor is a terminal (which gets no binary deck).
  bool to_terminal() const;
  // Marks the writer failed with `code`, as a failed write would.
  void fail(int code) {
    if (error_ == 0) error_ = code;
  }
  // Drops what is buffered and forgets a past failure.
  void reset() {
    used_ = 0;
    error_ = 0;
  }

 private:
  void drain();

  alignas(64) std::array<char, kCapacity> buf_{};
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

// A report on standard error, "program: text" as one line, after `out` (the
// program's standard output) has been flushed.
void report(Writer& out, std::string_view program, std::string_view text);
// Text written to standard error as it is (a usage line), also after a flush.
void report_raw(Writer& out, std::string_view text);

}  // namespace iolayer

#endif  // DECK_WRITER_HPP

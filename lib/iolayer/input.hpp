// An input named on the command line, opened once and read once, by one
// reader or several: the way every program reads the files it is given.
//
// A regular file or a block device is read by offset, as often as its
// readers like. Any other input (a pipe, a FIFO, a character device,
// /dev/stdin or <(...) on a pipe) is one stream: each of its bytes is read
// from the operating system once, and the bytes that a reader further
// behind will still ask for are kept, in memory up to kMemoryKept bytes and
// past that in a Spool, until every reader has read them. An input that is
// identified first and read afterwards is so opened and read once: the
// reader that reads it afterwards joins before identification reads, and
// is handed the kept bytes first, then the rest of the stream as it comes.
//
// Callers may rely on:
//   - read() fills the caller's buffer but at the end of the input or at a
//     failure, from the kept bytes and the stream, one read(2) or pread(2)
//     loop a buffer; nothing is kept while no other reader is behind;
//   - on a stream a reader reads from its offset on, front to back; an
//     offset before the oldest byte kept is kCannotSeek;
//   - failures are values (errno values, or the layer's codes of
//     record_file.hpp); a failure to keep bytes (the spool's limit,
//     kTooMuchToKeep, or a full disk) ends every later read with that
//     failure, and keeping_failed() tells it from the input's own;
//   - memory is at most kMemoryKept bytes and a reader's place, whatever
//     the size of the input.
#ifndef DECK_INPUT_HPP
#define DECK_INPUT_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "iolayer/page_buffer.hpp"
#include "iolayer/spool.hpp"

namespace iolayer {

class Input {
 public:
  // More than a RecordFile's chunk (320 KiB): two readers of one stream a
  // chunk apart keep it in memory.
  static constexpr std::size_t kMemoryKept = std::size_t{512} * 1024;

  // `limit` and `folder`: the spool's (spool.hpp).
  explicit Input(std::uint64_t limit = kSpoolLimit, std::string folder = {});
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `name` read-only (an open input is closed first; every reader is
  // back at offset 0); standard input when the name says so (arguments.hpp),
  // through a descriptor of its own. 0 or the errno; a directory is EISDIR.
  int open(std::string_view name);
  // 0, or the errno of a failed close. Closing a closed input is 0.
  int close();
  bool is_open() const { return fd_ >= 0; }
  // Whether it is read by offset (a regular file or a block device).
  bool rereadable() const { return rereadable_; }
  // Whether it is a pipe, a FIFO or a socket: a stream that ends when its
  // writer is done (unlike a terminal or a device such as /dev/zero).
  bool is_pipe() const { return pipe_; }
  // The bytes it holds now, when it is read by offset; else -1.
  std::int64_t length() const;

  // A new reader, at offset 0; its number for read(). Readers may join
  // before the input is open.
  int join();
  // The reader reads no more: nothing is kept for it.
  void leave(int reader);
  // The reader reads from offset 0 again (on a stream, served only while
  // the bytes from 0 on are still kept).
  void rewind(int reader);

  // Reads bytes from offset `at` on for `reader` into buf, until n are
  // read, the input ends or a read fails; *got says how many. 0 or the
  // failure code (the bytes before it are in buf).
  int read(int reader, std::uint64_t at, unsigned char* buf, std::size_t n, std::size_t* got);

  // Whether the last failure was in keeping bytes, not in reading them.
  bool keeping_failed() const { return keep_error_ != 0; }
  // The spool's folder, for messages.
  const std::string& spool_folder() const { return spool_.folder(); }

 private:
  int read_stream(int reader, std::uint64_t at, unsigned char* buf, std::size_t n,
                  std::size_t* got);
  std::uint64_t behind(int except) const;
  int keep(const unsigned char* p, std::size_t n);
  int take_kept(std::uint64_t at, unsigned char* buf, std::size_t n, std::size_t* got) const;
  void drop_read();
  void reset();

  int fd_ = -1;
  bool rereadable_ = false;
  bool pipe_ = false;
  // Each reader's place: the lowest offset it may still ask for; UINT64_MAX
  // for one that left.
  std::vector<std::uint64_t> places_;
  // A stream: bytes taken from it so far, and how it ended.
  std::uint64_t taken_ = 0;
  bool ended_ = false;
  int stream_error_ = 0;
  // The kept bytes [kept_from_, taken_): the first memory_used_ in memory,
  // the rest in the spool.
  std::uint64_t kept_from_ = 0;
  PageBuffer memory_;
  std::size_t memory_used_ = 0;
  Spool spool_;
  int keep_error_ = 0;
};

// Whether two names are one stream (the same pipe, FIFO or socket, as
// /dev/stdin twice is), which only one open may read: opening a FIFO a
// second time could wait for a writer that has gone.
bool same_stream(std::string_view a, std::string_view b);

}  // namespace iolayer

#endif  // DECK_INPUT_HPP

// The spool: an unnamed temporary file that a program keeps bytes in while
// it cannot yet hand them on (a piped text read twice, an input read again
// after it was identified, output held until every card has converted, a
// hunk whose counts come before its lines).
//
// The file is made with O_TMPFILE in its folder (the folder given, else
// $TMPDIR, else /tmp); where the file system has no O_TMPFILE, it is a file
// made there and unlinked at once, with the signals that end a process held
// back in between. It has no name, so it vanishes with the process however
// the process ends, and nothing is left in the folder.
//
// Callers may rely on:
//   - bytes are appended in the caller's blocks, one write(2) loop a block,
//     and read back from any offset below size();
//   - an append past the limit (a constructor parameter; the programs use
//     kSpoolLimit) fails with kTooMuchToKeep and appends nothing, so that an
//     endless input stops with a clear reason before the disk is full; a
//     full disk is the append's errno (ENOSPC), as a file size limit is
//     EFBIG;
//   - the file is made at open() or at the first append, never before;
//     failures are values: 0, an errno, or one of the layer's codes
//     (record_file.hpp);
//   - its descriptor is never 0, 1 or 2.
#ifndef DECK_SPOOL_HPP
#define DECK_SPOOL_HPP

#include <cstddef>
#include <cstdint>
#include <string>

#include "iolayer/writer.hpp"

namespace iolayer {

// What the programs keep in one spool at most: 64 GiB, more than any deck
// of cards, less than an endless input would fill.
inline constexpr std::uint64_t kSpoolLimit = std::uint64_t{64} << 30;

// The folder temporary files go to: $TMPDIR when set and not empty, else /tmp.
std::string temp_folder();

// `fd` moved above 2 (with a standard stream closed, a new file could take
// its number and receive what is meant for that stream): the descriptor,
// or -1 and errno; `fd` is closed when it moved.
int above_standard(int fd);

// A Sink too: a Writer over a spool appends its full buffers.
class Spool final : public Sink {
 public:
  // `folder` empty: temp_folder().
  explicit Spool(std::uint64_t limit = kSpoolLimit, std::string folder = {});
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Makes the file now, so that a folder that cannot take it is told at
  // once. 0 or the errno.
  int open();
  // Appends n bytes. 0, kTooMuchToKeep, or the errno of the write.
  int append(const void* p, std::size_t n);
  int put(const char* p, std::size_t n) override { return append(p, n); }
  // Reads bytes from offset `at` on into buf until n are read or size() is
  // reached; *got says how many. 0 or the errno of the read.
  int read(std::uint64_t at, void* buf, std::size_t n, std::size_t* got) const;
  // Writes bytes [from, size()) onto `out`: to a descriptor copied by the
  // kernel (sendfile), else read straight into its buffer. 0 or the errno
  // of the read (the writer keeps the failure of a write).
  int copy_to(Writer& out, std::uint64_t from = 0) const;
  // Empties the spool; the file stays for later appends. 0 or the errno.
  int clear();

  std::uint64_t size() const { return size_; }
  std::uint64_t limit() const { return limit_; }
  // Where the file is or will be made, for messages.
  const std::string& folder() const { return folder_; }

 private:
  std::uint64_t limit_;
  std::string folder_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace iolayer

#endif  // DECK_SPOOL_HPP

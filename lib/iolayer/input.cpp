/*
 * Serves one opened input to several readers, each known by its index in places_. open() sorts the
 * input into one read by offset or a stream, and read() follows that choice: a pread loop, or
 * read_stream(). On a stream, bytes below taken_ come from the kept range and bytes at taken_ from
 * the descriptor; the places of the other readers decide whether fresh bytes are kept, and
 * drop_read() empties the range once no reader needs it.
 */
#include "iolayer/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "iolayer/arguments.hpp"
#include "iolayer/record_file.hpp"

namespace iolayer {

Input::Input(std::uint64_t limit, std::string folder) : spool_(limit, std::move(folder)) {}

Input::~Input() {
  close();
}

void Input::reset() {
  taken_ = 0;
  ended_ = false;
  stream_error_ = 0;
  kept_from_ = 0;
  memory_used_ = 0;
  keep_error_ = 0;
  static_cast<void>(spool_.clear());
  // Entries are not erased, since a reader's number is its index: one that left stays out across a
  // new open().
  for (std::uint64_t& place : places_) {
    if (place != UINT64_MAX) place = 0;
  }
}

int Input::open(std::string_view name) {
  close();
  reset();
  const std::string path(name);
  int fd;
  if (is_standard_input(name)) {
    // A descriptor of its own, so that close() leaves standard input open.
    fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    // Held for writing only (hold_standard_input): as closed.
    if (fd >= 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
      ::close(fd);
      return EBADF;
    }
  } else {
    // Opening a FIFO can wait for a writer, and a signal may interrupt that wait.
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return errno;
  struct stat st;
  // Asked of the descriptor, not the name, so the answer concerns the very file that was opened.
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  rereadable_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  pipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  if (rereadable_) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  return 0;
}

std::int64_t Input::length() const {
  if (fd_ < 0 || !rereadable_) return -1;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  if (S_ISREG(st.st_mode)) return st.st_size;
  // A block device's length is where its end lies, not st_size.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  // The seek leaves the file offset at the end, which no read depends on: a block device is read
  // by pread.
  return end < 0 ? -1 : end;
}

int Input::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 || errno == EINTR ? 0 : errno;
}

int Input::join() {
  places_.push_back(0);
  return static_cast<int>(places_.size() - 1);
}

void Input::leave(int reader) {
  places_[static_cast<std::size_t>(reader)] = UINT64_MAX;
  drop_read();
}

void Input::rewind(int reader) {
  places_[static_cast<std::size_t>(reader)] = 0;
}

int Input::read(int reader, std::uint64_t at, unsigned char* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  if (fd_ < 0) return kNotOpen;
  if (!rereadable_) return read_stream(reader, at, buf, n, got);
  while (*got < n) {
    const ssize_t r = ::pread(fd_, buf + *got, n - *got, static_cast<off_t>(at + *got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return 0;
}

// The lowest place of the readers but `except` (-1: of them all).
std::uint64_t Input::behind(int except) const {
  // With no other reader the result stays UINT64_MAX, which is past any byte, so nothing is kept.
  std::uint64_t low = UINT64_MAX;
  for (std::size_t r = 0; r < places_.size(); ++r) {
    if (static_cast<int>(r) != except) low = std::min(low, places_[r]);
  }
  return low;
}

// Once every reader is past the kept bytes, they are dropped.
void Input::drop_read() {
  // A reader whose place equals taken_ has read everything kept, hence the strict comparison.
  if (keep_error_ != 0 || behind(-1) < taken_) return;
  kept_from_ = taken_;
  memory_used_ = 0;
  if (const int rc = spool_.clear(); rc != 0) keep_error_ = rc;
}

int Input::keep(const unsigned char* p, std::size_t n) {
  // Once the spool holds bytes, memory takes no more, so memory is always the front of the range
  // and the spool its continuation. With 500 KiB in memory, a piece of 20 KiB is split: 12 KiB
  // fill the memory and 8 KiB go to the spool.
  if (spool_.size() == 0 && memory_used_ < kMemoryKept) {
    if (!memory_) memory_ = page_buffer(kMemoryKept);
    const std::size_t part = std::min(n, kMemoryKept - memory_used_);
    std::memcpy(memory_.get() + memory_used_, p, part);
    memory_used_ += part;
    p += part;
    n -= part;
  }
  if (n == 0) return 0;
  return spool_.append(p, n);
}

// Requires kept_from_ <= at < taken_, which read_stream() checks. With 512 KiB in memory, a read
// starting 510 KiB into the range takes 2 KiB from memory and the rest from offset 0 of the spool.
int Input::take_kept(std::uint64_t at, unsigned char* buf, std::size_t n, std::size_t* got) const {
  std::uint64_t from = at - kept_from_;  // within the kept bytes
  std::size_t done = 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, taken_ - at));
  if (from < memory_used_) {
    done = std::min(n, static_cast<std::size_t>(memory_used_ - from));
    std::memcpy(buf, memory_.get() + from, done);
    from += done;
  }
  std::size_t more = 0;
  const int rc = done < n ? spool_.read(from - memory_used_, buf + done, n - done, &more) : 0;
  *got = done + more;
  return rc;
}

int Input::read_stream(int reader, std::uint64_t at, unsigned char* buf, std::size_t n,
                       std::size_t* got) {
  std::uint64_t& place = places_[static_cast<std::size_t>(reader)];
  int rc = 0;
  while (*got < n && rc == 0) {
    if (keep_error_ != 0) return keep_error_;
    const std::uint64_t want = at + *got;
    // An offset past taken_ is refused too: a stream is not skipped forward.
    if (want < kept_from_ || want > taken_) return kCannotSeek;
    if (want < taken_) {
      std::size_t kept = 0;
      rc = take_kept(want, buf + *got, n - *got, &kept);
      *got += kept;
      if (rc != 0) keep_error_ = rc;
      continue;
    }
    // Looked at only here, at the head, so a reader further behind still gets the kept bytes that
    // came before the failure or the end.
    if (stream_error_ != 0) return stream_error_;
    if (ended_) break;
    // At the head of the stream: what only this reader had left is dropped.
    place = want;
    drop_read();
    const ssize_t r = ::read(fd_, buf + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      stream_error_ = errno;
      rc = stream_error_;
      break;
    }
    if (r == 0) {
      ended_ = true;
      break;
    }
    const auto fresh = static_cast<std::size_t>(r);
    // Kept while another reader has yet to read them.
    if (behind(reader) < taken_ + fresh) {
      // With taken_ at 1000 and 200 fresh bytes, another reader at 1000 is below 1200, so they are
      // kept. On failure taken_ stays put and keep_error_ stops later reads, as the range would
      // have a gap.
      if (const int k = keep(buf + *got, fresh); k != 0) {
        keep_error_ = k;
        return k;
      }
    } else {
      kept_from_ = taken_ + fresh;  // nothing was kept (dropped above)
    }
    taken_ += fresh;
    *got += fresh;
  }
  place = at + *got;
  drop_read();
  return rc;
}

bool same_stream(std::string_view a, std::string_view b) {
  struct stat sa;
  struct stat sb;
  const std::string pa(a);
  const std::string pb(b);
  if (::stat(pa.c_str(), &sa) != 0 || ::stat(pb.c_str(), &sb) != 0) return false;
  // Other kinds of file answer false even when both names lead to the same one.
  const bool stream = S_ISFIFO(sa.st_mode) || S_ISSOCK(sa.st_mode);
  return stream && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace iolayer

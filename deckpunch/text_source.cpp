#include "text_source.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "atomic_file.hpp"
#include "iolayer.hpp"

namespace deckpunch {

namespace {

// A descriptor above 2: with a standard stream closed, a new file could take
// its number and receive what is meant for that stream.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// An unnamed file for the spool in `folder`.
int make_spool(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return above_standard(fd);
  }
  // No O_TMPFILE here: a name that lives only until the unlink below, with
  // the signals that would end the process held back meanwhile.
  std::string path = folder + (folder.ends_with('/') ? "" : "/") + ".deckpunch-text-XXXXXX";
  int error = 0;
  {
    const atomicfile::SignalsHeld held;
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    error = errno;
    if (fd >= 0) ::unlink(path.c_str());
  }
  errno = error;
  return above_standard(fd);
}

}  // namespace

TextSource::~TextSource() {
  // Standard input redirected from a file is left at its end, as a run that
  // read it with read(2) would leave it: the passes read it by offset.
  if (regular_ && !own_fd_) static_cast<void>(::lseek(fd_, 0, SEEK_END));
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  if (spool_ >= 0) ::close(spool_);
}

bool TextSource::fail(Side side, int code) {
  failure_ = {side, code};
  return false;
}

bool TextSource::open(const std::string& name, const std::string& spool_folder, bool again) {
  if (name.empty() || name == "-") {
    fd_ = STDIN_FILENO;
  } else {
    // Opening a FIFO waits for its writer, and a signal may cut the wait short.
    do {
      fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return fail(Side::kText, errno);
    own_fd_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(Side::kText, errno);
  if (S_ISDIR(st.st_mode)) return fail(Side::kText, EISDIR);
  if (S_ISREG(st.st_mode)) {
    start_ = ::lseek(fd_, 0, SEEK_CUR);
    regular_ = start_ >= 0;
    at_ = start_;
  }
  if (!regular_ && again) {
    spool_ = make_spool(spool_folder);
    if (spool_ < 0) return fail(Side::kSpool, errno);
  }
  return true;
}

std::ptrdiff_t TextSource::read(char* buf, std::size_t n) {
  const bool positional = regular_ || !first_pass_;
  const int from = regular_ || first_pass_ ? fd_ : spool_;
  std::size_t got = 0;
  // Filled but at the end: a pipe hands over a little at a time.
  while (got < n) {
    const ssize_t r =
        positional ? ::pread(from, buf + got, n - got, at_) : ::read(from, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(first_pass_ || regular_ ? Side::kText : Side::kSpool, errno);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
    if (positional) at_ += r;
  }
  if (spool_ >= 0 && first_pass_ && keep_ && got > 0) {
    if (const int code = iolayer::write_all(spool_, buf, got); code != 0) {
      fail(Side::kSpool, code);
      return -1;
    }
  }
  return static_cast<std::ptrdiff_t>(got);
}

void TextSource::drain() {
  if (regular_ || !first_pass_) return;
  keep_ = false;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r == 0 || (r < 0 && errno != EINTR)) return;
  }
}

void TextSource::rewind() {
  first_pass_ = false;
  at_ = regular_ ? start_ : 0;
}

}  // namespace deckpunch

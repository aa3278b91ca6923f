#include "iolayer/text_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace iolayer {

TextSource::~TextSource() {
  // Standard input redirected from a file is left at its end, as a run that
  // read it with read(2) would leave it: the passes read it by offset.
  if (regular_ && !own_fd_) static_cast<void>(::lseek(fd_, 0, SEEK_END));
  if (own_fd_ && fd_ >= 0) ::close(fd_);
}

bool TextSource::fail(Side side, int code) {
  failure_ = {side, code};
  return false;
}

bool TextSource::open(const std::string& name, const std::string& spool_folder, bool again,
                      std::uint64_t spool_limit) {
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
    // Made now: a folder that cannot take it is told before any reading.
    spool_ = std::make_unique<Spool>(spool_limit, spool_folder);
    if (const int rc = spool_->open(); rc != 0) return fail(Side::kSpool, rc);
  }
  return true;
}

std::ptrdiff_t TextSource::read(char* buf, std::size_t n) {
  std::size_t got = 0;
  if (!regular_ && !first_pass_) {
    // A later pass of a text that is no file: the spool, by offset.
    if (const int rc = spool_->read(static_cast<std::uint64_t>(at_), buf, n, &got); rc != 0) {
      fail(Side::kSpool, rc);
      return -1;
    }
    at_ += static_cast<off_t>(got);
    return static_cast<std::ptrdiff_t>(got);
  }
  // Filled but at the end: a pipe hands over a little at a time.
  while (got < n) {
    const ssize_t r =
        regular_ ? ::pread(fd_, buf + got, n - got, at_) : ::read(fd_, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(Side::kText, errno);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
    if (regular_) at_ += r;
  }
  if (spool_ != nullptr && first_pass_ && keep_ && got > 0) {
    if (const int code = spool_->append(buf, got); code != 0) {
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

}  // namespace iolayer

/*
 * Records a file's length and offset in begin(), so that take_back() can later cut off what was
 * written since; the null device needs no undoing.
 */
#include "iolayer/takeback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace iolayer {

namespace {

// Whether `st` is the null device: the character device that /dev/null is.
bool null_device(const struct stat& st) {
  struct stat null;
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         st.st_rdev == null.st_rdev;
}

}  // namespace

bool TakeBack::begin(int fd) {
  fd_ = -1;
  discards_ = false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (null_device(st)) {
    fd_ = fd;
    discards_ = true;
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  offset_ = st.st_size;
  // Appending writes ignore the offset, so only other descriptors need it at or past the end; a
  // failed lseek's -1 is refused too.
  if ((flags & O_APPEND) == 0) {
    offset_ = ::lseek(fd, 0, SEEK_CUR);
    if (offset_ < st.st_size) return false;  // bytes after the offset would be cut
  }
  length_ = st.st_size;
  fd_ = fd;
  return true;
}

int TakeBack::take_back() const {
  if (fd_ < 0) return EBADF;
  if (discards_) return 0;
  int rc = 0;
  while ((rc = ::ftruncate(fd_, length_)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return errno;
  // ftruncate does not move the offset; left there, the next non-appending write would leave a gap
  // of zeros.
  if (::lseek(fd_, offset_, SEEK_SET) < 0) return errno;
  return 0;
}

}  // namespace iolayer

#include "iolayer/takeback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace iolayer {

bool TakeBack::begin(int fd) {
  fd_ = -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  offset_ = st.st_size;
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
  int rc = 0;
  while ((rc = ::ftruncate(fd_, length_)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return errno;
  if (::lseek(fd_, offset_, SEEK_SET) < 0) return errno;
  return 0;
}

}  // namespace iolayer

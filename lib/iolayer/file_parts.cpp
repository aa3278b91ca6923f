/*
 * Reads a file by offset, so that several FilePart objects on one name work side by side without
 * sharing a file position. The constructor leaves either an open descriptor or an errno in
 * error(), which a caller looks at before the first read().
 */
#include "iolayer/file_parts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "iolayer/arguments.hpp"

namespace iolayer {

std::int64_t regular_size(const std::string& name) {
  struct stat st;
  if (is_standard_input(name) || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  return st.st_size;
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

FilePart::FilePart(const std::string& name) {
  do {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd_ < 0 && errno == EINTR);
  error_ = fd_ < 0 ? errno : 0;
  // Each part's descriptor keeps read-ahead state of its own.
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FilePart::~FilePart() {
  if (fd_ >= 0) ::close(fd_);
}

// One pread may give fewer than n bytes before the end, so only *got == 0 for a nonzero n means
// the end.
int FilePart::read(std::uint64_t at, unsigned char* buf, std::size_t n, std::size_t* got) const {
  *got = 0;
  for (;;) {
    const ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(at));
    if (r >= 0) {
      *got = static_cast<std::size_t>(r);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

}  // namespace iolayer

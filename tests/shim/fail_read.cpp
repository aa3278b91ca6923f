// An LD_PRELOAD library that makes a read of one file fail with EIO, the way
// a bad disk block or a dropped network mount does in the middle of a deck.
//
//   DECK_FAIL_PATH  the file whose read fails (any path that resolves to it)
//   DECK_FAIL_READ  n: the n-th read of that file fails (1 is the first), or
//   DECK_FAIL_BYTE  b: the read that would deliver byte b (from 0) fails; a
//                   read that would run past b is cut short before it, so the
//                   failure falls at b however the reads are sized
//
//   DECK_HOLD_BYTE  b: instead, the read that would deliver byte b waits, as
//                   one from a stalled disk or mount does, until the file
//                   DECK_HOLD_MARK, which it makes as it starts to wait, is
//                   removed; then it reads on. The program is then mid-run,
//                   for as long as the caller wants, at a known place
//
//   DECK_RESIZE_BYTE b and DECK_RESIZE_TO s: instead of failing, the first
//                   read that would deliver byte b first makes the file s
//                   bytes long (cut short, or grown with zero bytes), as
//                   another program changing the file during the run does
//
// read(2), pread(2) and pread64 on a descriptor open on that file count; the
// failing call reads nothing, and later calls behave normally again. Other
// files, and everything when DECK_FAIL_PATH is unset, are left alone.
//
//   DECK_FAIL_SYNC  set: every fdatasync(2) fails with EIO, on any file, as
//                   one does when the disk lost a write; fsync(2) after it
//                   succeeds, as the kernel reports such a loss only once
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Declared here rather than through <unistd.h>, whose fortified inline
// versions would clash with these definitions.
extern "C" {
ssize_t read(int fd, void* buf, size_t count);
ssize_t pread(int fd, void* buf, size_t count, off_t offset);
ssize_t pread64(int fd, void* buf, size_t count, off_t offset);
ssize_t readlink(const char* path, char* buf, size_t size);
int fdatasync(int fd);
int access(const char* path, int mode);
int close(int fd);
int truncate(const char* path, off_t length);
}

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

struct Target {
  bool active = false;
  char path[PATH_MAX] = {};
  long fail_read = 0;        // 0: none
  long long fail_byte = -1;  // -1: none
  long long hold_byte = -1;  // -1: none
  char mark[PATH_MAX] = {};  // made while a read is held
  long long resize_to = -1;  // -1: fail; else the size the file is made at fail_byte
  long reads = 0;
  std::array<long long, 1024> position{};  // bytes delivered by read() per descriptor
  bool failed = false;
};

Target& target() {
  static Target t = [] {
    Target x;
    const char* path = std::getenv("DECK_FAIL_PATH");
    if (path == nullptr || realpath(path, x.path) == nullptr) return x;
    const char* n = std::getenv("DECK_FAIL_READ");
    const char* b = std::getenv("DECK_FAIL_BYTE");
    const char* h = std::getenv("DECK_HOLD_BYTE");
    const char* mark = std::getenv("DECK_HOLD_MARK");
    const char* rb = std::getenv("DECK_RESIZE_BYTE");
    const char* rs = std::getenv("DECK_RESIZE_TO");
    if (n != nullptr) x.fail_read = std::strtol(n, nullptr, 10);
    if (b != nullptr) x.fail_byte = std::strtoll(b, nullptr, 10);
    if (h != nullptr && mark != nullptr && std::strlen(mark) < sizeof x.mark) {
      x.hold_byte = std::strtoll(h, nullptr, 10);
      std::strcpy(x.mark, mark);
    }
    if (rb != nullptr && rs != nullptr) {
      x.fail_byte = std::strtoll(rb, nullptr, 10);
      x.resize_to = std::strtoll(rs, nullptr, 10);
    }
    if (n == nullptr && x.fail_byte < 0 && x.hold_byte < 0) x.fail_read = 1;
    x.active = true;
    return x;
  }();
  return t;
}

bool is_target(int fd) {
  Target& t = target();
  if (!t.active || t.failed) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  return std::strcmp(path, t.path) == 0;
}

// Waits, once, at the read that would deliver the held byte, until the mark
// is removed.
void hold(long long offset, size_t count) {
  Target& t = target();
  if (t.hold_byte < offset || t.hold_byte >= offset + static_cast<long long>(count)) return;
  t.hold_byte = -1;
  close(open(t.mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const timespec step{0, 1000000};
  while (access(t.mark, F_OK) == 0) nanosleep(&step, nullptr);
}

// Decides a read of `count` bytes from `offset` on the target: -1 to fail it,
// else how many bytes it may read.
long long decide(long long offset, size_t count) {
  Target& t = target();
  hold(offset, count);
  if (t.fail_read > 0 && ++t.reads == t.fail_read) return -1;
  if (t.fail_byte >= 0 && offset <= t.fail_byte &&
      t.fail_byte < offset + static_cast<long long>(count)) {
    return t.fail_byte == offset ? -1 : t.fail_byte - offset;
  }
  return static_cast<long long>(count);
}

ssize_t fail() {
  target().failed = true;
  errno = EIO;
  return -1;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// At the byte that fails: the failure, or the file resized and the read let through.
bool resized() {
  Target& t = target();
  if (t.resize_to < 0) return false;
  t.failed = true;
  return truncate(t.path, static_cast<off_t>(t.resize_to)) == 0;
}

ssize_t shim_pread(PreadFn real, int fd, void* buf, size_t count, off_t offset) {
  if (!is_target(fd)) return real(fd, buf, count, offset);
  long long allowed = decide(offset, count);
  if (allowed < 0 && resized()) return real(fd, buf, count, offset);
  if (allowed < 0) return fail();
  return real(fd, buf, static_cast<size_t>(allowed), offset);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  static const ReadFn real = next<ReadFn>("read");
  if (!is_target(fd) || fd < 0 || static_cast<size_t>(fd) >= target().position.size()) {
    return real(fd, buf, count);
  }
  long long& position = target().position[static_cast<size_t>(fd)];
  long long allowed = decide(position, count);
  if (allowed < 0 && resized()) allowed = static_cast<long long>(count);
  if (allowed < 0) return fail();
  ssize_t n = real(fd, buf, static_cast<size_t>(allowed));
  if (n > 0) position += n;
  return n;
}

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const PreadFn real = next<PreadFn>("pread");
  return shim_pread(real, fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  static const PreadFn real = next<PreadFn>("pread64");
  return shim_pread(real, fd, buf, count, offset);
}

extern "C" int fdatasync(int fd) {
  using SyncFn = int (*)(int);
  static const SyncFn real = next<SyncFn>("fdatasync");
  if (std::getenv("DECK_FAIL_SYNC") != nullptr) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

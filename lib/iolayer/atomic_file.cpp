#include "iolayer/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "iolayer/spool.hpp"

namespace atomic_file {

namespace {

using iolayer::terminating_set;

// Starts a thread that never takes a terminating signal: one sent to the
// process goes to a thread that can act on it, and the calling thread's
// SignalsHeld keeps it from the temporary file's changes.
template <typename Run>
std::thread thread_without_signals(Run run) {
  const sigset_t set = terminating_set();
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &set, &old);
  std::thread thread(std::move(run));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace

// The bytes of a file, written by a thread of their own: the caller fills
// one chunk while the thread writes the ones before it, so that the copy
// into the page cache is not the caller's time.
class ChunkStream final : public iolayer::Sink {
 public:
  explicit ChunkStream(int fd) : fd_(fd), thread_(thread_without_signals([this] { run(); })) {}
  // Without finish(): what is still to be written is dropped.
  ~ChunkStream() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      dropping_ = true;
    }
    finish();
  }
  ChunkStream(const ChunkStream&) = delete;
  ChunkStream& operator=(const ChunkStream&) = delete;

  int put(const char* p, std::size_t n) override {
    while (n > 0) {
      const std::size_t k = std::min(n, kChunk - fill_);
      std::memcpy(chunk(handed_) + fill_, p, k);
      fill_ += k;
      p += k;
      n -= k;
      if (fill_ == kChunk) {
        if (const int error = hand(false); error != 0) return error;
      }
    }
    return 0;
  }

  // Writes what is left and ends the thread: 0, or the errno of the first
  // failed write.
  int finish() {
    if (thread_.joinable()) {
      hand(true);
      thread_.join();
    }
    return error_;
  }

 private:
  static constexpr std::size_t kChunk = 256 * 1024;
  static constexpr std::size_t kChunks = 3;

  char* chunk(std::uint64_t number) { return memory_.get() + kChunk * (number % kChunks); }

  // The chunk being filled goes to the thread; then waits for a free one.
  // Returns the errno of a failed write, or 0.
  int hand(bool last) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_[handed_ % kChunks] = fill_;
    ++handed_;
    last_ = last;
    fill_ = 0;
    wake_.notify_all();
    wake_.wait(lock, [this] { return handed_ - written_ < kChunks || error_ != 0; });
    return error_;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return written_ < handed_; });
      const std::uint64_t number = written_;
      const bool last = last_ && number + 1 == handed_;
      const bool skip = error_ != 0 || dropping_;
      lock.unlock();
      const int error = skip ? 0 : iolayer::write_all(fd_, chunk(number), size_[number % kChunks]);
      lock.lock();
      if (error != 0) error_ = error;
      ++written_;
      wake_.notify_all();
      if (last) return;
    }
  }

  int fd_;
  std::unique_ptr<char[]> memory_ = std::make_unique_for_overwrite<char[]>(kChunk * kChunks);
  std::size_t fill_ = 0;  // of the chunk being filled: the caller's alone
  // Between the caller and the thread, under the mutex.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::array<std::size_t, kChunks> size_{};
  std::uint64_t handed_ = 0;   // chunks handed to the thread
  std::uint64_t written_ = 0;  // chunks it is done with
  bool last_ = false;
  bool dropping_ = false;
  int error_ = 0;
  std::thread thread_;  // last: it starts once everything above is set
};

// The thread that flushes a file behind its writer. It looks at the file's
// size every few milliseconds; once 32 MiB more have been written it syncs
// the file and drops what the sync wrote from the page cache. The writer
// never waits for it: it only learns of the thread's failure at the end.
class FlushBehind {
 public:
  explicit FlushBehind(int fd) : fd_(fd), thread_(thread_without_signals([this] { run(); })) {}
  ~FlushBehind() { stop(); }
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  // Ends the thread; returns the errno of a sync that failed, or 0. A sync
  // that fails reports a lost write once, so commit() needs it from here.
  int stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  static constexpr off_t kStep = off_t{32} << 20;
  static constexpr std::chrono::milliseconds kLook{5};

  void run() {
    off_t synced = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kLook, [this] { return stopping_; })) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || st.st_size - synced < kStep) continue;
      lock.unlock();
      // A file system that cannot flush (EINVAL, ENOSYS) has the data all the same.
      const bool ok = ::fdatasync(fd_) == 0 || errno == EINVAL || errno == ENOSYS;
      if (!ok) error_ = errno;
      if (ok)
        static_cast<void>(::posix_fadvise(fd_, synced, st.st_size - synced, POSIX_FADV_DONTNEED));
      synced = st.st_size;
      lock.lock();
      if (!ok) return;
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int error_ = 0;  // written by the thread before it ends, read after the join
  std::thread thread_;
};

namespace {

// What the signal handler must reach to remove a named temporary file: the
// one state of the program at namespace scope, since a handler is given no
// object to look in. It may make only async-signal-safe calls, so the name
// sits in a fixed buffer, and `armed` says whether the file exists.
struct SignalCleanup {
  char temp[PATH_MAX];
  volatile sig_atomic_t armed;
};
SignalCleanup g_signal_cleanup;

extern "C" void remove_temp_and_end(int sig) {
  if (g_signal_cleanup.armed != 0) ::unlink(g_signal_cleanup.temp);
  // The default action, now that nothing is left behind: the signal is
  // held while the handler runs and ends the process once it returns.
  static_cast<void>(::signal(sig, SIG_DFL));
  static_cast<void>(::raise(sig));
}

// Installs the handler for each terminating signal not yet handled by it:
// where it is installed is the kernel's to remember, so this keeps no state
// of its own.
void install_handlers() {
  const sigset_t set = terminating_set();
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (sigismember(&set, sig) != 1) continue;
    struct sigaction old {};
    // A signal ignored (nohup, a background job, the program's own choice)
    // stays ignored.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN ||
        old.sa_handler == remove_temp_and_end) {
      continue;
    }
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_end;
    sa.sa_mask = set;
    ::sigaction(sig, &sa, nullptr);
  }
}

// Tells the handler which name to remove (nullptr: none).
void arm(const std::string* name) {
  if (name == nullptr) {
    g_signal_cleanup.armed = 0;
    return;
  }
  std::memcpy(g_signal_cleanup.temp, name->c_str(), name->size() + 1);
  g_signal_cleanup.armed = 1;
}

FileStatus failed(int code) {
  return {FileStatus::Kind::kSystem, code};
}

using iolayer::above_standard;

// The name of an open descriptor under /proc, by which linkat(2) gives an
// unnamed file its name.
std::string proc_name(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in `folder` that can be given a name later: its
// descriptor, or -1 when the file system has no unnamed files or /proc,
// through which it is named, is not there (errno 0: take a named file
// instead), or with errno when the folder refuses it.
int unnamed_file(const std::string& folder) {
#ifdef O_TMPFILE
  // Without O_EXCL, so that linkat can name it.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) errno = 0;
    return -1;
  }
  fd = above_standard(fd);
  if (fd < 0) return -1;
  if (::access(proc_name(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    errno = 0;
    return -1;
  }
  return fd;
#else
  static_cast<void>(folder);
  errno = 0;
  return -1;
#endif
}

// A fresh hidden name in `folder`, of the form of mkstemp's: ".PROGRAM-"
// and six characters.
std::string fresh_name(const std::string& folder, const std::string& program, unsigned attempt) {
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(now) ^
           (std::uint64_t{attempt} << 48);
  }
  std::string name = folder + (folder.back() == '/' ? "" : "/") + "." + program + "-";
  for (int k = 0; k < 6; ++k, bits /= sizeof kLetters - 1) {
    name += kLetters[bits % (sizeof kLetters - 1)];
  }
  return name;
}

}  // namespace

std::string problem(const FileStatus& status) {
  switch (status.kind) {
    case FileStatus::Kind::kExists:
      return "the file exists (--force replaces it)";
    case FileStatus::Kind::kSymlink:
      return "a symbolic link (-o does not follow links)";
    case FileStatus::Kind::kNotRegular:
      return "not a regular file (-o writes regular files only)";
    case FileStatus::Kind::kSystem:
    case FileStatus::Kind::kDone:
      break;
  }
  return std::strerror(status.code);
}

AtomicFile::AtomicFile(std::string program, Temporary temporary)
    : program_(std::move(program)), temporary_(temporary) {}

AtomicFile::~AtomicFile() {
  abandon();
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileStatus AtomicFile::create(const std::string& target, bool replace) {
  abandon();
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return {FileStatus::Kind::kSymlink};
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (!S_ISREG(st.st_mode)) return {FileStatus::Kind::kNotRegular};
    if (!replace) return {FileStatus::Kind::kExists};
  } else if (errno != ENOENT) {
    return failed(errno);
  } else if (target.empty() || target.back() == '/') {
    return failed(ENOENT);  // names a folder that does not exist
  }
  const std::string folder = folder_of(target);
  std::string temp = folder + (folder.back() == '/' ? "" : "/") + "." + program_ + "-XXXXXX";
  if (temp.size() >= sizeof g_signal_cleanup.temp) return failed(ENAMETOOLONG);
  const mode_t mask = ::umask(0);
  ::umask(mask);

  int fd = temporary_ == Temporary::kUnnamed ? unnamed_file(folder) : -1;
  if (fd < 0 && errno != 0 && temporary_ == Temporary::kUnnamed) return failed(errno);
  // The handler removes a named file; an unnamed one needs it only for the
  // moment it has a second name, before it replaces the target.
  if (fd < 0 || replace) install_handlers();
  if (fd < 0) {
    const SignalsHeld held;
    const int made = ::mkostemp(temp.data(), O_CLOEXEC);
    if (made < 0) return failed(errno);
    arm(&temp);
    fd = above_standard(made);
    if (fd < 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      arm(nullptr);
      return failed(error);
    }
    temp_ = temp;
  }
  target_ = target;
  replace_ = replace;
  fd_ = fd;
  // mkstemp makes the file private (0600); the deck gets what a new file gets.
  if (::fchmod(fd_, 0666 & ~mask) != 0) {
    const int error = errno;
    abandon();
    return failed(error);
  }
  stream_ = std::make_unique<ChunkStream>(fd_);
  flusher_ = std::make_unique<FlushBehind>(fd_);
  return {};
}

iolayer::Sink& AtomicFile::stream() {
  return *stream_;
}

FileStatus AtomicFile::commit() {
  if (fd_ < 0) return failed(EBADF);
  if (const int error = stream_->finish(); error != 0) {
    abandon();
    return failed(error);
  }
  if (const int error = flusher_->stop(); error != 0) {
    abandon();
    return failed(error);
  }
  // A file system that cannot flush (EINVAL, ENOSYS) has the data all the same.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != ENOSYS) {
    const int error = errno;
    abandon();
    return failed(error);
  }
  const FileStatus status = temp_.empty() ? name_unnamed() : name_named();
  if (!status.ok()) abandon();
  return status;
}

// The unnamed file takes the target's name while it is open: by link(2),
// which fails on an existing name, or under a fresh name first that one
// rename then puts over the target.
FileStatus AtomicFile::name_unnamed() {
  const std::string proc = proc_name(fd_);
  auto link_as = [&proc](const std::string& name) {
    return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
  };
  FileStatus status;
  {
    const SignalsHeld held;
    if (!replace_) {
      if (const int rc = link_as(target_); rc != 0) {
        status = rc == EEXIST ? FileStatus{FileStatus::Kind::kExists} : failed(rc);
      }
    } else {
      int rc = EEXIST;
      std::string name;
      for (unsigned attempt = 0; rc == EEXIST && attempt < 100; ++attempt) {
        name = fresh_name(folder_of(target_), program_, attempt);
        arm(&name);
        rc = link_as(name);
      }
      if (rc == 0 && ::rename(name.c_str(), target_.c_str()) != 0) {
        rc = errno;
        ::unlink(name.c_str());
      }
      arm(nullptr);
      if (rc != 0) status = failed(rc);
    }
  }
  if (!status.ok()) return status;
  // In place and on disk: what close might say of the data, fsync said.
  stream_.reset();
  flusher_.reset();
  ::close(fd_);
  fd_ = -1;
  return status;
}

// The named file takes the target's name once closed: by link(2), which
// fails on an existing name, or with `replace` by one rename.
FileStatus AtomicFile::name_named() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed(errno);
  const SignalsHeld held;
  FileStatus status;
  if (replace_) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) status = failed(errno);
  } else if (::link(temp_.c_str(), target_.c_str()) == 0) {
    // The deck is in place; the temporary name is a second name for it.
    ::unlink(temp_.c_str());
  } else if (errno == EEXIST) {
    status = {FileStatus::Kind::kExists};
  } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
    // No hard links on this file system: check the name, then rename.
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0) {
      status = {FileStatus::Kind::kExists};
    } else if (errno != ENOENT || ::rename(temp_.c_str(), target_.c_str()) != 0) {
      status = failed(errno);
    }
  } else {
    status = failed(errno);
  }
  if (status.ok()) {
    arm(nullptr);
    temp_.clear();
  }
  return status;
}

void AtomicFile::abandon() {
  // The threads end before the file they write and flush is closed.
  stream_.reset();
  flusher_.reset();
  const SignalsHeld held;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  arm(nullptr);
  temp_.clear();
}

}  // namespace atomic_file

#include "atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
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
#include <thread>
#include <utility>

namespace atomicfile {

// The bytes of a file, written by a thread of their own: the caller fills
// one chunk while the thread writes the ones before it, so that the copy
// into the page cache is not the caller's time.
class ChunkStream final : public iolayer::Sink {
 public:
  explicit ChunkStream(int fd) : fd_(fd), thread_([this] { run(); }) {}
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
  explicit FlushBehind(int fd) : fd_(fd), thread_([this] { run(); }) {}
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

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM};

// What the signal handler must reach to remove the temporary file: the one
// state of the program at namespace scope, since a handler is given no
// object to look in. It may make only async-signal-safe calls, so the name
// sits in a fixed buffer, and `armed` says whether the file exists.
struct SignalCleanup {
  char temp[PATH_MAX];
  volatile sig_atomic_t armed;
};
SignalCleanup g_signal_cleanup;

extern "C" void remove_temp_and_end(int sig) {
  if (g_signal_cleanup.armed != 0) ::unlink(g_signal_cleanup.temp);
  // The default action, now that nothing is left behind.
  static_cast<void>(::signal(sig, SIG_DFL));
  static_cast<void>(::raise(sig));
}

// Installs the handler for each signal not yet handled by it: where it is
// installed is the kernel's to remember, so this keeps no state of its own.
void install_handlers() {
  for (int sig : kSignals) {
    struct sigaction old {};
    // A signal ignored at the start (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN ||
        old.sa_handler == remove_temp_and_end) {
      continue;
    }
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_end;
    sigemptyset(&sa.sa_mask);
    for (int other : kSignals) sigaddset(&sa.sa_mask, other);
    ::sigaction(sig, &sa, nullptr);
  }
}

// Holds back the handled signals while it lives, so that the temporary file
// and what the handler knows of it change together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

FileStatus failed(int code) {
  return {FileStatus::Kind::kSystem, code};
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

AtomicFile::AtomicFile(std::string program) : program_(std::move(program)) {}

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

  install_handlers();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  SignalsHeld held;
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed(errno);
  std::memcpy(g_signal_cleanup.temp, temp.c_str(), temp.size() + 1);
  g_signal_cleanup.armed = 1;
  temp_ = temp;
  target_ = target;
  replace_ = replace;
  fd_ = fd;
  // With a standard stream closed, the new file could have taken its number
  // and receive what is meant for that stream.
  if (fd_ <= STDERR_FILENO) {
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    if (fd_ < 0) {
      abandon();
      return failed(error);
    }
  }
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
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    abandon();
    return failed(error);
  }
  SignalsHeld held;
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
  if (!status.ok()) {
    abandon();
    return status;
  }
  g_signal_cleanup.armed = 0;
  temp_.clear();
  return status;
}

void AtomicFile::abandon() {
  // The threads end before the file they write and flush is closed.
  stream_.reset();
  flusher_.reset();
  if (temp_.empty()) return;
  SignalsHeld held;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  g_signal_cleanup.armed = 0;
  temp_.clear();
}

}  // namespace atomicfile

#include "atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace deckpunch {

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM};

// The temporary file's name as the signal handler sees it. The handler may
// make only async-signal-safe calls, so the name sits in a fixed buffer,
// and g_armed says whether the file exists.
char g_temp[PATH_MAX];
volatile sig_atomic_t g_armed = 0;

extern "C" void remove_temp_and_end(int sig) {
  if (g_armed != 0) ::unlink(g_temp);
  // The default action, now that nothing is left behind.
  static_cast<void>(::signal(sig, SIG_DFL));
  static_cast<void>(::raise(sig));
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kSignals) {
    struct sigaction old {};
    // A signal ignored at the start (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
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
  std::string temp = folder + (folder.back() == '/' ? "" : "/") + ".deckpunch-XXXXXX";
  if (temp.size() >= sizeof g_temp) return failed(ENAMETOOLONG);

  install_handlers();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  SignalsHeld held;
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed(errno);
  std::memcpy(g_temp, temp.c_str(), temp.size() + 1);
  g_armed = 1;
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
  return {};
}

FileStatus AtomicFile::commit() {
  if (fd_ < 0) return failed(EBADF);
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
  g_armed = 0;
  temp_.clear();
  return status;
}

void AtomicFile::abandon() {
  if (temp_.empty()) return;
  SignalsHeld held;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  g_armed = 0;
  temp_.clear();
}

}  // namespace deckpunch

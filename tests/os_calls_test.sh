#!/usr/bin/env bash
# One door to the operating system: no source file outside the I/O layer
# (lib/iolayer/) calls the system for files or for the process. The tests
# (tests/), the fuzz harnesses (fuzz/) and the benchmarks' tools (bench/)
# may; the library's other folders, the programs and the viewer may not.
#
# A call is a name of the list below written as the system's: `::read(`,
# `std::fopen(`, or, for a name that is nothing but a system call
# (`isatty`, `pread`, `fstat`, ...), bare as well; a member such as
# `source.read(` or `int LayoutSource::open(` is none. The headers that
# declare such calls (<fcntl.h>, <signal.h>, <sys/stat.h>, ...) are refused
# too, so that a bare `read(` cannot come in unseen; <unistd.h> is not, for
# STDOUT_FILENO. Comments are not looked at. The patterns are checked first
# on lines that must and must not be found, so that a pattern that matches
# nothing fails the test instead of passing it.
#
# usage: os_calls_test.sh SOURCE-ROOT
set -uo pipefail

root=${1:?usage: os_calls_test.sh SOURCE-ROOT}

# Names that stand only for the system's calls: found bare too.
only_system='pread|pread64|pwrite|pwrite64|preadv|pwritev|readv|writev|fstat|fstatat|lstat|statx'
only_system+='|lseek|lseek64|ftruncate|fallocate|posix_fallocate|posix_fadvise|fsync|fdatasync'
only_system+='|sync_file_range|sendfile|splice|copy_file_range|mkstemp|mkostemp|mkdtemp|tmpfile'
only_system+='|unlink|unlinkat|renameat|renameat2|linkat|symlink|readlink|mkfifo|mknod|chmod|fchmod'
only_system+='|openat|creat|fcntl|ioctl|dup|dup2|dup3|mmap|munmap|madvise|memfd_create|getrandom'
only_system+='|isatty|ttyname|sigaction|sigprocmask|pthread_sigmask|fopen|fdopen|freopen|fread'
only_system+='|fwrite|fclose|opendir|readdir|closedir|fork|execv|execvp|execve|waitpid|popen'
# Names that members and functions of our own also have: found only as the
# system's, `::name(` or `std::name(`.
also_ours='open|read|write|close|stat|truncate|rename|remove|link|pipe|signal|raise|kill'
headers='fcntl[.]h|signal[.]h|csignal|sys/stat[.]h|sys/sendfile[.]h|sys/mman[.]h|sys/random[.]h'
headers+='|sys/uio[.]h|sys/ioctl[.]h|sys/file[.]h|sys/wait[.]h|dirent[.]h|termios[.]h|poll[.]h|spawn[.]h'

call="(^|[^A-Za-z0-9_.>:])(${only_system})[[:space:]]*[(]"
call+="|(^|[^A-Za-z0-9_>:])(::|std::)(${only_system}|${also_ours})[[:space:]]*[(]"
include="^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${headers})>"

# offences FILE...: each line of the files that calls the system, as
# FILE:LINE: TEXT, with // comments and /* */ comments left out.
offences() {
  awk -v call="$call" -v include="$include" '
    FNR == 1 { in_block = 0 }
    {
      line = $0
      code = ""
      while (line != "") {
        if (in_block) {
          end = index(line, "*/")
          if (end == 0) { line = ""; break }
          line = substr(line, end + 2)
          in_block = 0
          continue
        }
        slash = index(line, "//")
        open = index(line, "/*")
        if (slash > 0 && (open == 0 || slash < open)) {
          code = code substr(line, 1, slash - 1)
          line = ""
        } else if (open > 0) {
          code = code substr(line, 1, open - 1)
          line = substr(line, open + 2)
          in_block = 1
        } else {
          code = code line
          line = ""
        }
      }
      if (code ~ call || code ~ include) printf "%s:%d: %s\n", FILENAME, FNR, $0
    }' "$@"
}

failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The patterns themselves: each line of found.cpp is a call or a header that
# must be found, no line of clean.cpp may be.
cat >"$work/found.cpp" <<'EOF'
#include <fcntl.h>
#include <sys/stat.h>
#  include <signal.h>
#include <csignal>
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at + got));
  if (parts < 2 || ::stat(path.c_str(), &st) != 0) return 1;
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
  if (to_stdout && ::isatty(STDOUT_FILENO) != 0) {
    const ssize_t r = regular_ ? ::pread(fd_, buf, n, at_) : ::read(fd_, buf, n);
  if (::fstat(fd_, &st) != 0) return fail(Side::kText, errno);
    start_ = ::lseek(fd_, 0, SEEK_CUR);
  if (isatty(1)) return;
  fstat(fd, &st);
  std::FILE* f = std::fopen(name, "rb");
  std::signal(SIGPIPE, SIG_IGN);
  n = ::write (1, p, n);
EOF
cat >"$work/clean.cpp" <<'EOF'
#include <unistd.h>
#include <sys/types.h>
#include <getopt.h>
  const std::ptrdiff_t got = text_.read(block.data, kBlock);
int LayoutSource::open(std::string_view name) {
  int read(std::int64_t n, const unsigned char** record) override;
  int close() override;
  if (!source->open(name)) return;
  iolayer::Writer out{STDOUT_FILENO};
  const int rc = file.read(at + got, buffer, want, &n);  // one pread(2) a read
  // ::isatty(STDOUT_FILENO) and ::signal(SIGXFSZ, SIG_IGN) happen in the I/O layer.
  /* #include <fcntl.h> ::open(name) */ int a = 0;
  /* a comment of two lines, ::pread(fd, b, n, 0)
     and ::close(fd) */ int b = 0;
void write(const fs::path& dir, const std::string& name, const std::string& bytes);
  if (console.out().to_terminal()) return;
  iolayer::ignore_file_size_signal();
  const std::int64_t length = iolayer::regular_size(path);
EOF
found=$(offences "$work/found.cpp" | wc -l)
expected=$(wc -l <"$work/found.cpp")
if [[ $found -ne $expected ]]; then
  echo "FAIL: the patterns find $found of the $expected calls and headers they must find:"
  diff <(offences "$work/found.cpp" | sed 's/^[^:]*:[0-9]*: //') "$work/found.cpp"
  failures=$((failures + 1))
fi
if offences "$work/clean.cpp" | grep -q .; then
  echo "FAIL: the patterns find what is no call of the system's:"
  offences "$work/clean.cpp"
  failures=$((failures + 1))
fi

# The tree: every C++ source outside the I/O layer, the tests, the fuzz
# harnesses, the benchmarks and build trees.
cd "$root" || exit 2
mapfile -t sources < <(find . \( -path ./lib/iolayer -o -path ./tests -o -path ./fuzz -o -path ./bench \
  -o -path './build*' -o -path ./web/node_modules -o -path ./.git \) -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' \) -type f -print | sort)
if [[ ${#sources[@]} -eq 0 ]]; then
  echo "FAIL: no sources under $root"
  failures=$((failures + 1))
elif calls=$(offences "${sources[@]}") && [[ -n $calls ]]; then
  echo "FAIL: calls of the operating system outside lib/iolayer/ (give the I/O layer a unit for them):"
  echo "$calls"
  failures=$((failures + 1))
fi

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "no call of the operating system outside lib/iolayer/ in ${#sources[@]} sources"

#include "iolayer/input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "iolayer/record_file.hpp"
#include "temp_files.hpp"

namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 5);
  return s;
}

// A FIFO with a writer that sends `bytes` and closes.
class Fifo {
 public:
  Fifo(const TempDir& dir, const std::string& bytes) : path_(dir.path() + "/fifo") {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    writer_ = std::thread([this, bytes] {
      const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n =
            write(fd, bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }
  ~Fifo() {
    writer_.join();
    unlink(path_.c_str());
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::thread writer_;
};

// Reads `n` bytes (or to the end) for `reader` from `at` on, in blocks of `block`.
std::string read_for(iolayer::Input& input, int reader, std::uint64_t at, std::size_t n,
                     std::size_t block, int* rc) {
  std::string got;
  std::string buf(block, '\0');
  *rc = 0;
  while (got.size() < n) {
    std::size_t k = 0;
    *rc = input.read(reader, at + got.size(), reinterpret_cast<unsigned char*>(buf.data()),
                     std::min(block, n - got.size()), &k);
    got.append(buf.data(), k);
    if (*rc != 0 || k == 0) break;
  }
  return got;
}

// A reader that joined before another read the stream gets every byte
// after it, from memory and then from the spool, and then the rest of the
// stream; nothing is named in the spool's folder, and once the bytes are
// read they are gone: reading from the start again cannot be served.
TEST(Input, AStreamIsKeptForAReaderBehind) {
  TempDir dir;
  const std::string tmp = dir.path() + "/tmp";
  std::filesystem::create_directory(tmp);
  const std::string bytes = pattern(3 * iolayer::Input::kMemoryKept + 12345);
  Fifo fifo(dir, bytes);
  iolayer::Input input(iolayer::kSpoolLimit, tmp);
  const int later = input.join();
  const int first = input.join();
  ASSERT_EQ(input.open(fifo.path()), 0);
  EXPECT_FALSE(input.rereadable());
  int rc = 0;
  // The first reads half, the later one catches up past it, the first reads on.
  const std::size_t half = bytes.size() / 2;
  EXPECT_TRUE(read_for(input, first, 0, half, 100000, &rc) == bytes.substr(0, half));
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(read_for(input, later, 0, half + 5000, 327680, &rc) == bytes.substr(0, half + 5000));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_TRUE(read_for(input, first, half, SIZE_MAX, 65536, &rc) == bytes.substr(half));
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(read_for(input, later, half + 5000, SIZE_MAX, 327680, &rc) ==
              bytes.substr(half + 5000));
  EXPECT_EQ(rc, 0);
  input.rewind(first);
  EXPECT_EQ(read_for(input, first, 0, 10, 10, &rc), "");
  EXPECT_EQ(rc, iolayer::kCannotSeek);
  EXPECT_FALSE(input.keeping_failed());
}

// What is kept stops at the spool's limit: the reading fails with the
// limit's code, told apart from a failure of the input.
TEST(Input, KeepingStopsAtTheSpoolsLimit) {
  TempDir dir;
  const std::string bytes = pattern(iolayer::Input::kMemoryKept + 300000);
  Fifo fifo(dir, bytes);
  iolayer::Input input(200000, dir.path());
  const int later = input.join();
  const int reader = input.join();
  ASSERT_EQ(input.open(fifo.path()), 0);
  int rc = 0;
  const std::string got = read_for(input, reader, 0, SIZE_MAX, 65536, &rc);
  EXPECT_EQ(rc, iolayer::kTooMuchToKeep);
  EXPECT_TRUE(input.keeping_failed());
  EXPECT_LT(got.size(), bytes.size());
  EXPECT_EQ(read_for(input, later, 0, 10, 10, &rc), "");
  EXPECT_EQ(rc, iolayer::kTooMuchToKeep);
}

// A regular file is read by offset by any reader, again and again.
TEST(Input, ARegularFileIsReadByOffset) {
  TempDir dir;
  const std::string bytes = pattern(500000);
  iolayer::Input input;
  const int a = input.join();
  const int b = input.join();
  ASSERT_EQ(input.open(dir.write("file", bytes)), 0);
  EXPECT_TRUE(input.rereadable());
  int rc = 0;
  EXPECT_TRUE(read_for(input, a, 0, SIZE_MAX, 65536, &rc) == bytes);
  EXPECT_TRUE(read_for(input, b, 1234, 100, 100, &rc) == bytes.substr(1234, 100));
  EXPECT_TRUE(read_for(input, a, 0, SIZE_MAX, 65536, &rc) == bytes);
  EXPECT_EQ(input.open(dir.path()), EISDIR);
  EXPECT_EQ(input.open(dir.path() + "/missing"), ENOENT);
}

// Two names of one pipe are one stream; a file named twice, or two pipes, are not.
TEST(Input, SameStream) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  const std::string a = "/proc/self/fd/" + std::to_string(fds[0]);
  const std::string file = dir.write("file", "x");
  EXPECT_TRUE(iolayer::same_stream(a, "/proc/self/fd/" + std::to_string(fds[0])));
  EXPECT_TRUE(iolayer::same_stream(a, "/proc/self/fd/" + std::to_string(fds[1])));
  EXPECT_FALSE(iolayer::same_stream(a, "/proc/self/fd/" + std::to_string(other[0])));
  EXPECT_FALSE(iolayer::same_stream(file, file));
  EXPECT_FALSE(iolayer::same_stream("/dev/zero", "/dev/zero"));
  for (int fd : {fds[0], fds[1], other[0], other[1]}) close(fd);
}

}  // namespace

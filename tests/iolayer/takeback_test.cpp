// Output that can be taken back: which descriptors are, and what a take
// back leaves of each.
#include "iolayer/takeback.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "temp_files.hpp"

namespace {

TEST(TakeBack, AFileAtItsEndAndTheNullDeviceCanBeTakenBackNothingElse) {
  TempDir dir;
  const std::string file = dir.path() + "/out";
  const struct {
    const char* what;
    const char* path;  // nullptr: a pipe
    int flags;
    bool can;
    std::string left;  // in the file after the take back
  } cases[] = {
      {"a file written anew (>)", "out", O_WRONLY | O_TRUNC, true, ""},
      {"a file appended to (>>)", "out", O_WRONLY | O_APPEND, true, "before\n"},
      {"a file written in its middle (1<>)", "out", O_RDWR, false, ""},
      {"the null device", "/dev/null", O_WRONLY, true, ""},
      // A character device that is not the null device passes bytes on.
      {"another character device", "/dev/zero", O_WRONLY, false, ""},
      {"a pipe", nullptr, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("out", "before\n");
    int fds[2] = {-1, -1};
    int fd = -1;
    if (c.path == nullptr) {
      ASSERT_EQ(::pipe(fds), 0);
      fd = fds[1];
    } else {
      fd = ::open(std::string(c.path) == "out" ? file.c_str() : c.path, c.flags);
    }
    ASSERT_GE(fd, 0);
    iolayer::TakeBack back;
    EXPECT_EQ(back.begin(fd), c.can);
    if (c.can) {
      ASSERT_EQ(::write(fd, "cards\n", 6), 6);
      EXPECT_EQ(back.take_back(), 0);
      if (std::string(c.path) == "out") {
        EXPECT_EQ(read_file(file), c.left);
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.left.size()));
      }
    } else {
      EXPECT_NE(back.take_back(), 0);  // nothing to take back
    }
    ::close(fd);
    if (c.path == nullptr) ::close(fds[0]);
  }
}

}  // namespace

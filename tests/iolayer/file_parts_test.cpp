#include "iolayer/file_parts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "temp_files.hpp"

namespace {

// Only a regular file named by a path is read in parts: standard input,
// a directory, a FIFO, a device and a missing name are not.
TEST(FileParts, RegularSizeOnlyForARegularFile) {
  const TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string name;
    std::int64_t size;
  } cases[] = {
      {dir.write("cards", std::string(1000, 'x')), 1000},
      {dir.write("empty", ""), 0},
      {"-", -1},
      {dir.path(), -1},
      {fifo, -1},
      {"/dev/null", -1},
      {dir.path() + "/missing", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iolayer::regular_size(c.name), c.size);
  }
}

// A part reads by offset, whatever was read before and by whom: two parts
// of one file at once, each up to the end, and nothing past it.
TEST(FileParts, PartsReadByOffsetToTheEnd) {
  const TempDir dir;
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const std::string name = dir.write("cards", bytes);
  const iolayer::FilePart front(name);
  const iolayer::FilePart back(name);
  ASSERT_EQ(front.error(), 0);
  ASSERT_EQ(back.error(), 0);
  std::string buf(8192, '\0');
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  const struct {
    const iolayer::FilePart& part;
    std::uint64_t at;
    std::size_t n;
    std::size_t got;
  } cases[] = {
      {back, 65000, 8192, 5000}, {front, 100, 10, 10},   {back, 0, 8192, 8192},
      {front, 69999, 100, 1},    {front, 70000, 100, 0}, {back, 80000, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    std::size_t got = 99;
    ASSERT_EQ(c.part.read(c.at, p, c.n, &got), 0);
    ASSERT_EQ(got, c.got);
    EXPECT_EQ(buf.substr(0, got), bytes.substr(c.at < bytes.size() ? c.at : 0, got));
  }
}

// A name that cannot be opened tells why, and so does a read that fails.
TEST(FileParts, FailuresAreErrnoValues) {
  const TempDir dir;
  EXPECT_EQ(iolayer::FilePart(dir.path() + "/missing").error(), ENOENT);
  const iolayer::FilePart folder(dir.path());
  ASSERT_EQ(folder.error(), 0);
  unsigned char byte = 0;
  std::size_t got = 99;
  EXPECT_EQ(folder.read(0, &byte, 1, &got), EISDIR);
  EXPECT_EQ(got, 0U);
}

}  // namespace

#include "iolayer/spool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "temp_files.hpp"

namespace {

std::string pattern(std::size_t n, std::size_t seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

std::string read_back(const iolayer::Spool& spool, std::uint64_t at, std::size_t n) {
  std::string s(n, '\0');
  std::size_t got = 0;
  EXPECT_EQ(spool.read(at, s.data(), n, &got), 0);
  s.resize(got);
  return s;
}

// Appended in blocks, read back from any offset, as a Writer's sink too, and
// never a name in its folder.
TEST(Spool, KeepsWhatIsAppendedAndHasNoName) {
  TempDir dir;
  iolayer::Spool spool(iolayer::kSpoolLimit, dir.path());
  EXPECT_EQ(spool.folder(), dir.path());
  EXPECT_EQ(spool.size(), 0U);
  const std::string a = pattern(70000, 1);
  const std::string b = pattern(100001, 2);
  ASSERT_EQ(spool.append(a.data(), a.size()), 0);
  {
    iolayer::Writer out(spool);
    out.write(b);
    ASSERT_TRUE(out.flush());
  }
  EXPECT_EQ(spool.size(), a.size() + b.size());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  const std::string all = a + b;
  for (const std::uint64_t at : {0UL, 1UL, 69999UL, 70000UL, 170000UL}) {
    SCOPED_TRACE(at);
    EXPECT_TRUE(read_back(spool, at, 5000) == all.substr(at, 5000));
  }
  EXPECT_EQ(read_back(spool, all.size(), 10), "");
  std::string copied;
  iolayer::Writer into(&copied);
  EXPECT_EQ(spool.copy_to(into, 3), 0);
  into.flush();
  EXPECT_TRUE(copied == all.substr(3));
  EXPECT_EQ(spool.clear(), 0);
  EXPECT_EQ(spool.size(), 0U);
  ASSERT_EQ(spool.append("xy", 2), 0);
  EXPECT_EQ(read_back(spool, 0, 10), "xy");
}

// Past its limit an append fails whole, says why, and the spool keeps what
// it had; up to the limit exactly, it takes the bytes.
TEST(Spool, AnAppendPastTheLimitFailsWithItsReason) {
  TempDir dir;
  iolayer::Spool spool(1000, dir.path());
  const std::string bytes = pattern(600, 3);
  ASSERT_EQ(spool.append(bytes.data(), 600), 0);
  EXPECT_EQ(spool.append(bytes.data(), 401), iolayer::kTooMuchToKeep);
  EXPECT_EQ(spool.size(), 600U);
  EXPECT_EQ(spool.append(bytes.data(), 400), 0);
  EXPECT_EQ(spool.size(), 1000U);
  EXPECT_EQ(spool.append(bytes.data(), 1), iolayer::kTooMuchToKeep);
  EXPECT_EQ(iolayer::reason(iolayer::kTooMuchToKeep),
            "more than 64 GiB to keep in a temporary file");
  // A folder that cannot take it is told at open, with its errno.
  iolayer::Spool nowhere(1000, dir.path() + "/missing");
  EXPECT_EQ(nowhere.open(), ENOENT);
  EXPECT_EQ(nowhere.append("x", 1), ENOENT);
}

}  // namespace

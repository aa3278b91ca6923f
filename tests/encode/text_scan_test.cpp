// The text scan: a line's end, its blanks and whether it can be stored, in
// both kernels. (Runs of lines, clean_lines(), are held to the reference
// encoder with the images in imagecoder_test.cpp.)
#include "encode/text_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "encoding_cases.hpp"

namespace {

namespace ec = encoder;
using encoding_cases::kernel_name;
using encoding_cases::kKernels;
using encoding_cases::Text;

TEST(TextScan, FindsTheLineEndAndChecksTheLine) {
  const struct {
    std::string text;
    std::size_t avail;  // 0: all of the text
    bool ended, storable;
    std::size_t length, next;
  } cases[] = {
      {"ABC\nDEF\n", 0, true, true, 3, 4},
      {"AB\r\nC", 0, true, true, 2, 4},
      {"\n", 0, true, true, 0, 1},
      {"\r\n", 0, true, true, 0, 2},
      {std::string(80, 'X') + "\n", 0, true, true, 80, 81},
      {std::string(80, 'X') + "\r\n", 0, true, true, 80, 82},
      {std::string(81, 'X') + "\n", 0, true, false, 81, 82},
      {std::string(83, 'X') + "\n", 0, false, false, 0, 0},  // no end within 82 bytes
      {"A\tB\n", 0, true, false, 3, 4},
      {"a\n", 0, true, false, 1, 2},
      {"AB\rC\n", 0, true, false, 4, 5},
      {"ABC", 0, false, false, 0, 0},
      {"ABC\n", 3, false, false, 0, 0},  // the end is past what is given
  };
  for (ec::Kernel kernel : kKernels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kernel_name(kernel) + " \"" + c.text + "\"");
      const Text text(c.text);
      const ec::LineScan scan =
          ec::scan_line(text.data(), c.avail == 0 ? text.size() : c.avail, kernel);
      EXPECT_EQ(scan.ended, c.ended);
      EXPECT_EQ(scan.storable, c.storable);
      if (!c.ended) continue;
      EXPECT_EQ(scan.length, c.length);
      EXPECT_EQ(scan.next, c.next);
      for (std::size_t i = 0; i < 128; ++i) {
        const bool blank = i < c.length && c.text[i] == ' ';
        const std::uint64_t word = i < 64 ? scan.blanks.lo : scan.blanks.hi;
        EXPECT_EQ((word >> (i & 63) & 1) != 0, blank) << i;
      }
    }
  }
}

}  // namespace

// The first byte of a run, at every place in texts of every length up to
// a few steps, in both kernels; runs at the ends of the byte range too.
TEST(TextScan, FindsTheFirstByteOfARun) {
  struct Run {
    unsigned char first, last;
  };
  for (const Run run : {Run{'[', '^'}, Run{'[', '['}, Run{0x00, 0x05}, Run{0xF0, 0xFF}}) {
    const char outside = run.first == '[' ? 'A' : ' ';
    for (ec::Kernel kernel : kKernels) {
      for (std::size_t n = 0; n <= 50; ++n) {
        for (std::size_t at = 0; at <= n; ++at) {
          SCOPED_TRACE(kernel_name(kernel) + " run " + std::to_string(run.first) + " n " +
                       std::to_string(n) + " at " + std::to_string(at));
          std::string text(n, outside);
          // A byte of the run at `at` (none when at == n), one past it after.
          if (at < n) text[at] = static_cast<char>(run.last);
          if (at + 1 < n) text[at + 1] = static_cast<char>(run.first);
          // Bytes just outside the run before it.
          if (at > 0 && run.first > 0) text[at - 1] = static_cast<char>(run.first - 1);
          const Text t(text);
          EXPECT_EQ(ec::find_run(t.data(), n, run.first, run.last, kernel), at);
        }
      }
    }
  }
}

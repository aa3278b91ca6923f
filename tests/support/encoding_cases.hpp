// What the tests of the encoding core (text_scan, image_coder, record_layout)
// share: both kernels, each with a name for the trace, and a text with the
// room after it that the scans may read.
#ifndef DECK_TEST_ENCODING_CASES_HPP
#define DECK_TEST_ENCODING_CASES_HPP

#include <cstddef>
#include <string>
#include <utility>

#include "encode/scan_kernel.hpp"
#include "encode/text_scan.hpp"

namespace encoding_cases {

inline constexpr encoder::Kernel kKernels[] = {encoder::Kernel::kPlain, encoder::Kernel::kSse2};

inline std::string kernel_name(encoder::Kernel k) {
  return k == encoder::Kernel::kPlain ? "plain" : "sse2";
}

// A text of lines, with room after it for the scans.
struct Text {
  std::string bytes;
  std::size_t size() const { return bytes.size() - encoder::kScanBytes; }
  const char* data() const { return bytes.data(); }
  explicit Text(std::string text) : bytes(std::move(text)) {
    bytes.append(encoder::kScanBytes, 'Z');
  }
};

}  // namespace encoding_cases

#endif  // DECK_TEST_ENCODING_CASES_HPP

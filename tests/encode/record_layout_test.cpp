// The record layout against the plain reference encoder
// (support/reference_encoder.hpp), in both kernels: codes to records, and
// records numbered one after the other.
#include "encode/record_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encoding_cases.hpp"
#include "format/deck_format.hpp"
#include "reference_encoder.hpp"

namespace {

namespace ec = encoder;
using encoding_cases::kernel_name;
using encoding_cases::kKernels;

// Checks make_record against the reference on random codes, then a RecordSequencer over a run of
// four records. The reference gets the plain codes 0 to 63, while on odd trials make_record gets
// them raised by 32 with that offset named, so both forms of input must give the same bytes.
TEST(RecordLayout, RecordsAsTheReferenceLaysThemOut) {
  std::mt19937 random(5);
  for (ec::Kernel kernel : kKernels) {
    for (int trial = 0; trial < 400; ++trial) {
      SCOPED_TRACE(kernel_name(kernel) + " trial " + std::to_string(trial));
      std::vector<int> codes(deck_format::kCodes);
      for (int& code : codes) code = static_cast<int>(random() % 64);
      const unsigned offset = trial % 2 == 0 ? 0 : 32;
      std::vector<unsigned char> given;
      for (int code : codes)
        given.push_back(static_cast<unsigned char>(code + static_cast<int>(offset)));
      ec::RecordOptions options;
      // The remainders by 2, 3 and 5 go through all their combinations in 30 trials: trial 0 has
      // neither checksum nor marker, trial 1 has both, with offset 32.
      options.checksum = trial % 3 != 0;
      options.marker = trial % 5 != 0;
      const std::uint32_t noise = trial % 4 == 0 ? 0 : static_cast<std::uint32_t>(random());
      const int seq = static_cast<int>(random() % 300);
      char out[deck_format::kRecordBytes];
      ec::make_record(given.data(), seq, options, noise, out, offset, kernel);
      const std::string expected =
          reference::record(codes, seq, {options.checksum, options.marker, noise});
      ASSERT_EQ(std::string(out, sizeof out), expected);
    }
    // A sequencer numbers its records and gives each its own noise.
    ec::RecordSequencer sequencer(254, {true, true, 77}, kernel);
    std::vector<int> codes(deck_format::kCodes, 33);
    std::vector<unsigned char> given(deck_format::kCodes, 33);
    std::uint32_t noise = 77;
    // From 254 on, the four records carry 254, 255, 0 and 1. The first takes noise 77 as given,
    // each later one the reference's next step from it.
    for (int n = 0; n < 4; ++n) {
      char out[deck_format::kRecordBytes];
      sequencer.make(given.data(), out);
      EXPECT_EQ(std::string(out, sizeof out),
                reference::record(codes, (254 + n) % 256, {true, true, noise}));
      noise = reference::next_noise(noise);
    }
    EXPECT_EQ(sequencer.records(), 4);
  }
}

}  // namespace

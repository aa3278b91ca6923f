// The fuzz targets' seed corpora and every input a fuzzer found a fault with,
// replayed through the same harnesses in the ordinary build: each harness
// checks its own invariants and ends the process when one breaks, and the
// sanitizer build catches what the memory checks would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "temp_files.hpp"

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*harness)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"unpack", fuzz::unpack_harness},       {"image", fuzz::image_harness},
    {"record", fuzz::record_harness},       {"scan", fuzz::scan_harness},
    {"audit_run", fuzz::audit_run_harness}, {"audit_batch", fuzz::audit_batch_harness},
    {"print_run", fuzz::print_run_harness}, {"differential", fuzz::differential_harness},
    {"punch", fuzz::punch_harness},         {"hollerith", fuzz::hollerith_harness},
    {"align", fuzz::align_harness},         {"layout", fuzz::layout_harness},
    {"parallel", fuzz::parallel_harness},
};

// Test names and traces show the target's name, not its bytes.
void PrintTo(const Target& target, std::ostream* os) {
  *os << target.name;
}

class FuzzRegression : public testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, ReplaysSeedsAndFindings) {
  const std::string name = GetParam().name;
  std::vector<fs::path> inputs;
  for (const fs::path& dir :
       {fs::path(FUZZ_CORPUS_DIR) / name, fs::path(TEST_DATA_DIR) / "regressions" / name}) {
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
      inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  // Without its seeds a target would pass here having run nothing.
  ASSERT_FALSE(inputs.empty()) << "no inputs for " << name;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const std::string bytes = read_file(input.string());
    fuzz::name_input(input.string());
    GetParam().harness(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  fuzz::name_input("");
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

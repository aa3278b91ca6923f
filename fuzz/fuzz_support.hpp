// What the fuzz harnesses share: the entry point, invariant checks, a parser
// for the few parameter bytes in front of an input, and deck files made from
// the input's bytes.
//
// Every harness is a function `int name(const std::uint8_t*, std::size_t)`.
// In a libFuzzer build (DECK_LIBFUZZER) DECK_FUZZ_ENTRY makes it the fuzzer's
// entry point; in the ordinary build the regression test calls it on the
// kept inputs, so a fixed finding stays fixed without clang.
#ifndef DECK_FUZZ_SUPPORT_HPP
#define DECK_FUZZ_SUPPORT_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef DECK_LIBFUZZER
#define DECK_FUZZ_ENTRY(harness)                                                      \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return harness(data, size);                                                       \
  }
#else
#define DECK_FUZZ_ENTRY(harness)
#endif

namespace fuzz {

// The harnesses, one per target (see their files).
int unpack_harness(const std::uint8_t* data, std::size_t size);
int image_harness(const std::uint8_t* data, std::size_t size);
int record_harness(const std::uint8_t* data, std::size_t size);
int scan_harness(const std::uint8_t* data, std::size_t size);
int audit_run_harness(const std::uint8_t* data, std::size_t size);
int audit_batch_harness(const std::uint8_t* data, std::size_t size);
int print_run_harness(const std::uint8_t* data, std::size_t size);
int differential_harness(const std::uint8_t* data, std::size_t size);
int punch_harness(const std::uint8_t* data, std::size_t size);
int hollerith_harness(const std::uint8_t* data, std::size_t size);
int align_harness(const std::uint8_t* data, std::size_t size);
int layout_harness(const std::uint8_t* data, std::size_t size);
int parallel_harness(const std::uint8_t* data, std::size_t size);

// Ends the process with `what` on standard error when `ok` is false: a broken
// invariant is a finding, like a sanitizer report.
void check(bool ok, const char* what);

// Names the input being replayed, for check's report ("" for none).
void name_input(const std::string& name);

// Takes parameter bytes from the front of an input; past its end every value
// is 0, so any input, however short, is a valid one.
class Params {
 public:
  Params(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte();
  std::int32_t int32();  // little-endian
  // Everything not taken yet.
  std::string_view rest() const;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A deck file holding `bytes`, under a name the record file can open. As a
// memory file it is a regular file read by offset; as a FIFO it is read front
// to back from a writer thread, which is how pipes reach the programs.
class DeckFile {
 public:
  DeckFile(std::string_view bytes, bool as_fifo);
  ~DeckFile();
  DeckFile(const DeckFile&) = delete;
  DeckFile& operator=(const DeckFile&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int memfd_ = -1;
  struct Writer;
  Writer* writer_ = nullptr;
};

// The lines of a text, without their line ends; a last line without one
// counts too.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace fuzz

#endif  // DECK_FUZZ_SUPPORT_HPP

// Packed line expansion on any bytes: any output length, with and without a
// fill character.
//
// Input: output length (one byte), a flag byte (bit 0: a fill character is
// given), the fill character, then the packed line.
#include <memory>
#include <span>
#include <string>

#include "fuzz_support.hpp"
#include "iolayer/iolayer.hpp"
#include "iolayer/writer.hpp"
#include "read/Unpack_m.hpp"

namespace fuzz {

int unpack_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::size_t length = params.byte();
  const bool with_fill = (params.byte() & 1) != 0;
  const char fill = static_cast<char>(params.byte());
  // Copies of exactly the right size, so that a read or write past either
  // end is caught.
  const std::string_view rest = params.rest();
  const std::unique_ptr<char[]> in(new char[rest.size()]);
  std::copy(rest.begin(), rest.end(), in.get());
  const std::string_view line(in.get(), rest.size());

  std::string diagnostics[2];
  std::string lines[2];
  std::size_t written[2] = {0, 0};
  // Twice, over outputs that hold different bytes before: every position is
  // written, so both give the same line.
  for (int pass = 0; pass < 2; ++pass) {
    const std::unique_ptr<char[]> out(new char[length]);
    std::fill_n(out.get(), length, pass == 0 ? '\x01' : '\xfe');
    iolayer::Writer said(&diagnostics[pass]);
    const std::span<char> span(out.get(), length);
    if (with_fill) {
      unpack_m::unpack(said, line, span, fill, &written[pass]);
    } else {
      unpack_m::unpack(said, line, span, std::nullopt, &written[pass]);
    }
    said.flush();
    lines[pass].assign(out.get(), length);
  }
  check(lines[0] == lines[1], "unpack left an output position unwritten");
  check(written[0] == written[1] && written[0] <= length, "unpack reports more than it wrote");
  check(lines[0].find_first_not_of(' ', written[0]) == std::string::npos,
        "positions after those reported written are not blank");
  check(diagnostics[0] == diagnostics[1], "unpack diagnostics differ between equal calls");

  // The diagnostic appears only for count characters outside blank..underscore.
  bool all_mappable = true;
  for (char c : line) all_mappable = all_mappable && c >= ' ' && c <= '_';
  check(!all_mappable || diagnostics[0].empty(), "diagnostic for a line without bad counts");
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::unpack_harness)

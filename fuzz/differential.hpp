// deckprint's listing against the plain reference listing
// (tests/support/reference_listing.hpp): the same deck, settings and start
// through both, every observable result compared. Used by the `differential`
// fuzz target and by tests/differential_test.cpp.
#ifndef DECK_FUZZ_DIFFERENTIAL_HPP
#define DECK_FUZZ_DIFFERENTIAL_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

struct DifferentialCase {
  std::int32_t REC1 = 1;
  std::int32_t COL1 = 1;
  bool dump = false;    // -d
  bool unpack = false;  // -u
  bool keep = false;    // -k
  bool fifo = false;    // the program reads the deck through a FIFO
  std::string_view deck;
};

// The case a fuzz input stands for. Input: start record and start position
// (four bytes each, little-endian), a flag byte (bit 0: -d, 1: -u, 2: FIFO,
// 3: start record as given, 4: start position as given, 5: -k), then the
// deck.
// Without bit 3 the start record is 1 + (value mod 16), without bit 4 the
// start position 1 + (value mod 160), so that most inputs reach the decoding
// rather than a refused start; with them any 32-bit value is tried.
DifferentialCase differential_case(const std::uint8_t* data, std::size_t size);

// The input bytes of a case (with bits 3 and 4 set: the values as given).
std::string differential_input(const DifferentialCase& c);

// Runs deckprint's command-line scan and listing on the case, as its main
// does, and the reference listing on the same bytes. Returns "" when they
// agree (or when the scan refuses a start record or position below 1, as it
// must), else a description of the first difference: where the outputs first
// part, or which result differs.
std::string differential_difference(const DifferentialCase& c);

}  // namespace fuzz

#endif  // DECK_FUZZ_DIFFERENTIAL_HPP

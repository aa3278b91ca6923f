// A plain reference of the deck encoder, for differential tests of the
// encoding core (lib/encoder.hpp) and of deckpunch's whole deck.
//
// Everything here is written straight from the record format and the image
// stream, one character, one code and one column at a time, and shares no
// code with lib/: its own groups, count table, columns, checksum, sequence
// numbers and noise. The encoder's own choices are followed where the
// format leaves them open: which runs of blanks become fill (every run, or
// runs of three or more and the blanks that end a line), an empty line
// stored as one blank, trailing blanks dropped from a packed line, the last
// record padded with end marks (or, without an end mark, with code 63).
// Nothing is fast here, on purpose.
#ifndef DECK_TESTS_REFERENCE_ENCODER_HPP
#define DECK_TESTS_REFERENCE_ENCODER_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// The compressed image of a line of characters blank to underscore (at most
// 80): group count, then per group fill count, significant count and the
// significant codes, each 0..63.
std::vector<int> image_codes(std::string_view line, bool every_run);

// The packed form of such a line: units of fill count character, text count
// character and text, its trailing blanks dropped. May exceed 80.
std::string packed_line(std::string_view line, bool every_run);

struct RecordSettings {
  bool checksum = true;
  bool marker = true;
  std::uint32_t noise = 0;  // seed of this record's low 4 bits; 0: none
};

// The 160 bytes of a record carrying 156 codes and sequence number seq.
std::string record(const std::vector<int>& codes, int seq, const RecordSettings& settings);

// The seed of the noise of the record after one whose seed was `seed`.
std::uint32_t next_noise(std::uint32_t seed);

struct DeckSettings {
  bool packed = false;
  bool every_run = false;
  std::int64_t repeat = 1;
  int first_seq = 1;
  std::uint32_t noise = 0;
  bool end_mark = true;
  int tail = 0;
};

// The deck of these lines (already as they are stored: no line end, tabs
// expanded, letters folded), as deckpunch writes it.
std::string deck(const std::vector<std::string>& lines, const DeckSettings& settings);

}  // namespace reference

#endif  // DECK_TESTS_REFERENCE_ENCODER_HPP

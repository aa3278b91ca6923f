// The deck builder: what the tests, benchmarks and fuzz seeds make their
// decks with, on top of the encoding core that deckpunch uses (text_scan.hpp,
// image_coder.hpp, record_layout.hpp, packed_line.hpp, damage.hpp).
//
// It takes text lines and codes as strings and vectors, checks what the
// core takes as given (a line's length and characters) with a message for
// what cannot be stored, and damages records on request. Everything returns
// bytes in memory.
#ifndef DECK_DECKBUILDER_HPP
#define DECK_DECKBUILDER_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encode/damage.hpp"
#include "encode/image_coder.hpp"
#include "encode/packed_line.hpp"
#include "encode/record_layout.hpp"
#include "encode/scan_kernel.hpp"
#include "format/deck_format.hpp"
// Not used here: the tests of the readers build their decks here and read
// them back with recordformat, which they take from this header.
#include "record/recordformat.hpp"

namespace deckbuilder {

using encoder::Blanks;
using encoder::count_char;
using encoder::Kernel;
using encoder::RecordOptions;

// The compressed image of one text line (characters blank to underscore, at
// most 80), appended to codes (0..63): group count, then per group a fill
// count, a significant count and the significant codes. An empty line is
// stored as one blank. Returns false (and appends nothing) for a line that
// cannot be stored; *why then says what is wrong.
bool encode_image(std::string_view line, std::vector<unsigned char>& codes,
                  std::string* why = nullptr, Blanks blanks = Blanks::kLongRunsAsFill,
                  Kernel kernel = encoder::kFastest);

// The packed form of a text line (packed_line.hpp): false, with *why, for a
// line whose packed form cannot be stored.
inline bool pack_line(std::string_view text, std::string* packed, std::string* why = nullptr,
                      Blanks blanks = Blanks::kLongRunsAsFill, Kernel kernel = encoder::kFastest) {
  return encoder::packed_line(text, packed, why, blanks, kernel);
}

// The deck of a stream of codes (0..63), made record by record, 156 codes
// to a record, so that a deck of any size can go out through a fixed buffer.
class CodeStreamDeck {
 public:
  explicit CodeStreamDeck(int first_seq = 1, const RecordOptions& options = {},
                          Kernel kernel = encoder::kFastest)
      : records_(first_seq, options, kernel) {}

  // Takes n codes; each record they complete is appended to out (160 bytes).
  void put(const unsigned char* codes, std::size_t n, std::string& out);
  // Fills the record begun with `pad` codes and appends it. A deck has at
  // least one record, so before any record an empty stream still yields one.
  // Nothing is appended when the last record is complete.
  void finish(std::string& out, unsigned char pad = 0);

  std::int64_t records() const { return records_.records(); }  // records appended so far
  std::size_t pending() const { return used_; }                // codes of the record begun

 private:
  void emit(std::string& out);

  encoder::RecordSequencer records_;
  std::array<unsigned char, deck_format::kCodes> codes_{};
  std::size_t used_ = 0;
};

// A deck whose data columns carry `codes` 156 to a record, the last record
// padded with zero codes; records numbered from `first_seq`.
std::string deck_from_codes(const std::vector<unsigned char>& codes, int first_seq = 1,
                            const RecordOptions& options = {});

// Damage to record n (1-based) of a deck.
void clear_marker(std::string& deck, int n);
void break_checksum(std::string& deck, int n);  // the record must carry the checksum bit
void set_sequence(std::string& deck, int n, int seq);
// The same damage to the 160 bytes of one record (damage.hpp).
using encoder::break_checksum;
using encoder::clear_marker;
using encoder::set_sequence;

}  // namespace deckbuilder

#endif  // DECK_DECKBUILDER_HPP

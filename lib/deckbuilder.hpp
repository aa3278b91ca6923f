// The deck builder: the encoder and record maker of deckpunch, and what the
// tests, benchmarks and fuzz seeds make their decks with.
//
// It writes records the way a card punch would (marker bits, checksum bit
// and sequence number in column 1, the checksum in column 2), packs text into
// the compressed image stream and into packed lines, and damages records on
// request. Everything returns bytes in memory; deckpunch writes them out.
// image_chars, pack_checked and make_record are deckpunch's per-line and
// per-record path: no checks, no allocation, bytes equal to those of the
// checking functions.
#ifndef DECK_DECKBUILDER_HPP
#define DECK_DECKBUILDER_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recordformat.hpp"

namespace deckbuilder {

using recordformat::Columns;

struct RecordOptions {
  bool checksum = true;     // set the checksum bit and fill column 2
  bool marker = true;       // set both marker bits
  std::uint32_t noise = 0;  // nonzero: seed for random low 4 bits of every word
};

// Column 1 and column 2 for a card carrying `seq` (taken modulo 256) whose
// data columns (3..80) are already in cols.
void seal(Columns& cols, int seq, const RecordOptions& options = {});

// Columns 3..80 from 156 codes (high code first).
void set_codes(Columns& cols, const unsigned char* codes);

// Appends the 160 bytes of a record holding cols to deck.
void append_record(std::string& deck, const Columns& cols, std::uint32_t noise = 0);

// The 160 bytes of a sealed record carrying 156 codes (high code first) and
// sequence number `seq`, written at `out`, with the low 4 bits of every word
// from `noise` as append_record draws them. The same bytes as set_codes, seal
// and append_record, without the column array. Each code is stored as the
// code plus `offset` (modulo 64): 32 takes codes as their characters, blank
// to underscore, as image_chars writes them.
void make_record(const unsigned char* codes, int seq, const RecordOptions& options,
                 std::uint32_t noise, char* out, unsigned offset = 0);

// A deck whose data columns carry `codes` 156 to a record, the last record
// padded with zero codes; records numbered from `first_seq`.
std::string deck_from_codes(const std::vector<unsigned char>& codes, int first_seq = 1,
                            const RecordOptions& options = {});

// Makes a deck record by record from a stream of codes, 156 to a record, so
// that a deck of any size can go out through a fixed buffer. For the same
// codes it gives the same bytes as deck_from_codes.
class RecordMaker {
 public:
  explicit RecordMaker(int first_seq = 1, const RecordOptions& options = {});

  // Takes n codes; each record they complete is appended to out (160 bytes).
  void put(const unsigned char* codes, std::size_t n, std::string& out);
  // Fills the record begun with `pad` codes and appends it. A deck has at
  // least one record, so before any record an empty stream still yields one.
  // Nothing is appended when the last record is complete.
  void finish(std::string& out, unsigned char pad = 0);

  std::int64_t records() const { return records_; }  // records appended so far
  std::size_t pending() const { return used_; }      // codes of the record begun

  // The record that the next 156 codes complete, written at out (160 bytes)
  // instead of appended: for callers that write into a buffer of their own.
  // `offset` as for make_record. Requires: pending() == 0.
  void make(const unsigned char* codes, char* out, unsigned offset = 0);

 private:
  void emit(std::string& out);

  std::array<unsigned char, recordformat::kCodes> codes_{};
  std::size_t used_ = 0;
  std::int64_t records_ = 0;
  int first_seq_;
  RecordOptions options_;
  std::uint32_t noise_;  // seed of the next record's noise
};

// Which runs of blanks inside a line become fill. A group costs two codes
// (and a unit two characters), so our own encoder keeps gaps of one or two
// blanks as text; other encoders make every run of blanks fill, even the
// single blank between two words, which gives decks of many small groups.
enum class Blanks {
  kLongRunsAsFill,  // runs of three or more, and the blanks that end a line
  kEveryRunAsFill,  // every run of blanks, however short
};

// The compressed image of one text line (characters blank to underscore, at
// most 80), appended to codes: group count, then per group a fill count, a
// significant count and the significant codes. Blank runs become fill.
// An empty line is stored as one blank, since an image of length 0 would read
// as the end mark. Returns false (and appends nothing) for a line that
// cannot be stored; *why then says what is wrong.
bool encode_image(std::string_view line, std::vector<unsigned char>& codes,
                  std::string* why = nullptr, Blanks blanks = Blanks::kLongRunsAsFill);

// The most codes one image of a line of at most 80 characters takes: the
// group count, and per character at most a fill count, a significant count
// and its code.
inline constexpr std::size_t kMaxImageCodes = 1 + 3 * 80;

// encode_image without messages and without allocation: the codes go to
// `out`, which has room for kMaxImageCodes, and their number is returned; 0
// (and nothing written) for a line that does not fit, since a line that fits
// takes 3 codes or more.
std::size_t encode_fitting(std::string_view line, unsigned char* out,
                           Blanks blanks = Blanks::kLongRunsAsFill);

// encode_fitting with each code written as its character, the code plus 32
// (a count of 5 as '%'), for deckpunch's every line: the text's characters
// are copied as they stand, and make_record with offset 32 takes them.
std::size_t image_chars(std::string_view line, unsigned char* out,
                        Blanks blanks = Blanks::kLongRunsAsFill);

// Whether every character of `text` is blank to underscore.
bool storable(std::string_view text);

// The packed form of a text line: units of a fill count character, a text
// count character and the text, counts through the inverse of the count
// table. Trailing blanks are dropped. Returns false when the packed line
// would not fit in 80 characters or a character is outside blank to underscore.
bool pack_line(std::string_view text, std::string* packed, std::string* why = nullptr,
               Blanks blanks = Blanks::kLongRunsAsFill);

// The room pack_checked needs: two count characters and one character for
// each character of a line of 80.
inline constexpr std::size_t kMaxPackedChars = 3 * 80;

// pack_line for a line already known to be storable and at most 80
// characters long: the packed line goes to `out` (room for kMaxPackedChars)
// and its length, which may exceed 80, is returned.
std::size_t pack_checked(std::string_view text, char* out, Blanks blanks = Blanks::kLongRunsAsFill);

// The count character of a count 0..63.
char count_char(int count);

// Damage to record n (1-based) of a deck.
void clear_marker(std::string& deck, int n);
void break_checksum(std::string& deck, int n);  // the record must carry the checksum bit
void set_sequence(std::string& deck, int n, int seq);
// The same damage to the 160 bytes of one record.
void clear_marker(char* record);
void break_checksum(char* record);
void set_sequence(char* record, int seq);

}  // namespace deckbuilder

#endif  // DECK_DECKBUILDER_HPP

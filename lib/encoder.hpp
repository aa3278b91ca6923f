// The encoding core: the one place that knows how a text line becomes
// character codes and how codes become deck records. deckpunch, the deck
// builder (and through it the tests, fuzz seeds and benchmarks) all make
// their decks with it.
//
// Two steps, each usable on its own:
//   - line -> codes: scan_line() finds a line's end and checks its characters
//     in one pass over it; encode_image() turns the line into its compressed
//     image (group count, then per group a fill count, a significant count and
//     the significant codes); pack_line() into its packed form. For a whole
//     text, encode_lines() does all three for line after line, from sets of
//     line ends, blanks and bad characters made 64 bytes at a time;
//     clean_lines() and fitting_lines() only check, for a first pass.
//   - codes -> records: make_record() lays out one record (control column,
//     checksum, 78 data columns, optional noise in the low 4 bits of every
//     word); RecordMaker numbers the records of a stream of codes.
//   - Hollerith cards: HollerithCoder turns a line of text into the 80
//     column values of a card in a card code (no control column, no
//     checksum) and lays them out as a record; make_hollerith_record() the
//     layout alone, for callers that have the values.
// Codes are handed over as characters, the code plus 32 (blank to
// underscore): a line's significant characters are its codes as they stand,
// so encoding copies them unchanged and only make_record subtracts the 32.
//
// The scans and the record layout come in two kernels that give the same
// bytes: SSE2 (every x86-64 has it) and plain portable code. kFastest is the
// best one this build has; the tests run both.
//
// Callers may rely on: no allocation and no system call on any path but the
// messages; each function reads at most the bytes it is said to read.
#ifndef DECK_ENCODER_HPP
#define DECK_ENCODER_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cardcode.hpp"

namespace encoder {

// The characters of a card image and of a packed line.
inline constexpr std::size_t kLineChars = 80;

// What a deck can store: the characters blank to underscore.
inline bool storable(char c) {
  return c >= ' ' && c <= '_';
}

// Why a line cannot be stored, for messages: "character N is outside blank
// to underscore (code C)", N 1-based; "longer than 80 characters (N)",
// with "once its tabs are expanded " before the count when tabs made it so.
std::string outside_reason(std::size_t position, char c);
std::string too_long_reason(std::uint64_t columns, bool tabs = false);

// Which runs of blanks inside a line become fill. A group costs two codes
// (and a unit two characters), so our own encoder keeps gaps of one or two
// blanks as text; other encoders make every run of blanks fill, even the
// single blank between two words, which gives decks of many small groups.
enum class Blanks {
  kLongRunsAsFill,  // runs of three or more, and the blanks that end a line
  kEveryRunAsFill,  // every run of blanks, however short
};

enum class Kernel { kPlain, kSse2 };
#if defined(__SSE2__)
inline constexpr Kernel kFastest = Kernel::kSse2;
#else
inline constexpr Kernel kFastest = Kernel::kPlain;
#endif

// A set of positions 0..127 of a line, bit p for position p.
struct Positions {
  std::uint64_t lo = 0;  // positions 0..63
  std::uint64_t hi = 0;  // positions 64..127
};

// ---------------------------------------------------------------- line -> codes

// The bytes scan_line() may read past the line it is given: callers keep
// this much readable memory after any line they scan (its content does not
// matter). The longest storable line, a carriage return and its line end
// fit in it.
inline constexpr std::size_t kScanBytes = 96;

// One line of a text as scan_line() finds it.
struct LineScan {
  bool ended = false;      // a line end ('\n') was found within the bytes given
  bool storable = false;   // ended, at most 80 characters, all storable
  std::size_t length = 0;  // the line's characters, without a carriage return before its end
  std::size_t next = 0;    // bytes up to and including the line end
  Positions blanks;        // the blanks among the line's first `length` characters
};

// Scans the line that starts at p: its end within the first min(avail, 82)
// bytes, its blanks, and whether it can be stored as it stands.
// Requires: kScanBytes readable bytes at p (avail of them are the text's).
LineScan scan_line(const char* p, std::size_t avail, Kernel kernel = kFastest);

// The lines that start at p and end within n bytes, as far as each can be
// stored as it stands: at most 80 characters (a carriage return before the
// line end not counted), all storable, ended by '\n'. Returns the bytes of
// those lines (up to the start of the first other one) and adds their number
// to *lines. Reads only [p, p + n).
std::size_t clean_lines(const char* p, std::size_t n, std::uint64_t* lines,
                        Kernel kernel = kFastest);

// The most codes one image of a line of at most 80 characters takes: the
// group count, and per character at most a fill count, a significant count
// and its code.
inline constexpr std::size_t kMaxImageCodes = 1 + 3 * 80;
// The room encode_image() and pack_line() need at `out`: their most, and
// the slack of copies made 16 bytes at a time.
inline constexpr std::size_t kImageRoom = kMaxImageCodes + 64;

// The compressed image of a storable line of n <= 80 characters at `line`
// whose blanks are `blanks`, written at `out` (room for kImageRoom) as
// characters (code + 32). Blank runs become fill as `mode` says. An empty
// line is stored as one blank, since an image of length 0 would read as the
// end mark. Returns the number of codes (3 or more).
// Requires: 64 readable bytes after the line (kScanBytes covers them).
std::size_t encode_image(const char* line, std::size_t n, Positions blanks, Blanks mode,
                         unsigned char* out);

// The room pack_line() needs for its most, two count characters and one
// character for each character of a line of 80, and its slack.
inline constexpr std::size_t kPackRoom = 3 * 80 + 64;

// The packed form of a storable line of n <= 80 characters at `line`: its
// trailing blanks dropped, then units of a fill count character, a text
// count character and the text, written at `out` (room for kPackRoom).
// Returns its length, which may exceed 80.
// Requires: 64 readable bytes after the line.
std::size_t pack_line(const char* line, std::size_t n, Positions blanks, Blanks mode, char* out);

// What encode_lines() did: the bytes of text taken (lines and their line
// ends), the codes it made, the lines.
struct Encoded {
  std::size_t bytes = 0;
  std::size_t codes = 0;
  std::uint64_t lines = 0;
};

// The images of the lines that start at p, one after the other, as long as
// each ends within n bytes and can be stored as it stands (as scan_line()
// tells), and with `packed` its packed form fits in 80 characters: each line
// is scanned, encoded (with `packed`, its packed form is) and its codes are
// appended at `out`, as encode_image() writes them, while `room` keeps
// kImageRoom free. With out null the images are made and counted but kept
// nowhere. Stops before the first other line; the caller takes that one.
// Requires: kScanBytes readable bytes after p + n.
Encoded encode_lines(const char* p, std::size_t n, Blanks mode, bool packed, unsigned char* out,
                     std::size_t room, Kernel kernel = kFastest);

// The line ends, blanks and characters outside blank to underscore of a
// stretch of text, 64 positions to a word, made in one pass over it: for
// encode_lines() over a stretch classified ahead (by a thread that reads the
// text ahead of the encoder, say). Holds the classes of up to `capacity`
// bytes; the words are readable two past the last byte's.
class TextClasses {
 public:
  explicit TextClasses(std::size_t capacity);
  // Classifies the first min(n, capacity) bytes at `text`.
  // Requires: 64 readable bytes past them (kScanBytes covers them).
  void classify(const char* text, std::size_t n, Kernel kernel = kFastest);

  std::size_t bytes = 0;  // the bytes classified
  bool plain = false;     // none outside blank to underscore but line ends
  std::uint64_t* ends = nullptr;
  std::uint64_t* blanks = nullptr;
  std::uint64_t* outside = nullptr;

 private:
  static std::size_t words_for(std::size_t capacity) { return (capacity + 63) / 64 + 2; }
  std::unique_ptr<std::uint64_t[]> words_;
  std::size_t capacity_;
};

// encode_lines() over the classified bytes at `text` (classes.bytes of
// them), from the line that starts at text + at: the same lines, images and
// stop, with `bytes` counted from there.
// Requires: kScanBytes readable bytes after the classified bytes.
Encoded encode_lines(const char* text, const TextClasses& classes, std::size_t at, Blanks mode,
                     bool packed, unsigned char* out, std::size_t room, Kernel kernel = kFastest);

// The lines encode_lines() takes, checked the same way but without making
// their images (codes is 0): for a pass that only checks.
Encoded fitting_lines(const char* p, std::size_t n, Blanks mode, bool packed,
                      Kernel kernel = kFastest);

// The count character of a count 0..63 ('@' for any other).
char count_char(int count);

// ---------------------------------------------------------------- codes -> records

// Bytes and columns of a record, codes it carries.
inline constexpr std::size_t kRecordBytes = 160;
inline constexpr std::size_t kCodes = 156;

struct RecordOptions {
  bool checksum = true;     // set the checksum bit and fill column 2
  bool marker = true;       // set both marker bits
  std::uint32_t noise = 0;  // nonzero: seed for random low 4 bits of every word
};

// The 160 bytes of a record carrying 156 codes (high code of column 3
// first) and sequence number `seq` (modulo 256), written at `out`: column 1
// the control column (marker bits, checksum bit, sequence number), column 2
// the checksum (the XOR of columns 3..80) or 0, each column shifted left by 4
// in a little-endian word, whose low 4 bits come from the xorshift sequence
// of `noise` (none when 0). Each code is taken as (byte - offset) modulo 64:
// offset 32 for codes given as characters.
void make_record(const unsigned char* codes, int seq, const RecordOptions& options,
                 std::uint32_t noise, char* out, unsigned offset = 0, Kernel kernel = kFastest);

// The records of a stream of codes, numbered from `first_seq`, each with
// noise of its own when the options ask for noise.
class RecordMaker {
 public:
  explicit RecordMaker(int first_seq = 1, const RecordOptions& options = {},
                       Kernel kernel = kFastest);

  // The next record, of 156 codes at `codes`, written at out (160 bytes).
  // `offset` as for make_record.
  void make(const unsigned char* codes, char* out, unsigned offset = 0);

  std::int64_t records() const { return records_; }  // records made so far

 private:
  std::int64_t records_ = 0;
  int first_seq_;
  RecordOptions options_;
  std::uint32_t noise_;  // seed of the next record's noise
  Kernel kernel_;
};

// ---------------------------------------------------------------- Hollerith cards

// How a line of text is read for a Hollerith card.
struct HollerithOptions {
  bool upper = false;        // a to z become A to Z
  bool expand_tabs = false;  // a tab becomes blanks up to column 9, 17, 25, ...
};

// What HollerithCoder made of a line.
struct HollerithLine {
  enum class Fault { kNone, kTooLong, kNoCharacter };
  Fault fault = Fault::kNone;
  std::uint64_t columns = 0;  // the line's columns (characters, tabs expanded)
  bool tabs = false;          // a tab was expanded
  // kNoCharacter: the first character the code lacks, its column (1-based)
  // and its bytes in the line.
  std::uint64_t column = 0;
  std::size_t at = 0;
  std::size_t size = 0;
};

// A line of text to the 80 column values of one card in a card code. A
// line is counted in characters (UTF-8), a tab expanded or not as the
// options say; a line of more than 80 columns is kTooLong whatever it holds
// (its columns counted to its end), otherwise the first character the code
// lacks is kNoCharacter. Columns past the line's end are blank (value 0).
// The one-byte characters go through a table made once, here; only the few
// longer ones are looked up in the code.
class HollerithCoder {
 public:
  // The value columns() gives a column whose character the code lacks:
  // every row punched, once make_hollerith_record() has kept its 12 bits
  // (for makers of test decks that want such columns).
  static constexpr std::uint16_t kLacking = 0xFFFF;

  explicit HollerithCoder(const cardcode::CardCode& code, const HollerithOptions& options = {});

  // The line's 80 column values at `values`: its first 80 columns, then
  // blanks; a character the code lacks is kLacking.
  HollerithLine columns(std::string_view line, std::uint16_t* values) const;

  // The line's card as a record (160 bytes at out), written only when the
  // fault is kNone.
  HollerithLine record(std::string_view line, char* out) const;

  const cardcode::CardCode& code() const { return code_; }

 private:
  // Entries of byte_ that are no column value.
  static constexpr std::int16_t kNone = -1;    // no character of the code
  static constexpr std::int16_t kTab = -2;     // a tab to expand
  static constexpr std::int16_t kLonger = -3;  // begins a character of more bytes

  const cardcode::CardCode& code_;
  std::array<std::int16_t, 256> byte_{};
};

// The record of a Hollerith card: 80 column values, each shifted left by 4
// in a little-endian word, at out (160 bytes).
void make_hollerith_record(const std::uint16_t* values, char* out);

}  // namespace encoder

#endif  // DECK_ENCODER_HPP

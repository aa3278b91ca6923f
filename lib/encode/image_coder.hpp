// Image coding: a line of text to the codes of its compressed card image,
// and to its packed form. deckpunch and the deck builder (and through it
// the tests, fuzz seeds and benchmarks) make their images here.
//
// A compressed image is a group count, then per group a fill count (blanks
// in front), a significant count and the significant codes. A packed line
// is the line's trailing blanks dropped, then units of a fill count
// character, a text count character and the text, the counts through the
// inverse of the count table (deck_format::TAB).
//   - encode_image() and pack_line(): one line, scanned beforehand
//     (text_scan.hpp gives its blanks);
//   - encode_lines(): line after line of a text, each scanned, checked and
//     encoded, from the text itself or from its classes made ahead;
//     fitting_lines() the same check without the images, for a first pass.
// Codes are handed over as characters, the code plus 32 (blank to
// underscore): a line's significant characters are its codes as they stand,
// so encoding copies them unchanged, and only the record layout
// (record_layout.hpp) takes the 32 off.
//
// Callers may rely on: no allocation and no system call; the same images
// with either kernel; each function reads at most the bytes it is said to
// read.
#ifndef DECK_IMAGE_CODER_HPP
#define DECK_IMAGE_CODER_HPP

#include <cstddef>
#include <cstdint>

#include "encode/position_set.hpp"
#include "encode/scan_kernel.hpp"
#include "encode/text_scan.hpp"

namespace encoder {

// Which runs of blanks inside a line become fill. A group costs two codes
// (and a unit two characters), so our own encoder keeps gaps of one or two
// blanks as text; other encoders make every run of blanks fill, even the
// single blank between two words, which gives decks of many small groups.
enum class Blanks {
  kLongRunsAsFill,  // runs of three or more, and the blanks that end a line
  kEveryRunAsFill,  // every run of blanks, however short
};

// The most codes one image of a line of at most 80 characters takes: the
// group count, and per character at most a fill count, a significant count
// and its code.
inline constexpr std::size_t kMaxImageCodes = 1 + 3 * kLineChars;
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
inline constexpr std::size_t kPackRoom = 3 * kLineChars + 64;

// The packed form of a storable line of n <= 80 characters at `line`: its
// trailing blanks dropped, then units of a fill count character, a text
// count character and the text, written at `out` (room for kPackRoom).
// Returns its length, which may exceed 80.
// Requires: 64 readable bytes after the line.
std::size_t pack_line(const char* line, std::size_t n, Positions blanks, Blanks mode, char* out);

// The count character of a count 0..63 ('@' for any other).
char count_char(int count);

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

}  // namespace encoder

#endif  // DECK_IMAGE_CODER_HPP

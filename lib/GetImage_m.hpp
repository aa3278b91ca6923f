// The image stream decoder: card images from the character codes of a deck.
//
// The 156 codes of each record, record after record, form one stream that
// takes no notice of record ends. An image in it is a group count, then per
// group a fill count, a significant count and that many significant codes;
// a group count of 0 is the end mark. openimages opens the deck through the
// record reader and positions the stream; each getimage decodes the next
// image. The stream position and the current record's codes belong to the
// module: one stream is open at a time.
//
// Records after the start record are read without a status: a damaged or
// missing record ends the run inside the record reader (iolayer::Stop), at
// the moment the stream needs its first code; under readcb_m::KEEP a damaged
// one is reported there and its codes go into the stream as they stand.
// Sound records that are in hand already may be taken earlier, many at a
// time; that shows nowhere, since reading a sound record writes nothing.
#ifndef DECK_GETIMAGE_M_HPP
#define DECK_GETIMAGE_M_HPP

#include <cstdint>
#include <optional>
#include <string_view>

namespace getimage_m {

// The unit the deck is read on.
inline constexpr std::int32_t UNIT = 10;
// The positions of a card image.
inline constexpr std::int32_t kImageLength = 80;
// The most positions an image can announce: 63 groups of 63 + 63.
inline constexpr std::int32_t kMaxImage = 63 * (63 + 63);
// The room getimage_quiet needs at its line: the longest image and a slack
// that lets runs be written in whole 64-byte pieces.
inline constexpr std::int32_t kLineRoom = kMaxImage + 64;

// Opens FILE and positions the stream at code COL1 of record REC1. The start
// record is read and checked at once and accepted when sound or only out of
// sequence, and under readcb_m::KEEP whatever checks it fails (its messages
// and dumps are out; readcb_m::last_failures() tells which). Without IOSTAT
// a refused start record ends the run: kDamagedRecord after a failed marker
// or checksum check, kReadFailed when it cannot be read.
// COL1 below 1 counts as 1; COL1 without REC1 means record 1.
void openimages(std::string_view FILE, std::int32_t* IOSTAT = nullptr,
                std::optional<std::int32_t> REC1 = std::nullopt,
                std::optional<std::int32_t> COL1 = std::nullopt);

// Decodes the next image into IMAGE (80 characters) and sets FLAG to the
// number of positions written, 0 at the end mark (IMAGE then untouched).
// Positions past FLAG keep what they held. Fill positions hold INSERT, blank
// when absent. An image longer than 80 positions is taken whole from the
// stream, so the next image stays aligned, but only its first 80 positions
// are written and FLAG is 80; cut_length() then tells its real length.
void getimage(char* IMAGE, std::int32_t& FLAG, std::optional<char> INSERT = std::nullopt);

// The listing's fast way: decodes image after image straight into `out`
// (room bytes), each as its FLAG characters and a line end, while that takes
// no record read that could show anything and no image is longer than 80
// positions; at the end mark (or an image of empty groups) it stops after
// it. Fill is blank. Returns where the lines end, how many there are and
// whether the end mark was reached; when it was not, the next image is one
// for getimage (or for this again, once the output has room).
struct Lines {
  char* end;
  std::int64_t images;
  bool end_mark;
};
// With `lengths` given (room / 2 entries), lengths[k] also receives the
// length of line k, so that a caller can walk the lines without looking for
// their ends.
Lines getlines(char* out, std::size_t room, std::uint8_t* lengths = nullptr);

// The length of the image the last getimage cut to 80 positions, else 0.
std::int32_t cut_length();

// Closes the deck; the next openimages starts a new stream.
void closeimages(std::int32_t* IOSTAT = nullptr);

// Where the stream stands between images: the record that holds its next
// code and that code's position in it, 1..156; or, when every code read so
// far has been used, the record read last and position 157 (the next code
// is the first of the record after it). openimages(FILE, IOSTAT, record,
// position) with these values, in a run that reads the same records, starts
// a stream that decodes what this one decodes next, and reads, checks and
// shows no record before the one it names. Takes the codes in hand as they
// are: it reads nothing. requires: openimages with a start record, and no
// getimage or getlines after a stop.
struct Position {
  std::int32_t record;
  std::int32_t code;
};
Position next_code();

}  // namespace getimage_m

#endif  // DECK_GETIMAGE_M_HPP

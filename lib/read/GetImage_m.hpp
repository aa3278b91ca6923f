// The image stream decoder: card images from the character codes of a deck.
//
// openimages opens the deck through the record reader and positions the
// stream at a record and a code; each getimage (or getlines, many at a
// time) decodes the next image. Callers may rely on:
//   - an ImageStream belongs to its caller, as does the record reader it
//     reads through: any number of streams may be open at once;
//   - a damaged or missing record ends the stream at the moment it needs
//     that record's first code, with the reader's report written and its
//     Stop handed back (getimage returns it, stopped() keeps it); nothing
//     is decoded after it;
//   - a group count of 0 is the end mark: the stream ends there.
//
// NOTES ON THE DESIGN
//
// The 156 codes of each record, record after record, form one stream that
// takes no notice of record ends. An image in it is a group count, then per
// group a fill count, a significant count and that many significant codes.
// Records after the start record are read without a status, so the reader
// itself reports a damaged record; under the reader's KEEP the record is
// reported there and its codes go into the stream as they stand. Sound
// records that are in hand already may be taken earlier, many at a time;
// that shows nowhere, since reading a sound record writes nothing. The hot
// loop (GetImage_m.cpp, whole_groups) decodes the groups that lie wholly in
// the codes in hand with one 64-byte store or copy a run and no test a
// code; only a group that crosses into the next record goes the slow way.
#ifndef DECK_GETIMAGE_M_HPP
#define DECK_GETIMAGE_M_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "format/deck_format.hpp"
#include "read/readcb.hpp"

namespace getimage_m {

using readcb_m::Stop;
// The positions of a card image.
inline constexpr std::int32_t kImageLength = 80;
// The most positions an image can announce: 63 groups of 63 + 63.
inline constexpr std::int32_t kMaxImage = 63 * (63 + 63);
// The room getlines needs at its line: the longest image and a slack
// that lets runs be written in whole 64-byte pieces.
inline constexpr std::int32_t kLineRoom = kMaxImage + 64;
// The most codes one group takes: its fill count, its significant count and
// 63 significant codes. The decoder and the boundary walk (image_walk.hpp)
// both read an image as its group count, then per group those two counts and
// that many codes; an image of no positions (the end mark, or one of empty
// groups) ends the listing.
inline constexpr std::int32_t kGroupCodes = 2 + 63;

// How getlines ended: where the lines end, how many there are and whether
// the end mark was reached.
struct Lines {
  char* end;
  std::int64_t images;
  bool end_mark;
};

// A place in the stream: a record and the position of a code in it.
struct Position {
  std::int32_t record;
  std::int32_t code;
};

class ImageStream {
 public:
  explicit ImageStream(readcb_m::Reader& reader) : reader_(reader) {}
  ImageStream(const ImageStream&) = delete;
  ImageStream& operator=(const ImageStream&) = delete;

  // Opens FILE and positions the stream at code COL1 of record REC1. The start
  // record is read and checked at once and accepted when sound or only out of
  // sequence, and under the reader's KEEP whatever checks it fails (they are
  // reported; the reader's last_failures() tells which). Without IOSTAT a
  // refused start record ends the run: kDamagedRecord after a failed marker
  // or checksum check, kReadFailed when it cannot be read.
  // COL1 below 1 counts as 1; COL1 without REC1 means record 1.
  [[nodiscard]] Stop openimages(std::string_view FILE, std::int32_t* IOSTAT = nullptr,
                                std::optional<std::int32_t> REC1 = std::nullopt,
                                std::optional<std::int32_t> COL1 = std::nullopt);

  // Decodes the next image into IMAGE (80 characters) and sets FLAG to the
  // number of positions written, 0 at the end mark (IMAGE then untouched).
  // Positions past FLAG keep what they held. Fill positions hold INSERT, blank
  // when absent. An image longer than 80 positions is taken whole from the
  // stream, so the next image stays aligned, but only its first 80 positions
  // are written and FLAG is 80; cut_length() then tells its real length.
  // A stop (a damaged or unreadable record) is returned; FLAG is then 0.
  [[nodiscard]] Stop getimage(char* IMAGE, std::int32_t& FLAG,
                              std::optional<char> INSERT = std::nullopt);

  // The listing's fast way: decodes image after image straight into `out`
  // (room bytes), each as its FLAG characters and a line end, while that takes
  // no record read that could show anything and no image is longer than 80
  // positions; at the end mark (or an image of empty groups) it stops after
  // it. Fill is blank. Returns where the lines end, how many there are and
  // whether the end mark was reached; when it was not, the next image is one
  // for getimage (or for this again, once the output has room).
  // With `lengths` given (room / 2 entries), lengths[k] also receives the
  // length of line k, so that a caller can walk the lines without looking for
  // their ends.
  Lines getlines(char* out, std::size_t room, std::uint8_t* lengths = nullptr);

  // The stop that ended the stream, kNone while it runs.
  const Stop& stopped() const { return stop_; }

  // The length of the image the last getimage cut to 80 positions, else 0.
  std::int32_t cut_length() const { return CUT; }

  // Closes the deck; the next openimages starts a new stream.
  [[nodiscard]] Stop closeimages(std::int32_t* IOSTAT = nullptr);

  // Where the stream stands between images: the record that holds its next
  // code and that code's position in it, 1..156; or, when every code read so
  // far has been used, the record read last and position 157 (the next code
  // is the first of the record after it). openimages(FILE, IOSTAT, record,
  // position) with these values, in a run that reads the same records, starts
  // a stream that decodes what this one decodes next, and reads, checks and
  // shows no record before the one it names. Takes the codes in hand as they
  // are: it reads nothing. requires: openimages with a start record, and no
  // getimage or getlines after a stop.
  Position next_code() const;

  // Moves the stream on to code `code` of the deck counted from the first
  // code of the start record (0-based), as if it had decoded every image
  // before it: others decoded them, and every record after the start
  // record up to the one that holds that code passed its checks. Nothing
  // is reported. requires: openimages with a start record and nothing
  // decoded since; `code` at least the start position's.
  [[nodiscard]] Stop skip_to(std::int64_t code);

  readcb_m::Reader& reader() const { return reader_; }

 private:
  std::int32_t take_records(std::int32_t keep, bool read);
  bool whole_group_at(std::int32_t q) const { return q <= END - kGroupCodes; }
  const char* last_whole_group() const { return WIN + (END - kGroupCodes); }
  std::int32_t decode(char* line, char MYINSERT);

  // Every count is below 64, so a whole run of fill or of significant codes
  // is written as 64 bytes at once; the slack after the codes in hand takes
  // the overshoot.
  static constexpr std::int32_t kRun = 64;
  // The codes in hand, as characters: the current record's and those of the
  // sound records read ahead of need after it, in stream order.
  static constexpr std::int32_t kWindowRecords = 64;  // 10 KB: stays in the first-level cache
  static constexpr std::int32_t kWindow = kWindowRecords * deck_format::kCodes;

  readcb_m::Reader& reader_;
  char WIN[kWindow + kRun] = {};
  std::int32_t END = 0;     // characters in hand: WIN[0, END)
  std::int32_t CURPOS = 0;  // index in WIN of the next code; CURPOS >= END: none in hand
  std::int32_t MYSTAT = 0;  // status of the start record's read
  std::int32_t CUT = 0;     // length of the last image, when it was cut
  Stop stop_;               // what ended the stream
};

}  // namespace getimage_m

#endif  // DECK_GETIMAGE_M_HPP

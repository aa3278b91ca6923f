// The image stream's boundaries without its lines: where each image of a
// run of records begins, found by following the counts alone.
//
// A Walker takes records in memory, front to back, and a code at which an
// image begins; it reads each image's group count and each group's fill
// and significant counts, steps over the significant codes, and counts the
// images. Callers may rely on:
//   - the images it counts are those the decoder (getimage_m::ImageStream)
//     decodes from the same place over the same codes, one listing line
//     each, and where it stands is where the decoder's next image begins;
//   - it reads no code past the records given and checks no record: the
//     caller says which records the stream may read (those that pass the
//     checks, or any under the reader's KEEP) by the records it hands in;
//   - it allocates nothing (its window of codes is its own, 10 KB) and
//     writes nothing but its result; a Walker belongs to its caller, and
//     keeps nothing from one walk to the next.
//
// NOTES ON THE DESIGN
//
// An image is a group count, then per group a fill count, a significant
// count and that many codes (GetImage_m.hpp). The listing's index needs
// only where images begin and how many there are, so the walk looks at two
// codes a group and writes no line, where the decoder writes every position
// of every line. The codes are taken out of the records a window at a time
// (recordformat::characters, eight columns a step, as the decoder takes
// them): read in place in the records, code by code, the walk took more
// than twice as long in WebAssembly. It stops before an image that needs a
// code past those given (the caller decides what that record holds:
// damage, the end of the deck, or a piece not read yet) and before an
// image of no positions, which ends the listing. An image longer than 80
// positions is one line, cut, as the decoder lists it.
#ifndef DECK_IMAGE_WALK_HPP
#define DECK_IMAGE_WALK_HPP

#include <cstdint>

#include "format/deck_format.hpp"

namespace image_walk {

// How a walk ended.
enum class End {
  kMost,     // it walked as many images as it was asked to
  kNeed,     // the next image needs a code past the records given
  kNoImage,  // the next image has no positions: the listing ends before it
};

struct Walked {
  End end = End::kMost;
  std::int64_t images = 0;  // images walked
  std::int64_t at = 0;      // where the next image begins, in codes from the first record's first
  std::int64_t after = 0;   // kNoImage: the code after that image's last
};

class Walker {
 public:
  // Walks images from code `at` (0-based, counted from the first code of
  // the first record) over `count` records at `records`, `most` images at
  // most. requires: at >= 0, most >= 0.
  Walked walk(const unsigned char* records, std::int64_t count, std::int64_t at, std::int64_t most);

 private:
  // The codes of the records in hand, as characters: 64 records, room for
  // the longest image (4096 codes) twice over.
  static constexpr std::int32_t kWindowRecords = 64;
  char window_[kWindowRecords * deck_format::kCodes] = {};
};

}  // namespace image_walk

#endif  // DECK_IMAGE_WALK_HPP

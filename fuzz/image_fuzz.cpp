// The image stream decoder on any deck bytes, from any start record and
// start position, with and without a status, a fill character and the dump.
//
// Input: start record and start position (four bytes each, little-endian), a
// flag byte (bit 0: start record given, 1: start position given, 2: status
// given, 3: fill character given, 4: dump every record, 5: read the deck
// through a FIFO, 6: read on through damage), the fill character, then the
// deck.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "iolayer/iolayer.hpp"
#include "read/GetImage_m.hpp"
#include "read/readcb.hpp"

namespace fuzz {

int image_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::int32_t rec1 = params.int32();
  const std::int32_t col1 = params.int32();
  const std::uint8_t flags = params.byte();
  const char fill = static_cast<char>(params.byte());
  const std::optional<std::int32_t> REC1 = (flags & 1) != 0 ? std::optional(rec1) : std::nullopt;
  const std::optional<std::int32_t> COL1 = (flags & 2) != 0 ? std::optional(col1) : std::nullopt;
  const bool with_status = (flags & 4) != 0;
  const std::optional<char> INSERT = (flags & 8) != 0 ? std::optional(fill) : std::nullopt;
  const std::string_view deck = params.rest();
  const DeckFile file(deck, (flags & 32) != 0);

  std::string output;
  iolayer::Writer out(&output);
  iolayer::RecordFile source;
  readcb_m::WrittenReport report(out);
  readcb_m::Reader reader(source, report);
  reader.DUMP = (flags & 16) != 0;
  reader.KEEP = (flags & 64) != 0;
  getimage_m::ImageStream images(reader);
  constexpr char kUnwritten = '\x01';
  // Exactly 80 positions, so that a write past them is caught.
  const std::unique_ptr<char[]> image(new char[getimage_m::kImageLength]);
  // Every image takes at least one code: more calls than codes cannot be.
  const std::int64_t most_images = static_cast<std::int64_t>(deck.size() / 160) * 156 + 2;
  std::int32_t status = 0;
  readcb_m::Stop stop = images.openimages(file.name(), with_status ? &status : nullptr, REC1, COL1);
  if (with_status) check(!stop, "a stop with a status argument");
  if (!stop && status == 0) {
    for (std::int64_t n = 0;; ++n) {
      check(n <= most_images, "more images than the deck has codes");
      std::fill_n(image.get(), getimage_m::kImageLength, kUnwritten);
      std::int32_t flag = -1;
      stop = images.getimage(image.get(), flag, INSERT);
      if (stop) break;
      check(flag >= 0 && flag <= getimage_m::kImageLength, "image length outside 0..80");
      const std::int32_t cut = images.cut_length();
      check(cut == 0 || (cut > getimage_m::kImageLength && flag == getimage_m::kImageLength),
            "a cut image without its real length");
      for (std::int32_t k = 0; k < getimage_m::kImageLength; ++k) {
        const bool written = image[static_cast<std::size_t>(k)] != kUnwritten;
        if (k >= flag) check(!written, "a position past the image was written");
        if (k < flag && INSERT != kUnwritten)
          check(written, "a position of the image was not written");
      }
      if (flag == 0) break;
    }
  }
  if (stop) {
    check(stop.kind == readcb_m::Stop::Kind::kDamagedRecord ||
              stop.kind == readcb_m::Stop::Kind::kReadFailed,
          "the decoder stopped for something other than a record");
    check(!reader.KEEP || stop.kind == readcb_m::Stop::Kind::kReadFailed,
          "reading on through damage stopped at a damaged record");
    if (!REC1 || *REC1 >= 1) {
      check(stop.record == reader.last_record(),
            "the stop names another record than the last read");
    }
    if (stop.kind == readcb_m::Stop::Kind::kDamagedRecord) {
      out.flush();
      check(output.size() >= 5 * 81, "a damaged record without its dump");
    }
    check(images.stopped().kind == stop.kind, "the stream forgot its stop");
    std::int32_t flag = -1;
    check(images.getimage(image.get(), flag).kind == stop.kind && flag == 0,
          "a stopped stream decoded on");
  }
  check(!images.closeimages(&status), "a stop from a close with a status");
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::image_harness)

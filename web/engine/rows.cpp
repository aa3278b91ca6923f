/*
 * Tells which records an image comes from, writes image lines, and turns the record reader's
 * findings into numbered listing lines. A finding is formatted into scratch_ through writer_,
 * flushed, then passed line by line to add(), which keeps or merely counts it. Since scratch_ is
 * shared, one text must be added before the next is formatted.
 */
#include "rows.hpp"

#include <optional>

#include "iolayer/iolayer.hpp"
#include "read/Unpack_m.hpp"

namespace deckview {

std::int32_t first_record_after(getimage_m::Position p) {
  // A code past kCodes means the record is used up, so the next code is the following record's
  // first.
  return p.code > deck_format::kCodes ? p.record + 1 : p.record;
}

std::int32_t last_record_before(getimage_m::Position p) {
  // At code 1 nothing of p.record is taken yet: record 5, code 1 gives 4.
  return p.code == 1 ? p.record - 1 : p.record;
}

void put_line(std::string& text, std::string_view image, bool unpacked) {
  if (!unpacked) {
    text.append(image);
  } else {
    char expanded[unpack_m::kLineLength];
    std::size_t written = 0;
    // An image holds only characters that have a count: unpack has no
    // diagnostic to write for it.
    std::string nothing;
    iolayer::Writer no_diagnostic(&nothing);
    unpack_m::unpack(no_diagnostic, image, expanded, std::nullopt, &written);
    text.append(iolayer::trim_trailing(std::string_view(expanded, written)));
  }
  text.push_back('\n');
}

void RowReport::dumped(std::int32_t n, const unsigned char* record) {
  // Returning here also leaves the line counter where it was.
  if (line_ == nullptr || hushed_) return;
  scratch_.clear();
  recordformat::Columns cols;
  recordformat::getcols(record, cols);
  recordformat::dumpcols(writer_, cols);
  writer_.flush();
  // The dump is five lines of exactly 80 characters and a line end.
  constexpr std::size_t kDumpLine = 81;
  for (std::size_t at = 0; at + kDumpLine <= scratch_.size(); at += kDumpLine) {
    // The local kDumpLine, a length, hides the enumerator of that name, hence kDumpLine_ for the
    // kind.
    add(kDumpLine_, n, std::string_view(scratch_).substr(at, kDumpLine));
  }
}

void RowReport::failed(std::int32_t n, unsigned check, const recordformat::Sequence& sequence,
                       const unsigned char* record) {
  if (line_ == nullptr || hushed_) return;
  scratch_.clear();
  if (check == deck_format::kMarkerFailed) {
    recordformat::marker_message(writer_, n);
  } else if (check == deck_format::kChecksumFailed) {
    recordformat::checksum_message(writer_, n);
  } else {
    recordformat::sequence_message(writer_, n, sequence.expected, sequence.found);
  }
  writer_.flush();
  // This must come before dumped(), which clears scratch_.
  add(kMessageLine, n, scratch_);
  dumped(n, record);
}

void RowReport::add(std::int32_t kind, std::int32_t n, std::string_view line) {
  if (text_ != nullptr && *line_ >= first_ && *line_ < until_) {
    text_->append(line);
    rows_->push_back({kind, n, n});
  }
  ++*line_;
}

}  // namespace deckview

/*
 * Feeds a host's file to the programs' loops a chunk of whole records at a time, handing over any
 * odd bytes with the last chunk.
 */
#include "sources.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "record/recordformat.hpp"

namespace deckview {

namespace rf = recordformat;

int FileRecords::supply(std::int64_t n, iolayer::Supplied* records) {
  const std::int64_t whole = size_ / rf::kRecordBytes;
  // An n past the end is held one beyond the last whole record: with 5 records, n = 9 gives first
  // = 6 and count = 0.
  const std::int64_t first = std::min(n, whole + 1);
  const std::int64_t count = std::min(kChunkRecords, whole - first + 1);
  const bool at_end = first + count > whole;
  const auto tail = static_cast<int>(at_end ? size_ % rf::kRecordBytes : 0);
  const std::int64_t bytes = count * rf::kRecordBytes + tail;
  chunk_.resize(static_cast<std::size_t>((kChunkRecords + 1) * rf::kRecordBytes));
  const std::int64_t offset = (first - 1) * rf::kRecordBytes;
  if (bytes != 0 &&
      host_.read_bytes(slot_, offset, chunk_.data(), static_cast<std::int32_t>(bytes)) != bytes) {
    return EIO;
  }
  *records = {chunk_.data(), first, count,
              at_end,        tail,  tail != 0 ? chunk_.data() + count * rf::kRecordBytes : nullptr};
  return 0;
}

}  // namespace deckview

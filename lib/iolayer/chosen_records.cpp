#include "iolayer/chosen_records.hpp"

#include <cstring>

namespace iolayer {

ChosenRecords::ChosenRecords(RecordSource& source, std::span<const std::int64_t> numbers)
    : source_(source),
      numbers_(numbers),
      chunk_(static_cast<std::size_t>(kChunkRecords * kRecordBytes)) {}

int ChosenRecords::open(std::string_view name) {
  const int rc = source_.open(name);
  open_ = rc == 0;
  data_ = chunk_.data();
  first_ = 1;
  count_ = 0;
  return rc;
}

int ChosenRecords::close() {
  open_ = false;
  count_ = 0;
  return source_.close();
}

int ChosenRecords::read(std::int64_t n, const unsigned char** record) {
  if (!open_) return kNotOpen;
  if (n < 1) return kBadRecord;
  const auto chosen = static_cast<std::int64_t>(numbers_.size());
  if (n > chosen) return kPastEnd;
  if (n < first_ || n >= first_ + count_) {
    // The chosen records from n on, as many as the chunk holds and can be
    // read: a record that cannot be read is the failure of its own read.
    first_ = n;
    count_ = 0;
    for (std::int64_t k = n; k <= chosen && count_ < kChunkRecords; ++k) {
      const unsigned char* bytes = nullptr;
      const int rc = source_.read(numbers_[static_cast<std::size_t>(k - 1)], &bytes);
      if (rc != 0) {
        if (k == n) return rc;
        break;
      }
      std::memcpy(chunk_.data() + count_ * kRecordBytes, bytes, kRecordBytes);
      ++count_;
    }
  }
  *record = data_ + (n - first_) * kRecordBytes;
  return 0;
}

}  // namespace iolayer

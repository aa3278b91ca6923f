// Some records of a deck served as a deck of their own: record k of a
// ChosenRecords is record numbers[k - 1] of the source it reads.
//
// For a deck written from a choice of records (the viewer's "Save cards
// as…" with a filter on): the conversion reads the chosen records as it
// reads any deck. The source and the numbers belong to the caller and must
// outlive the ChosenRecords; open() and close() open and close the source.
// Records are gathered kChunkRecords at a time into a buffer taken once,
// so reading costs no allocation a record; a chosen record that cannot be
// read ends the deck there with the source's failure code.
#ifndef DECK_CHOSEN_RECORDS_HPP
#define DECK_CHOSEN_RECORDS_HPP

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "iolayer/record_file.hpp"

namespace iolayer {

class ChosenRecords final : public RecordSource, private RecordsInHand {
 public:
  static constexpr std::int64_t kChunkRecords = 2048;

  // requires: every number >= 1.
  ChosenRecords(RecordSource& source, std::span<const std::int64_t> numbers);

  int open(std::string_view name) override;
  int read(std::int64_t n, const unsigned char** record) override;
  const unsigned char* peek(std::int64_t n, std::int64_t* count) const override {
    return RecordsInHand::peek(n, count);
  }
  int close() override;
  int tail_bytes() const override { return 0; }

 private:
  RecordSource& source_;
  std::span<const std::int64_t> numbers_;
  std::vector<unsigned char> chunk_;
};

}  // namespace iolayer

#endif  // DECK_CHOSEN_RECORDS_HPP

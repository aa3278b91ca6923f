// A deck seen as lines, for comparing two decks: where each line comes from,
// and the buffer that holds a window of them.
//
// Two kinds of deck lines:
//   - CardLines: one line a card. Its key is the card's 160-byte record with
//     the low 4 bits of every word cleared, so that two cards are the same
//     line exactly when their 80 column values are the same.
//   - ListingLines: the lines that `deckprint -k` writes for the deck (image
//     lines, and at a damaged record its message lines and dump), each with
//     the record it comes from. The key is the line's text.
// Both read through a record source the caller owns and fill a LineBuffer
// the caller owns, a bounded number of lines at a time: memory does not
// grow with the deck. A failure is a Fault value; nothing is thrown.
#ifndef DECK_DECK_LINES_HPP
#define DECK_DECK_LINES_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "read/GetImage_m.hpp"
#include "read/readcb.hpp"

namespace deck_lines {

inline constexpr int kCardKeyBytes = iolayer::kRecordBytes;

// Writes the record at `from` as a card key at `to`: every word's low 4
// bits cleared (those of the low byte, words being little-endian).
void card_key(const unsigned char* from, unsigned char* to);

// Whether two records hold the same card: the same 80 column values.
bool same_card(const unsigned char* a, const unsigned char* b);

// How many of the `count` records at a and at b, from the first, hold the
// same cards: whole runs compared at once, the masked comparison only where
// their bytes differ.
std::int64_t count_same(const unsigned char* a, const unsigned char* b, std::int64_t count);

// Lines in order, taken from the front and added at the back. Keys live in
// one byte store; both stores are compacted, not freed, as the front moves,
// so that a buffer used window after window stops allocating.
class LineBuffer {
 public:
  struct Line {
    std::uint64_t hash;
    std::size_t offset;  // of the key in the byte store
    std::uint32_t length;
    std::int64_t record;  // the record the line comes from
    std::int64_t other;   // a second record, for a line two decks share
  };

  void push(const char* key, std::uint32_t length, std::int64_t record, std::int64_t other = 0);
  std::int64_t size() const { return static_cast<std::int64_t>(lines_.size() - head_); }
  bool empty() const { return head_ == lines_.size(); }
  const Line& at(std::int64_t i) const { return lines_[head_ + static_cast<std::size_t>(i)]; }
  std::string_view key(std::int64_t i) const {
    const Line& l = at(i);
    return {bytes_.data() + l.offset, l.length};
  }
  void drop_front(std::int64_t n);
  void clear();

  // Whether line i of this buffer and line j of `other` have the same key.
  bool same(std::int64_t i, const LineBuffer& other, std::int64_t j) const {
    const Line& a = at(i);
    const Line& b = other.at(j);
    return a.hash == b.hash && key(i) == other.key(j);
  }

 private:
  std::vector<Line> lines_;
  std::size_t head_ = 0;
  std::vector<char> bytes_;
  std::size_t bytes_head_ = 0;
};

// Why a deck could not be read to its end.
struct Fault {
  enum class Kind {
    kNone,
    kOpenFailed,  // `code`
    kReadFailed,  // record `record` could not be read: `code`
    kShortTail,   // `tail_bytes` bytes after record `record` make no whole record
  };
  Kind kind = Kind::kNone;
  std::int64_t record = 0;
  int code = 0;
  int tail_bytes = 0;

  explicit operator bool() const { return kind != Kind::kNone; }
};

// A deck's lines, in order.
class DeckLines {
 public:
  // Adds up to `most` lines (a few more for a listing, whose image and the
  // message lines before it come together) to `buffer`. Returns false on a
  // fault (fault() says which); at the end of the deck adds nothing more and
  // at_end() is true.
  virtual bool fill(LineBuffer& buffer, std::int64_t most) = 0;
  // Reads the deck to its end without keeping lines, to find a fault.
  virtual bool drain() = 0;
  bool at_end() const { return at_end_; }
  const Fault& fault() const { return fault_; }

 protected:
  DeckLines() = default;
  ~DeckLines() = default;
  DeckLines(const DeckLines&) = default;
  DeckLines& operator=(const DeckLines&) = default;

  bool fail(Fault fault) {
    fault_ = fault;
    return false;
  }

  bool at_end_ = false;
  Fault fault_;
};

// One line a card, records read in the source's chunks.
class CardLines final : public DeckLines {
 public:
  explicit CardLines(iolayer::RecordSource& source) : source_(source) {}

  // Opens the deck; false with fault() set when it cannot be opened.
  bool open(std::string_view name);
  bool fill(LineBuffer& buffer, std::int64_t most) override;
  bool drain() override;

  // The records in hand from the next one on, read first when none are:
  // *count of them at the returned pointer; nullptr at the end of the deck
  // or on a fault.
  const unsigned char* next_records(std::int64_t* count);
  // Takes n records of those in hand as read.
  void advance(std::int64_t n) { next_ += n; }
  std::int64_t next_record() const { return next_; }

 private:
  iolayer::RecordSource& source_;
  std::int64_t next_ = 1;
};

// The lines deckprint -k lists for the deck.
class ListingLines final : public DeckLines, private readcb_m::Reporter {
 public:
  explicit ListingLines(iolayer::RecordSource& source);
  ListingLines(const ListingLines&) = delete;
  ListingLines& operator=(const ListingLines&) = delete;

  // Opens the deck and reads its start record (its report, if damaged, is
  // the first lines); false with fault() set when it cannot be opened.
  bool open(std::string_view name);
  bool fill(LineBuffer& buffer, std::int64_t most) override;
  bool drain() override;

 private:
  void dumped(std::int32_t n, const unsigned char* record) override;
  void failed(std::int32_t n, unsigned check, const recordformat::Sequence& sequence,
              const unsigned char* record) override;
  // The report lines written since the last call, as lines of record n.
  void take_report(std::int32_t n);
  bool stopped(const readcb_m::Stop& stop);

  std::string report_text_;
  iolayer::Writer report_out_;
  readcb_m::WrittenReport written_;
  readcb_m::Reader reader_;
  getimage_m::ImageStream images_;
  LineBuffer* target_ = nullptr;  // where report lines go, while filling
  LineBuffer pending_;            // the start record's report lines, before the first fill
};

}  // namespace deck_lines

#endif  // DECK_DECK_LINES_HPP

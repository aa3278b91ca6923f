// The rows of deckview's listing: the listing lines as deckprint writes
// them, each with its row (what kind of line, which records it comes
// from), the record reader's findings turned into such lines, the pieces of
// records a read or a window holds, and the listing index's entries.
#ifndef DECKVIEW_ROWS_HPP
#define DECKVIEW_ROWS_HPP

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/deck_format.hpp"
#include "iolayer/writer.hpp"
#include "protocol.hpp"
#include "read/GetImage_m.hpp"
#include "read/readcb.hpp"
#include "record/recordformat.hpp"

namespace deckview {

// Index entries are this far apart, in lines or a little more: a window of
// lines costs at most this many decoded before it.
constexpr std::int64_t kSegmentLines = 256;

// The listing lines of one failed check of a record: its message and the
// five lines of the record's octal dump.
constexpr std::int64_t kFindingLines = 1 + 5;

// The most records one image takes codes from: its group count and 63
// groups of 2 + 63 codes, from any place in a record.
constexpr std::int32_t kImageRecords = (1 + 63 * (2 + 63)) / deck_format::kCodes + 2;

struct Entry {
  std::int64_t line;    // the listing line that follows this place
  std::int32_t record;  // getimage_m::next_code() at this place
  std::int32_t code;
};
static_assert(sizeof(Entry) == 16);

// The record where an image begins, and the one that holds its last code,
// from the stream's place before and after it.
std::int32_t first_record_after(getimage_m::Position p);
std::int32_t last_record_before(getimage_m::Position p);

// A listing line as deckprint writes it: the image, or with -u its
// expansion without trailing blanks.
void put_line(std::string& text, std::string_view image, bool unpacked);

// The records of a read, as they arrive or as a window needs them: from
// record `first` on, whole records and perhaps a part of the next.
struct Piece {
  std::vector<unsigned char> bytes;
  std::size_t used = 0;
  std::int64_t first = 1;

  std::int64_t whole() const { return static_cast<std::int64_t>(used / deck_format::kRecordBytes); }
  std::int64_t last() const { return first + whole() - 1; }
  unsigned char* room(std::size_t more) {
    if (bytes.size() < used + more) bytes.resize(used + more);
    return bytes.data() + used;
  }
  const unsigned char* at(std::int64_t record) const {
    return bytes.data() + (record - first) * deck_format::kRecordBytes;
  }
  // Keeps the bytes from record `from` on (a part of a record after the
  // whole ones at least), at the front.
  void keep_from(std::int64_t from) {
    const std::size_t drop =
        static_cast<std::size_t>(std::clamp<std::int64_t>(from - first, 0, whole())) *
        deck_format::kRecordBytes;
    std::memmove(bytes.data(), bytes.data() + drop, used - drop);
    used -= drop;
    first += static_cast<std::int64_t>(drop / deck_format::kRecordBytes);
  }
};

// The record reader's findings as listing lines, each with its row: a
// failed check is its message line, then the five lines of the record's
// octal dump, as deckprint writes them. Lines are numbered on from *line;
// those from `first` to before `until` are kept in the text and the rows,
// the others only counted. Without a line counter the findings go nowhere
// (a restart at an index entry, whose start record was reported before).
class RowReport final : public readcb_m::Reporter {
 public:
  void silent() { line_ = nullptr; }
  // Findings go nowhere while hushed, whatever was set.
  void hush(bool hushed) { hushed_ = hushed; }
  void count(std::int64_t* line) { keep(line, 0, 0, nullptr, nullptr); }
  void keep(std::int64_t* line, std::int64_t first, std::int64_t until, std::string* text,
            std::vector<LineRow>* rows) {
    line_ = line;
    first_ = first;
    until_ = until;
    text_ = text;
    rows_ = rows;
  }

  void dumped(std::int32_t n, const unsigned char* record) override;
  void failed(std::int32_t n, unsigned check, const recordformat::Sequence& sequence,
              const unsigned char* record) override;

 private:
  static constexpr std::int32_t kDumpLine_ = kDumpLine;

  void add(std::int32_t kind, std::int32_t n, std::string_view line);

  std::int64_t* line_ = nullptr;
  bool hushed_ = false;
  std::int64_t first_ = 0;
  std::int64_t until_ = 0;
  std::string* text_ = nullptr;
  std::vector<LineRow>* rows_ = nullptr;
  std::string scratch_;
  iolayer::Writer writer_{&scratch_};
};

}  // namespace deckview

#endif  // DECKVIEW_ROWS_HPP

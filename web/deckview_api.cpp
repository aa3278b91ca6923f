// deckview's engine: the open deck as one object (a Viewer), and the C
// functions through which the page's worker uses it, compiled with the
// library to WebAssembly.
//
// The deck's bytes come in one way: the worker reads the user's File once,
// front to back, and hands each piece to feed(). In that one read the
// engine does both passes:
//   - the audit, deckaudit's own record loop (deckaudit::Auditor), which
//     keeps the damaged records (number and failed checks) for the filter
//     and the overview;
//   - the listing index: the listing decoded once, an index entry (line
//     number, stream position from getimage_m::next_code()) every
//     kSegmentLines lines or so, and at the end of each piece.
// The decoder reads the pieces in place (iolayer::supply); what it has not
// used of a piece (the records from its last index entry on) is carried to
// the front of the next. A window of lines, a record or a search far from
// that read is decoded from its own slice: need_*() tells which records it
// takes, the worker reads just those into window_room(), and the decoder
// starts again at the index entry before it.
//
// A deck may also be opened as Hollerith cards in a card code (a file of
// cards that holds no column-binary record): the audit is then deckaudit
// --hollerith's loop, counting as well the records whose marker bits are
// set (a column-binary deck after all), and the listing needs no pass and
// no index, since line k is the card of record start + k, decoded from a
// window by the library's CardCode::put_card.
//
// The exports run deckprint's and deckaudit's own loops on the deck's file
// in the module's file system, with standard output on descriptor 1 (the
// worker points it at a device that hands the bytes to the page).
//
// What crosses to JavaScript are the structures below, whose fields
// web/protocol.js names in the same order (dv_protocol() lets the page check
// that both say the same); texts are left in module memory, valid until the
// next call.
#include <emscripten/emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "GetImage_m.hpp"
#include "Unpack_m.hpp"
#include "audit.hpp"
#include "cardcode.hpp"
#include "iolayer.hpp"
#include "listing.hpp"
#include "readcb.hpp"
#include "recordformat.hpp"

namespace {

namespace rf = recordformat;

// ---------------------------------------------------------------- what crosses

// The kinds of listing lines.
enum LineKind : std::int32_t { kImageLine = 0, kMessageLine = 1, kDumpLine = 2 };

// A Hollerith card's failed check, beside readcb_m's bits: some column is
// no character of the card code.
constexpr std::int32_t kNoCharacterFailed = 8;
static_assert((kNoCharacterFailed & (readcb_m::kMarkerFailed | readcb_m::kChecksumFailed |
                                     readcb_m::kSequenceFailed)) == 0);

// How the listing ended.
enum ListEnd : std::int32_t {
  kEndMark = 0,     // the end mark
  kDamaged = 1,     // a damaged record (without keep)
  kUnreadable = 2,  // a record that could not be read, or a deck ending before its last image
  kNoOpen = 3,      // the deck could not be opened
};

struct AuditState {
  std::int32_t records;        // whole records checked
  std::int32_t damaged;        // of those, damaged
  std::int32_t column_binary;  // of those, with the marker bits set
  std::int32_t tail_bytes;     // bytes after the last whole record, once done
  std::int32_t error;          // a failure code, else 0
  std::int32_t done;
};

struct ListState {
  std::int32_t lines_low;  // listing lines indexed, in two 32-bit halves
  std::int32_t lines_high;
  std::int32_t done;
  std::int32_t end;  // a ListEnd, once done
  std::int32_t end_record;
  std::int32_t end_code;
  std::int32_t last_record;  // the record the pass read last
  std::int32_t entries;      // index entries
  std::int32_t index_bytes;  // what they take
};

struct DamagedRow {
  std::int32_t record;
  std::int32_t failed;  // readcb_m::kMarkerFailed, ...
};

struct LineRow {
  std::int32_t kind;  // a LineKind
  std::int32_t from;  // an image: the records its codes come from; else the record it is about
  std::int32_t to;
};

struct RecordRow {
  std::array<std::int32_t, rf::kColumns> cols;
  std::int32_t failed;
  std::int32_t expected;  // the sequence check's numbers
  std::int32_t found;
  std::int32_t message_bytes;  // the text's first bytes that are its check messages
};

// Records that a request needs, first..last.
struct Span {
  std::int32_t first;
  std::int32_t last;
};

// ---------------------------------------------------------------- listing helpers

// Index entries are this far apart, in lines or a little more: a window of
// lines costs at most this many decoded before it.
constexpr std::int64_t kSegmentLines = 256;

// The most records one image takes codes from: its group count and 63
// groups of 2 + 63 codes, from any place in a record.
constexpr std::int32_t kImageRecords = (1 + 63 * (2 + 63)) / rf::kCodes + 2;

// The name the records in hand go by (iolayer::supply).
constexpr std::string_view kInHand = "deck";

struct Entry {
  std::int64_t line;    // the listing line that follows this place
  std::int32_t record;  // getimage_m::next_code() at this place
  std::int32_t code;
};
static_assert(sizeof(Entry) == 16);

std::int64_t count_lines(std::string_view text) {
  return std::count(text.begin(), text.end(), '\n');
}

// The record where an image begins, and the one that holds its last code,
// from the stream's place before and after it.
std::int32_t first_record_after(getimage_m::Position p) {
  return p.code > rf::kCodes ? p.record + 1 : p.record;
}
std::int32_t last_record_before(getimage_m::Position p) {
  return p.code == 1 ? p.record - 1 : p.record;
}

// Where a run of iolayer::out() goes while the viewer decodes: into `sink`.
class Capture {
 public:
  explicit Capture(std::string* sink) { iolayer::out().capture(sink); }
  ~Capture() {
    iolayer::out().flush();
    iolayer::out().capture(nullptr);
    iolayer::out().reset();
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

// One image the ordinary way: its messages (records read for it) into the
// capture, then its line. Returns its length, 0 at the end mark.
std::int32_t one_image(char* image) {
  std::int32_t flag = 0;
  getimage_m::getimage(image, flag);
  iolayer::out().flush();
  return flag;
}

void close_stream() {
  std::int32_t status = 0;
  getimage_m::closeimages(&status);
}

// A listing line as deckprint writes it: the image, or with -u its
// expansion without trailing blanks.
void put_line(std::string& text, std::string_view image, bool unpacked) {
  if (!unpacked) {
    text.append(image);
  } else {
    char expanded[unpack_m::kLineLength];
    std::size_t written = 0;
    unpack_m::unpack(image, expanded, std::nullopt, &written);
    text.append(iolayer::trim_trailing(std::string_view(expanded, written)));
  }
  text.push_back('\n');
}

// The records of a read, as they arrive or as a window needs them: from
// record `first` on, whole records and perhaps a part of the next.
struct Piece {
  std::vector<unsigned char> bytes;
  std::size_t used = 0;
  std::int64_t first = 1;

  std::int64_t whole() const { return static_cast<std::int64_t>(used / rf::kRecordBytes); }
  std::int64_t last() const { return first + whole() - 1; }
  unsigned char* room(std::size_t more) {
    if (bytes.size() < used + more) bytes.resize(used + more);
    return bytes.data() + used;
  }
  const unsigned char* at(std::int64_t record) const {
    return bytes.data() + (record - first) * rf::kRecordBytes;
  }
  // Keeps the bytes from record `from` on (a part of a record after the
  // whole ones at least), at the front.
  void keep_from(std::int64_t from) {
    const std::size_t drop =
        static_cast<std::size_t>(std::clamp<std::int64_t>(from - first, 0, whole())) *
        rf::kRecordBytes;
    std::memmove(bytes.data(), bytes.data() + drop, used - drop);
    used -= drop;
    first += static_cast<std::int64_t>(drop / rf::kRecordBytes);
  }
};

// ---------------------------------------------------------------- the viewer

class Viewer final : private deckaudit::Report {
 public:
  // With a card `code` the deck is read as Hollerith cards in that code.
  Viewer(std::string path, double size, const cardcode::CardCode* code)
      : path_(std::move(path)),
        size_(static_cast<std::int64_t>(size)),
        records_(std::min<std::int64_t>(size_ / rf::kRecordBytes, INT32_MAX)),
        code_(code),
        auditor_(*this, true, false, code) {}

  // ---- the one read

  // The next bytes fed are those of record `record` on: a new read.
  void read_from(std::int32_t record) {
    read_.used = 0;
    read_.first = std::max(record, 1);
  }

  unsigned char* feed_room(std::int32_t bytes) {
    return read_.room(static_cast<std::size_t>(bytes));
  }

  // Takes `bytes` more of the read, written at feed_room(). Returns whether
  // both passes are done, so that the read may stop.
  bool feed(std::int32_t bytes) {
    read_.used += static_cast<std::size_t>(bytes);
    const bool at_end = end_of(read_);
    const std::int64_t last = std::min<std::int64_t>(read_.last(), records_);
    if (!audit_done_ && audit_next_ >= read_.first && audit_next_ <= last) {
      if (code_ != nullptr) count_column_binary(audit_next_, last);
      auditor_.block(read_.at(audit_next_), static_cast<std::int32_t>(audit_next_),
                     last - audit_next_ + 1);
      audit_next_ = last + 1;
    }
    if (!audit_done_ && at_end && audit_next_ > records_) finish_audit();
    if (!list_done_) {
      const Entry& resume = index_.back();
      if (at_end || (resume.record >= read_.first && resume.record <= last)) {
        supply(read_, at_end);
        index_listing(at_end ? INT32_MAX : last);
      }
    }
    read_.keep_from(list_done_ ? read_.last() + 1 : index_.back().record);
    return audit_done_ && list_done_;
  }

  // ---- the audit

  const AuditState& audit_state() {
    audit_state_ = {static_cast<std::int32_t>(audit_next_ - 1),
                    static_cast<std::int32_t>(damaged_.size()),
                    static_cast<std::int32_t>(
                        code_ != nullptr ? column_binary_ : audit_next_ - 1 - marker_failures_),
                    tail_bytes_,
                    audit_error_,
                    audit_done_ ? 1 : 0};
    return audit_state_;
  }

  // Damaged records from the k-th on, `count` at most.
  const std::vector<DamagedRow>& damaged(std::int32_t first, std::int32_t count) {
    rows_damaged_.clear();
    const auto size = static_cast<std::int32_t>(damaged_.size());
    for (std::int32_t k = std::max(first, 0); k < size && count > 0; ++k, --count) {
      rows_damaged_.push_back(damaged_[static_cast<std::size_t>(k)]);
    }
    return rows_damaged_;
  }

  // ---- the listing

  // Starts the listing pass: from code col1 of record rec1, through damage
  // when keep is set. The read must start again at rec1 when it has passed.
  void list_begin(std::int32_t rec1, std::int32_t col1, bool keep) {
    keep_ = keep;
    index_.clear();
    index_.push_back({0, std::max(rec1, 1), std::clamp(col1, 1, rf::kCodes + 1)});
    lines_ = 0;
    list_done_ = false;
    end_ = kEndMark;
    end_record_ = 0;
    end_code_ = 0;
    last_record_ = 0;
    if (code_ != nullptr) cards_begin(rec1);
  }

  const ListState& list_state() {
    const auto bytes = static_cast<std::int64_t>(index_.capacity() * sizeof(Entry));
    list_state_ = {static_cast<std::int32_t>(lines_ & 0xFFFFFFFF),
                   static_cast<std::int32_t>(lines_ >> 32),
                   list_done_ ? 1 : 0,
                   end_,
                   end_record_,
                   end_code_,
                   last_record_,
                   static_cast<std::int32_t>(index_.size()),
                   static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX))};
    return list_state_;
  }

  // ---- windows: the records a request needs, read into window_room()

  Span need_lines(std::int64_t first, std::int64_t count) {
    if (first < 0 || count <= 0 || first >= lines_) return {1, 0};
    if (code_ != nullptr) return span(card_start_ + first, card_start_ + first + count - 1);
    const std::size_t k = entry_before(first);
    const auto after = std::lower_bound(
        index_.begin() + static_cast<std::ptrdiff_t>(k), index_.end(), first + count,
        [](const Entry& e, std::int64_t line) { return e.line < line; });
    const std::int64_t last = after == index_.end() ? last_record_ + 1 : after->record + 1;
    return span(index_[k].record, last);
  }

  Span need_record(std::int32_t n) { return span(n - 1, n); }

  Span need_line_of_record(std::int32_t n) {
    if (code_ != nullptr) return {1, 0};  // no record needed: line n - start
    const auto at = entry_reaching(n);
    if (index_.empty() ||
        (at == index_.begin() && first_record_after({at->record, at->code}) > n)) {
      return {1, 0};
    }
    const std::int32_t from = (at == index_.begin() ? at : at - 1)->record;
    const std::int64_t to =
        at == index_.end() ? last_record_ + 1 : std::int64_t{at->record} + kImageRecords;
    return span(from, to);
  }

  unsigned char* window_room(std::int32_t first_record, std::int32_t bytes) {
    window_.used = 0;
    window_.first = first_record;
    return window_.room(static_cast<std::size_t>(bytes));
  }
  void window_filled(std::int32_t bytes) { window_.used = static_cast<std::size_t>(bytes); }

  // Listing lines first..first + count - 1 (those indexed, from the window)
  // in the text, each with its line end, with -u expansion when `unpacked`,
  // and a row each. Returns how many lines.
  std::int32_t lines(std::int64_t first, std::int32_t count, bool unpacked) {
    text_.clear();
    rows_lines_.clear();
    if (first < 0 || count <= 0 || first >= lines_) return 0;
    if (code_ != nullptr)
      return card_lines(first,
                        static_cast<std::int32_t>(std::min<std::int64_t>(count, lines_ - first)));
    const std::size_t k = entry_before(first);
    std::int64_t line = index_[k].line;
    const std::int64_t until = std::min(first + count, lines_);
    std::string sink;
    said_.clear();
    readcb_m::listen(&Viewer::heard, this);
    sink_ = &sink;
    // The message and dump lines that reading records has written to sink,
    // each with the row the reader told for it.
    auto take_said = [&] {
      std::string_view rest(sink);
      for (std::size_t j = 0; !rest.empty() && line < until; ++j) {
        const std::size_t end = rest.find('\n');
        const std::string_view one = rest.substr(0, end + 1);
        rest.remove_prefix(end + 1);
        if (line++ >= first) {
          text_.append(one);
          rows_lines_.push_back(j < said_.size() ? said_[j] : LineRow{kDumpLine, 0, 0});
        }
      }
      sink.clear();
      said_.clear();
    };
    {
      Capture capture(&sink);
      supply(window_, end_of(window_));
      try {
        open_at(k, sink);
        take_said();
        while (line < until) {
          const getimage_m::Position before = getimage_m::next_code();
          const std::int32_t flag = one_image(image_.data());
          take_said();
          if (flag == 0 || line >= until) break;
          if (line++ >= first) {
            put_line(text_, std::string_view(image_.data(), static_cast<std::size_t>(flag)),
                     unpacked);
            rows_lines_.push_back({kImageLine, first_record_after(before),
                                   last_record_before(getimage_m::next_code())});
          }
        }
      } catch (const iolayer::Stop&) {
        iolayer::out().flush();
        take_said();
      }
      close_stream();
    }
    readcb_m::listen(nullptr, nullptr);
    sink_ = nullptr;
    return static_cast<std::int32_t>(rows_lines_.size());
  }

  // The first listing line that takes codes from record n (from the window
  // of need_line_of_record), or -1 (-1 also while the pass has not reached it).
  std::int64_t line_of_record(std::int32_t n) {
    if (code_ != nullptr)
      return n >= card_start_ && n - card_start_ < lines_ ? n - card_start_ : -1;
    const auto at = entry_reaching(n);
    if (index_.empty() ||
        (at == index_.begin() && first_record_after({at->record, at->code}) > n)) {
      return -1;
    }
    std::int64_t from = (at == index_.begin() ? at : at - 1)->line;
    // Decoded a window at a time until an image reaches record n.
    for (;;) {
      const std::int32_t got = lines(from, static_cast<std::int32_t>(kSegmentLines), false);
      if (got == 0) return -1;
      for (std::int32_t j = 0; j < got; ++j) {
        const LineRow& row = rows_lines_[static_cast<std::size_t>(j)];
        if (row.kind == kImageLine && row.to >= n) return row.from <= n ? from + j : -1;
      }
      from += got;
    }
  }

  // Record n (from the window of need_record) as deckaudit -f -a shows it,
  // its check messages first, in the text. Returns 0, or the failure code
  // of the read.
  int show_record(std::int32_t n) {
    text_.clear();
    iolayer::RecordFile file;
    supply(window_, end_of(window_));
    if (const int rc = file.open(std::string(kInHand)); rc != 0) return rc;
    // The sequence number expected for record n is the one record n - 1
    // carries: after every record deckaudit expects the number it found there.
    std::int32_t expected = 0;
    if (n > 1) {
      const unsigned char* before = nullptr;
      if (const int rc = file.read(n - 1, &before); rc != 0) return rc;
      expected = rf::control(before) & 0377;
    }
    const unsigned char* bytes = nullptr;
    if (const int rc = file.read(n, &bytes); rc != 0) return rc;
    if (code_ != nullptr) return show_card(n, bytes);
    const deckaudit::Findings findings = deckaudit::check(bytes, expected);
    iolayer::Writer& writer = writer_;
    writer.reset();
    writer.capture(&text_);
    deckaudit::write_messages(writer, n, findings);
    writer.flush();
    record_.message_bytes = static_cast<std::int32_t>(text_.size());
    deckaudit::write_dump(writer, bytes, n, true, nullptr);
    rf::Columns cols;
    rf::getcols(bytes, cols);
    writer.flush();
    writer.capture(nullptr);
    record_.cols = cols;
    record_.failed = static_cast<std::int32_t>(findings.failed);
    record_.expected = findings.sequence.expected;
    record_.found = findings.sequence.found;
    card_chars_.clear();
    return 0;
  }

  // The characters of the last record shown, column by column, when the
  // deck is read as Hollerith cards (empty otherwise).
  const std::string& card_chars() const { return card_chars_; }

  // ---- the exports, on descriptor 1

  int export_listing(std::int32_t rec1, std::int32_t col1, bool unpacked, bool keep) const {
    deckprint::Options options;
    options.FILE = path_;
    options.REC1 = rec1;
    options.HOLLERITH = code_;
    if (code_ == nullptr) {  // the options that mean nothing for cards
      options.COL1 = col1;
      options.DOUNPACK = unpacked;
      options.KEEP = keep;
    }
    iolayer::out().reset();
    const deckprint::Result r = deckprint::run(options, iolayer::out());
    using Outcome = deckprint::Result::Outcome;
    switch (r.outcome) {
      case Outcome::kEndMark:
        return r.cut_images == 0 && r.start_failures == 0 && r.kept == 0 && r.no_character == 0 ? 0
                                                                                                : 1;
      case Outcome::kDamagedRecord:
        return 1;
      default:
        return 2;
    }
  }

  int export_audit() const {
    deckaudit::Options options;
    options.file = path_;
    options.HOLLERITH = code_;
    iolayer::out().reset();
    const deckaudit::Result r = deckaudit::run(options, iolayer::out());
    using Outcome = deckaudit::Result::Outcome;
    switch (r.outcome) {
      case Outcome::kSound:
        return 0;
      case Outcome::kDamaged:
      case Outcome::kShortTail:
        return 1;
      default:
        return 2;
    }
  }

  const std::string& text() const { return text_; }
  const std::vector<LineRow>& line_rows() const { return rows_lines_; }
  const RecordRow& record_row() const { return record_; }

 private:
  // deckaudit::Report: a damaged record, kept for the filter and the overview.
  bool record(const unsigned char* /*record*/, std::int32_t n,
              const deckaudit::Findings& findings) override {
    damaged_.push_back({n, static_cast<std::int32_t>(findings.failed) |
                               (findings.no_character != 0 ? kNoCharacterFailed : 0)});
    if ((findings.failed & readcb_m::kMarkerFailed) != 0) ++marker_failures_;
    return true;
  }

  // Hollerith cards: the records first..last of the read whose marker bits
  // are set, as a column-binary record's are.
  void count_column_binary(std::int64_t first, std::int64_t last) {
    for (std::int64_t n = first; n <= last; ++n) {
      if (rf::marker_ok(read_.at(n))) ++column_binary_;
    }
  }

  // Hollerith cards: the listing is every record from rec1 to the end of the
  // file, one line each, known without a pass; it ends as deckprint's does,
  // at a record cut short or a start record past the end.
  void cards_begin(std::int32_t rec1) {
    card_start_ = std::max(rec1, 1);
    lines_ = std::max<std::int64_t>(0, records_ - card_start_ + 1);
    list_done_ = true;
    last_record_ = static_cast<std::int32_t>(records_);
    const bool cut = size_ % rf::kRecordBytes != 0;
    if (cut || card_start_ > records_) {
      end_ = kUnreadable;
      end_record_ = static_cast<std::int32_t>(std::max<std::int64_t>(card_start_, records_ + 1));
    }
  }

  // Listing lines first..first + count - 1 of Hollerith cards, from the window.
  std::int32_t card_lines(std::int64_t first, std::int32_t count) {
    const std::int64_t n1 = card_start_ + first;
    if (n1 < window_.first || n1 + count - 1 > window_.last()) return 0;
    std::int64_t no_character = 0;
    for (std::int64_t n = n1; n < n1 + count; ++n) {
      const std::size_t at = text_.size();
      text_.resize(at + cardcode::kMaxCardBytes + 2);
      char* end = code_->put_card(text_.data() + at, window_.at(n), &no_character);
      *end++ = '\n';
      text_.resize(static_cast<std::size_t>(end - text_.data()));
      rows_lines_.push_back(
          {kImageLine, static_cast<std::int32_t>(n), static_cast<std::int32_t>(n)});
    }
    return count;
  }

  // Hollerith card n as deckaudit --hollerith -f -a shows it, its column
  // messages first, in the text; its characters in card_chars_.
  int show_card(std::int32_t n, const unsigned char* bytes) {
    const deckaudit::Findings findings = deckaudit::check_card(bytes, *code_);
    iolayer::Writer& writer = writer_;
    writer.reset();
    writer.capture(&text_);
    deckaudit::write_card_messages(bytes, n, *code_, writer);
    writer.flush();
    record_.message_bytes = static_cast<std::int32_t>(text_.size());
    deckaudit::write_dump(writer, bytes, n, true, code_);
    rf::Columns cols;
    rf::getcols(bytes, cols);
    writer.flush();
    writer.capture(nullptr);
    record_.cols = cols;
    record_.failed = findings.no_character != 0 ? kNoCharacterFailed : 0;
    record_.expected = 0;
    record_.found = 0;
    card_chars_.clear();
    for (int k = 1; k <= cardcode::kColumns; ++k) {
      card_chars_.append(code_->decode(cardcode::column(bytes, k)).text());
    }
    return 0;
  }

  void finish_audit() {
    audit_done_ = true;
    if (size_ / rf::kRecordBytes > INT32_MAX) {
      audit_error_ = iolayer::kBadRecord;  // record numbers are 32-bit
    } else {
      tail_bytes_ = static_cast<std::int32_t>(size_ % rf::kRecordBytes);
    }
  }

  // Whether a piece reaches the end of the deck.
  bool end_of(const Piece& piece) const {
    return (piece.first - 1) * rf::kRecordBytes + static_cast<std::int64_t>(piece.used) >= size_;
  }

  // The piece's records as the deck's for the next open.
  void supply(const Piece& piece, bool at_end) const {
    iolayer::supply(kInHand, {piece.bytes.data(), piece.first, piece.whole(), at_end,
                              at_end ? static_cast<int>(piece.used % rf::kRecordBytes) : 0});
  }

  Span span(std::int64_t first, std::int64_t last) const {
    return {static_cast<std::int32_t>(std::max<std::int64_t>(first, 1)),
            static_cast<std::int32_t>(std::min(last, records_))};
  }

  // The index entry at or before listing line `line`.
  std::size_t entry_before(std::int64_t line) const {
    const auto at = std::upper_bound(index_.begin(), index_.end(), line,
                                     [](std::int64_t l, const Entry& e) { return l < e.line; });
    return static_cast<std::size_t>(at - index_.begin()) - 1;
  }

  // The first index entry whose next image begins at record n or later: an
  // image before the one before it ends before record n.
  std::vector<Entry>::const_iterator entry_reaching(std::int32_t n) const {
    return std::lower_bound(index_.begin(), index_.end(), n, [](const Entry& e, std::int32_t r) {
      return first_record_after({e.record, e.code}) < r;
    });
  }

  // Opens the stream at index entry k. The messages of the start record count
  // only at the listing's own start; elsewhere they were said before.
  void open_at(std::size_t k, std::string& sink) {
    readcb_m::KEEP = keep_;
    const Entry& e = index_[k];
    getimage_m::openimages(kInHand, nullptr, e.record, e.code);
    iolayer::out().flush();
    if (k != 0) {
      sink.clear();
      said_.clear();
    }
  }

  // The listing pass over the records in hand, up to the last image that
  // surely lies in them: one that begins before record `last` takes no
  // more than kImageRecords records.
  void index_listing(std::int64_t last) {
    std::string sink;
    Capture capture(&sink);
    try {
      open_at(index_.size() - 1, sink);
      lines_ += count_lines(sink);
      sink.clear();
      for (;;) {
        const getimage_m::Lines got = getimage_m::getlines(decoded_.data(), decoded_.size());
        lines_ += got.images;
        if (got.end_mark) {
          list_done_ = true;
          break;
        }
        if (got.images == 0) {
          if (getimage_m::next_code().record + std::int64_t{kImageRecords} > last) break;
          const std::int32_t flag = one_image(image_.data());
          lines_ += count_lines(sink);
          sink.clear();
          if (flag == 0) {
            list_done_ = true;
            break;
          }
          ++lines_;
        }
        if (lines_ - index_.back().line >= kSegmentLines) note_place();
      }
      if (!list_done_ && lines_ > index_.back().line) note_place();
    } catch (const iolayer::Stop& stop) {
      iolayer::out().flush();
      lines_ += count_lines(sink);
      note_stop(stop);
    }
    last_record_ = readcb_m::last_record();
    close_stream();
  }

  void note_place() {
    const getimage_m::Position p = getimage_m::next_code();
    index_.push_back({lines_, p.record, p.code});
  }

  void note_stop(const iolayer::Stop& stop) {
    list_done_ = true;
    end_record_ = stop.record;
    end_code_ = stop.code;
    switch (stop.kind) {
      case iolayer::Stop::Kind::kDamagedRecord:
        end_ = kDamaged;
        break;
      case iolayer::Stop::Kind::kOpenFailed:
        end_ = kNoOpen;
        break;
      default:
        end_ = kUnreadable;
    }
  }

  // readcb_m's listener while a window is decoded: a row for each line it
  // has just written.
  static void heard(void* context, std::int32_t record, readcb_m::Said what) {
    auto* self = static_cast<Viewer*>(context);
    iolayer::out().flush();
    const auto lines = static_cast<std::size_t>(count_lines(*self->sink_));
    const std::int32_t kind = what == readcb_m::Said::kMessage ? kMessageLine : kDumpLine;
    while (self->said_.size() < lines) self->said_.push_back({kind, record, record});
  }

  std::string path_;      // the deck in the module's file system, for the exports
  std::int64_t size_;     // its bytes
  std::int64_t records_;  // its whole records

  const cardcode::CardCode* code_;  // Hollerith cards in this code; nullptr: a deck
  std::int64_t column_binary_ = 0;  // Hollerith cards: records with the marker bits set
  std::int32_t card_start_ = 1;     // Hollerith cards: the listing's first record
  std::string card_chars_;

  Piece read_;    // the one read: the piece in hand, after what was carried
  Piece window_;  // a window's own slice

  deckaudit::Auditor auditor_;
  std::int64_t audit_next_ = 1;
  bool audit_done_ = false;
  std::vector<DamagedRow> damaged_;
  std::int64_t marker_failures_ = 0;
  std::int32_t tail_bytes_ = 0;
  std::int32_t audit_error_ = 0;

  bool keep_ = false;
  std::vector<Entry> index_{{0, 1, 1}};
  std::int64_t lines_ = 0;
  bool list_done_ = false;
  std::int32_t end_ = kEndMark;
  std::int32_t end_record_ = 0;
  std::int32_t end_code_ = 0;
  std::int32_t last_record_ = 0;

  // The fast decoder writes lines here; its room holds about a segment.
  std::vector<char> decoded_ = std::vector<char>(getimage_m::kLineRoom + 1 + 2 * kSegmentLines);
  std::array<char, getimage_m::kLineRoom> image_{};

  iolayer::Writer writer_{-1};   // a record's text, into text_
  std::string* sink_ = nullptr;  // while a window is decoded
  std::vector<LineRow> said_;    // rows of the lines in sink_

  std::string text_;
  std::vector<LineRow> rows_lines_;
  std::vector<DamagedRow> rows_damaged_;
  RecordRow record_{};
  AuditState audit_state_{};
  ListState list_state_{};
};

// Values that web/protocol.js also states, in its order: the page checks
// them against its own at start.
constexpr std::array<std::int32_t, 16> kProtocol = {
    static_cast<std::int32_t>(readcb_m::kMarkerFailed),
    static_cast<std::int32_t>(readcb_m::kChecksumFailed),
    static_cast<std::int32_t>(readcb_m::kSequenceFailed),
    kNoCharacterFailed,
    kImageLine,
    kMessageLine,
    kDumpLine,
    kEndMark,
    kDamaged,
    kUnreadable,
    kNoOpen,
    sizeof(AuditState) / 4,
    sizeof(ListState) / 4,
    sizeof(DamagedRow) / 4,
    sizeof(LineRow) / 4,
    sizeof(RecordRow) / 4,
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const std::int32_t* dv_protocol() {
  return kProtocol.data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_protocol_length() {
  return static_cast<std::int32_t>(kProtocol.size());
}

// A viewer for the deck at `path` in the module's file system, of `size`
// bytes (a double: sizes past 4 GiB), its audit and its listing from record
// 1 waiting for the read; with a card code's name in `code` ("029", "026f",
// "026c"), read as Hollerith cards in that code, with "" as a deck. Returns
// nullptr for a code there is no such. dv_close() ends it.
EMSCRIPTEN_KEEPALIVE Viewer* dv_open(const char* path, double size, const char* code) {
  const cardcode::CardCode* card_code = nullptr;
  if (*code != '\0') {
    card_code = cardcode::find(code);
    if (card_code == nullptr) return nullptr;
  }
  return new Viewer(path, size, card_code);
}
EMSCRIPTEN_KEEPALIVE void dv_close(Viewer* v) {
  delete v;
}

EMSCRIPTEN_KEEPALIVE void dv_read_from(Viewer* v, std::int32_t record) {
  v->read_from(record);
}
EMSCRIPTEN_KEEPALIVE unsigned char* dv_feed_room(Viewer* v, std::int32_t bytes) {
  return v->feed_room(bytes);
}
EMSCRIPTEN_KEEPALIVE int dv_feed(Viewer* v, std::int32_t bytes) {
  return v->feed(bytes) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const AuditState* dv_audit_state(Viewer* v) {
  return &v->audit_state();
}
// Damaged records from the k-th on, `count` at most: how many, the rows at dv_rows_at.
EMSCRIPTEN_KEEPALIVE const DamagedRow* dv_damaged(Viewer* v, std::int32_t first, std::int32_t count,
                                                  std::int32_t* rows) {
  const std::vector<DamagedRow>& got = v->damaged(first, count);
  *rows = static_cast<std::int32_t>(got.size());
  return got.data();
}

EMSCRIPTEN_KEEPALIVE void dv_list_begin(Viewer* v, std::int32_t rec1, std::int32_t col1, int keep) {
  v->list_begin(rec1, col1, keep != 0);
}
EMSCRIPTEN_KEEPALIVE const ListState* dv_list_state(Viewer* v) {
  return &v->list_state();
}

// The records a request needs, as a Span.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_need_lines(Viewer* v, double first, std::int32_t count,
                                                Span* span) {
  *span = v->need_lines(static_cast<std::int64_t>(first), count);
  return span->last - span->first + 1;
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_need_record(Viewer* v, std::int32_t n, Span* span) {
  *span = v->need_record(n);
  return span->last - span->first + 1;
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_need_line_of_record(Viewer* v, std::int32_t n, Span* span) {
  *span = v->need_line_of_record(n);
  return span->last - span->first + 1;
}
EMSCRIPTEN_KEEPALIVE unsigned char* dv_window_room(Viewer* v, std::int32_t first_record,
                                                   std::int32_t bytes) {
  return v->window_room(first_record, bytes);
}
EMSCRIPTEN_KEEPALIVE void dv_window_filled(Viewer* v, std::int32_t bytes) {
  v->window_filled(bytes);
}

// Listing lines (line numbers cross as doubles: a 64-bit integer would cross
// as two halves): how many, the text at dv_text, the rows at dv_line_rows.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_lines(Viewer* v, double first, std::int32_t count,
                                           int unpacked) {
  return v->lines(static_cast<std::int64_t>(first), count, unpacked != 0);
}
EMSCRIPTEN_KEEPALIVE const LineRow* dv_line_rows(Viewer* v) {
  return v->line_rows().data();
}
EMSCRIPTEN_KEEPALIVE double dv_line_of_record(Viewer* v, std::int32_t n) {
  return static_cast<double>(v->line_of_record(n));
}
// Record n: 0 and its row at dv_record_row, its text at dv_text; or the
// failure code of the read.
EMSCRIPTEN_KEEPALIVE int dv_record(Viewer* v, std::int32_t n) {
  return v->show_record(n);
}
EMSCRIPTEN_KEEPALIVE const RecordRow* dv_record_row(Viewer* v) {
  return &v->record_row();
}

// The characters of the Hollerith card last shown by dv_record, column by
// column, UTF-8 (empty for a deck's record).
EMSCRIPTEN_KEEPALIVE const char* dv_card_chars(Viewer* v) {
  return v->card_chars().data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_card_chars_length(Viewer* v) {
  return static_cast<std::int32_t>(v->card_chars().size());
}

EMSCRIPTEN_KEEPALIVE const char* dv_text(Viewer* v) {
  return v->text().data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_text_length(Viewer* v) {
  return static_cast<std::int32_t>(v->text().size());
}

// deckprint's and deckaudit's standard output for this deck, written on
// descriptor 1. Each returns the program's exit status for it.
EMSCRIPTEN_KEEPALIVE int dv_export_listing(Viewer* v, std::int32_t rec1, std::int32_t col1,
                                           int unpacked, int keep) {
  return v->export_listing(rec1, col1, unpacked != 0, keep != 0);
}
EMSCRIPTEN_KEEPALIVE int dv_export_audit(Viewer* v) {
  return v->export_audit();
}

// Points descriptor 1, where the exports write, at the file `path`.
EMSCRIPTEN_KEEPALIVE int dv_output_to(const char* path) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return errno;
  if (::dup2(fd, 1) < 0) return errno;
  ::close(fd);
  return 0;
}

}  // extern "C"

// deckview's engine: the open deck as one object (a Viewer), and the C
// functions through which the page's worker uses it, compiled with the
// library to WebAssembly.
//
// What the worker may rely on: a Viewer holds all the state of its deck (no
// state outside it; two may be open at once); each dv_* call returns its
// answer in the structures below, whose fields web/protocol.js names, with
// texts left in module memory until the next call; a stop (a damaged record,
// a record that cannot be read) is a value, never an abort; the saves are
// the programs' own loops (lib/read, lib/diff) and write their exact bytes.
//
// NOTES ON THE DESIGN
//
// The deck's bytes come in one way: the worker reads the user's File once,
// front to back, and hands each piece to feed(). In that one read the
// engine does both passes:
//   - the audit, deckaudit's own record loop (auditor::Auditor), which
//     keeps the damaged records (number and failed checks) for the filter
//     and the overview;
//   - the listing index: the listing decoded once, an index entry (line
//     number, stream position from getimage_m::next_code()) every
//     kSegmentLines lines or so, and at the end of each piece.
// The decoder reads the pieces in place (a record source of pieces,
// iolayer::RecordPieces); what it has not used of a piece (the records from
// its last index entry on) is carried to the front of the next. A window of lines, a record or a
// search far from that read is decoded from its own slice: need_*() tells which records it takes,
// the worker reads just those into window_room(), and the decoder starts again at the index entry
// before it.
//
// A deck may also be opened as Hollerith cards in a card code (a file of
// cards that holds no column-binary record): the audit is then deckaudit
// --hollerith's loop, counting as well the records whose marker bits are
// set (a column-binary deck after all), and the listing needs no pass and
// no index, since line k is the card of record start + k, decoded from a
// window by the library's CardCode::put_card.
//
// A card file of another layout (cbn, ebcdic, text) is identified from its
// head (dv_identify) and converted to records once (dv_convert, through the
// library's LayoutSource); the viewer then reads those records as any
// deck, and its saves read the file itself in its layout (dv_read_as), as
// the programs do with --format=LAYOUT.
//
// The engine holds, for its deck, a record source of pieces, a record reader
// that reports to it (each message and dump line becomes a row), and an
// image stream: no state outside the Viewer, so that two viewers may be open
// at once. A stop (a damaged record, a record that cannot be read) is a
// value the stream hands back.
//
// The exports run deckprint's and deckaudit's own loops on the user's File,
// read through a record source that asks the worker for the File's bytes
// (dv_read_bytes) as the loops need them; their standard output goes to the
// worker in pieces (dv_write_bytes).
//
// What crosses to JavaScript are the structures below, whose fields
// web/protocol.js names in the same order (dv_protocol() lets the page check
// that both say the same); texts are left in module memory, valid until the
// next call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/identify.hpp"
#include "cardfile/layout_source.hpp"
#include "cli/common_options.hpp"
#include "diff/comparison.hpp"
#include "format/deck_format.hpp"
#include "iolayer/iolayer.hpp"
#include "read/GetImage_m.hpp"
#include "read/Unpack_m.hpp"
#include "read/audit_run.hpp"
#include "read/auditor.hpp"
#include "read/listing.hpp"
#include "read/readcb.hpp"
#include "record/recordformat.hpp"

// The worker's side of the exports (deckview_lib.js): the bytes of the
// user's File from `offset` on, `length` at most, written at `at` (returns
// how many, fewer only at the File's end); and output bytes handed on.
extern "C" {
std::int32_t dv_read_bytes(int deck, double offset, unsigned char* at, std::int32_t length);
void dv_write_bytes(const char* at, std::int32_t length);
}

namespace {

namespace rf = recordformat;

// ---------------------------------------------------------------- what crosses

// The kinds of listing lines.
enum LineKind : std::int32_t { kImageLine = 0, kMessageLine = 1, kDumpLine = 2 };

// A Hollerith card's failed check, beside readcb_m's bits: some column is
// no character of the card code.
constexpr std::int32_t kNoCharacterFailed = 8;
static_assert((kNoCharacterFailed & (deck_format::kMarkerFailed | deck_format::kChecksumFailed |
                                     deck_format::kSequenceFailed)) == 0);

// What a file is, told from its size and its first bytes (dv_kind).
enum FileKind : std::int32_t {
  kKindDeck = 0,   // column-binary records
  kKindCards = 1,  // whole records, the first not column binary, every word's low bits clear
  kKindEmpty = 2,
  kKindText = 3,   // plain characters, neither of the above
  kKindShort = 4,  // less than one record
};

FileKind kind_of(const unsigned char* head, std::int32_t n, std::int64_t size) {
  if (size == 0) return kKindEmpty;
  const bool marker_ok = n >= 2 && rf::marker_ok(head);
  bool cards = size % rf::kRecordBytes == 0 && n >= rf::kRecordBytes && !marker_ok;
  for (int k = 1; cards && k <= deck_format::kWords; ++k) {
    cards = (deck_format::word(head, k) & ((1u << deck_format::kLowBits) - 1)) == 0;
  }
  bool text = n > 0;
  for (std::int32_t k = 0; text && k < n; ++k) {
    const unsigned char b = head[k];
    text = b == '\t' || b == '\n' || b == '\r' || (b >= 32 && b < 127);
  }
  if (text && !marker_ok && !cards) return kKindText;
  if (size < rf::kRecordBytes) return kKindShort;
  return cards ? kKindCards : kKindDeck;
}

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
  std::int32_t failed;  // deck_format::kMarkerFailed, ...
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

// A card file of another layout converted to records (dv_convert).
struct Converted {
  std::int32_t status;  // 0: every card; 1: a card that is none ends them; 2: a read failed
  std::int32_t cards;   // the cards converted
  std::int32_t fault_card;
  std::int32_t fault_column;
  std::int32_t parity_columns;  // cbn columns with a parity error: how many, the first
  std::int32_t parity_record;
  std::int32_t parity_column;
  std::int32_t mark_columns;  // cbn columns with a card mark out of place
  std::int32_t mark_record;
  std::int32_t mark_column;
};

// ---------------------------------------------------------------- listing helpers

// Index entries are this far apart, in lines or a little more: a window of
// lines costs at most this many decoded before it.
constexpr std::int64_t kSegmentLines = 256;

// The most records one image takes codes from: its group count and 63
// groups of 2 + 63 codes, from any place in a record.
constexpr std::int32_t kImageRecords = (1 + 63 * (2 + 63)) / rf::kCodes + 2;

struct Entry {
  std::int64_t line;    // the listing line that follows this place
  std::int32_t record;  // getimage_m::next_code() at this place
  std::int32_t code;
};
static_assert(sizeof(Entry) == 16);

// The record where an image begins, and the one that holds its last code,
// from the stream's place before and after it.
std::int32_t first_record_after(getimage_m::Position p) {
  return p.code > rf::kCodes ? p.record + 1 : p.record;
}
std::int32_t last_record_before(getimage_m::Position p) {
  return p.code == 1 ? p.record - 1 : p.record;
}

// A listing line as deckprint writes it: the image, or with -u its
// expansion without trailing blanks.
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

  void dumped(std::int32_t n, const unsigned char* record) override {
    if (line_ == nullptr || hushed_) return;
    scratch_.clear();
    rf::Columns cols;
    rf::getcols(record, cols);
    rf::dumpcols(writer_, cols);
    writer_.flush();
    // The dump is five lines of exactly 80 characters and a line end.
    constexpr std::size_t kDumpLine = 81;
    for (std::size_t at = 0; at + kDumpLine <= scratch_.size(); at += kDumpLine) {
      add(kDumpLine_, n, std::string_view(scratch_).substr(at, kDumpLine));
    }
  }

  void failed(std::int32_t n, unsigned check, const rf::Sequence& sequence,
              const unsigned char* record) override {
    if (line_ == nullptr || hushed_) return;
    scratch_.clear();
    if (check == deck_format::kMarkerFailed) {
      rf::marker_message(writer_, n);
    } else if (check == deck_format::kChecksumFailed) {
      rf::checksum_message(writer_, n);
    } else {
      rf::sequence_message(writer_, n, sequence.expected, sequence.found);
    }
    writer_.flush();
    add(kMessageLine, n, scratch_);
    dumped(n, record);
  }

 private:
  static constexpr std::int32_t kDumpLine_ = kDumpLine;

  void add(std::int32_t kind, std::int32_t n, std::string_view line) {
    if (text_ != nullptr && *line_ >= first_ && *line_ < until_) {
      text_->append(line);
      rows_->push_back({kind, n, n});
    }
    ++*line_;
  }

  std::int64_t* line_ = nullptr;
  bool hushed_ = false;
  std::int64_t first_ = 0;
  std::int64_t until_ = 0;
  std::string* text_ = nullptr;
  std::vector<LineRow>* rows_ = nullptr;
  std::string scratch_;
  iolayer::Writer writer_{&scratch_};
};

// The user's File as a record source for the exports: chunks of records
// asked of the worker (dv_read_bytes) as the programs' loops need them.
class FileRecords final : public iolayer::RecordSource {
 public:
  static constexpr std::int64_t kChunkRecords = 2048;

  // File `deck`: 0 the open deck, 1 the one it is compared with; 2 and 3
  // the files they were converted from, when they are of another layout.
  explicit FileRecords(std::int64_t size, int deck = 0) : size_(size), deck_(deck) {}

  int open(std::string_view /*name*/) override {
    open_ = true;
    count_ = 0;
    tail_bytes_ = 0;
    return 0;
  }
  int close() override {
    open_ = false;
    return 0;
  }
  int tail_bytes() const override { return tail_bytes_; }
  const unsigned char* tail() const override { return tail_bytes_ != 0 ? tail_.data() : nullptr; }

  const unsigned char* peek(std::int64_t n, std::int64_t* count) const override {
    if (!open_ || n < first_ || n >= first_ + count_) return nullptr;
    *count = first_ + count_ - n;
    return chunk_.data() + (n - first_) * rf::kRecordBytes;
  }

  int read(std::int64_t n, const unsigned char** record) override {
    if (!open_) return iolayer::kNotOpen;
    if (n < 1) return iolayer::kBadRecord;
    if (n < first_ || n >= first_ + count_) {
      const std::int64_t whole = size_ / rf::kRecordBytes;
      if (n > whole) {
        if (n == whole + 1 && size_ % rf::kRecordBytes != 0) return read_tail(whole);
        return iolayer::kPastEnd;
      }
      const std::int64_t count = std::min(kChunkRecords, whole - n + 1);
      chunk_.resize(static_cast<std::size_t>(kChunkRecords * rf::kRecordBytes));
      const auto bytes = static_cast<std::int32_t>(count * rf::kRecordBytes);
      const double offset = static_cast<double>((n - 1) * rf::kRecordBytes);
      if (dv_read_bytes(deck_, offset, chunk_.data(), bytes) != bytes) return EIO;
      first_ = n;
      count_ = count;
    }
    *record = chunk_.data() + (n - first_) * rf::kRecordBytes;
    return 0;
  }

 private:
  // The bytes after the last whole record (a card file of another layout
  // needs them), and kShortTail.
  int read_tail(std::int64_t whole) {
    const auto bytes = static_cast<std::int32_t>(size_ % rf::kRecordBytes);
    const double offset = static_cast<double>(whole * rf::kRecordBytes);
    if (dv_read_bytes(deck_, offset, tail_.data(), bytes) != bytes) return EIO;
    tail_bytes_ = bytes;
    return iolayer::kShortTail;
  }

  std::int64_t size_;
  int deck_;
  bool open_ = false;
  std::array<unsigned char, rf::kRecordBytes> tail_{};
  std::vector<unsigned char> chunk_;
  std::int64_t first_ = 1;
  std::int64_t count_ = 0;
  int tail_bytes_ = 0;
};

// The exports' standard output, handed to the worker as it fills.
class ToWorker final : public iolayer::Sink {
 public:
  int put(const char* p, std::size_t n) override {
    dv_write_bytes(p, static_cast<std::int32_t>(n));
    return 0;
  }
};

// Output nobody reads: a comparison whose changes alone are wanted.
class Discard final : public iolayer::Sink {
 public:
  int put(const char* /*p*/, std::size_t /*n*/) override { return 0; }
};

// A comparison's changes, four numbers each, as the page takes them.
class ChangeBlocks final : public hunks::Changes {
 public:
  explicit ChangeBlocks(std::vector<std::int32_t>* blocks) : blocks_(blocks) {}
  void changed(std::int64_t first_a, std::int64_t removed, std::int64_t first_b,
               std::int64_t added) override {
    for (const std::int64_t v : {first_a, removed, first_b, added}) {
      blocks_->push_back(static_cast<std::int32_t>(v));
    }
  }

 private:
  std::vector<std::int32_t>* blocks_;
};

// ---------------------------------------------------------------- card files

// The layouts that the first `n` bytes of a file of `size` bytes fit, a bit
// for each of card_layout::kLayouts, a text file read in `code`; the first
// that fits is the one taken. Judged on the bytes given (the whole file
// when it is no longer): a large file is not read twice before it opens,
// and the read that follows finds any damage further on. The length rules
// are judged on the whole file; the card layouts on whole cards and lines.
std::int32_t identify_head(const unsigned char* head, std::int64_t n, std::int64_t size,
                           const card_code::CardCode& code) {
  const auto fits = [&code, head](std::int64_t bytes) {
    identify::Identifier identifier(code);
    identifier.feed(head, static_cast<std::size_t>(bytes));
    return identifier.finish().fits;
  };
  const auto bit = [](card_layout::Layout layout) {
    return std::int32_t{1} << static_cast<int>(layout);
  };
  using card_layout::Layout;
  if (n >= size) {
    identify::Identifier identifier(code);
    identifier.feed(head, static_cast<std::size_t>(size));
    const identify::Identity identity = identifier.finish();
    std::int32_t mask = 0;
    for (std::size_t l = 0; l < identity.fits.size(); ++l) {
      if (identity.fits[l]) mask |= bit(card_layout::kLayouts[l]);
    }
    // A damaged card file: the layout that fits it but for its damage.
    if (mask == 0 && identity.damaged()) mask = bit(identity.layout);
    return mask;
  }
  // Whole 160-byte cards for bin and cbn (80-byte cards for ebcdic).
  const auto cards = fits(n - n % rf::kRecordBytes);
  std::int32_t mask = 0;
  if (cards[0] && size % rf::kRecordBytes == 0) mask |= bit(Layout::kBin);
  if (cards[1]) mask |= bit(Layout::kCbn);
  if (cards[2] && size % deck_format::kColumns == 0) mask |= bit(Layout::kEbcdic);
  // Whole lines for text and octal.
  const auto* end =
      std::find(std::make_reverse_iterator(head + n), std::make_reverse_iterator(head), '\n')
          .base();
  if (end != head) {
    const auto lines = fits(end - head);
    if (lines[static_cast<std::size_t>(Layout::kText)]) mask |= bit(Layout::kText);
    if (lines[static_cast<std::size_t>(Layout::kOctal)]) mask |= bit(Layout::kOctal);
  }
  return mask;
}

// Converts File `deck` (`size` bytes, in layout `layout`, a text file in
// `code`) to records, handed to the worker as output: what came of it in
// *out, and with status 1 the card's trouble in `why` ("card N column C:
// REASON"), `room` bytes with the NUL.
void convert_file(double size, int deck, card_layout::Layout layout,
                  const card_code::CardCode& code, Converted* out, char* why, std::int32_t room) {
  *out = {};
  FileRecords bytes(static_cast<std::int64_t>(size), deck);
  layout_source::LayoutSource source(bytes, layout, code);
  int rc = source.open("file");
  for (std::int32_t n = 1; rc == 0;) {
    const unsigned char* record = nullptr;
    rc = source.read(n, &record);
    if (rc != 0) break;
    std::int64_t count = 0;
    const unsigned char* in = source.peek(n, &count);
    // The records in hand go as they are: a batch, not a record, a call.
    dv_write_bytes(reinterpret_cast<const char*>(in),
                   static_cast<std::int32_t>(count * rf::kRecordBytes));
    n = static_cast<std::int32_t>(n + count);
    out->cards = n - 1;
  }
  if (rc == iolayer::kNotACard || rc == iolayer::kShortTail) {
    out->status = 1;
    out->fault_card = static_cast<std::int32_t>(source.fault().card);
    out->fault_column = source.fault().column;
    const std::string text = layout_source::fault_text(source);
    const auto length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(room - 1));
    std::memcpy(why, text.data(), length);
    why[length] = '\0';
  } else if (rc != iolayer::kPastEnd) {
    out->status = 2;
  }
  static_cast<void>(source.close());
  const layout_source::DamageSeen& seen = source.damage();
  const auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX));
  };
  out->parity_columns = clamp(seen.parity.columns);
  out->parity_record = clamp(seen.parity.first_record);
  out->parity_column = seen.parity.first_column;
  out->mark_columns = clamp(seen.mark.columns);
  out->mark_record = clamp(seen.mark.first_record);
  out->mark_column = seen.mark.first_column;
}

// A deck converted from a card file of another layout: the file's bytes,
// its layout. The saves read that file, as the programs read it with
// --format=LAYOUT.
struct Original {
  std::int64_t size = 0;
  card_layout::Layout layout = card_layout::Layout::kBin;
};

// The records the programs read from deck `deck` (0 or 1): its own file,
// or the file it was converted from read in its layout.
class ProgramSource {
 public:
  ProgramSource(std::int64_t size, int deck, const Original& original,
                const card_code::CardCode& code)
      : file_(size, deck), original_(original.size, deck + 2) {
    if (original.layout != card_layout::Layout::kBin)
      layout_.emplace(original_, original.layout, code);
  }
  iolayer::RecordSource& source() {
    if (layout_) return *layout_;
    return file_;
  }
  const layout_source::LayoutSource* layout() const { return layout_ ? &*layout_ : nullptr; }

 private:
  FileRecords file_;
  FileRecords original_;
  std::optional<layout_source::LayoutSource> layout_;
};

// The file a deck was converted from: `layout` an index of the layouts.
std::optional<Original> original(std::int32_t layout, double size) {
  if (layout < 0 || layout >= 4) return std::nullopt;
  return Original{static_cast<std::int64_t>(size),
                  card_layout::kLayouts[static_cast<std::size_t>(layout)]};
}

// ---------------------------------------------------------------- the viewer

class Viewer final : private auditor::Report {
 public:
  // With a card `code` the deck is read as Hollerith cards in that code.
  Viewer(double size, const card_code::CardCode* code)
      : size_(static_cast<std::int64_t>(size)),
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
    supply(window_, end_of(window_));
    report_.keep(&line, first, until, &text_, &rows_lines_);
    readcb_m::Stop stop = open_at(k);
    while (!stop && line < until) {
      const getimage_m::Position before = images_.next_code();
      std::int32_t flag = 0;
      stop = images_.getimage(image_.data(), flag);
      if (stop || flag == 0 || line >= until) break;
      if (line++ >= first) {
        put_line(text_, std::string_view(image_.data(), static_cast<std::size_t>(flag)), unpacked);
        rows_lines_.push_back(
            {kImageLine, first_record_after(before), last_record_before(images_.next_code())});
      }
    }
    close_stream();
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
    iolayer::RecordPieces file;
    file.supply(records_of(window_, end_of(window_)));
    if (const int rc = file.open("window"); rc != 0) return rc;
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
    const auditor::Findings findings = auditor::check(bytes, expected);
    iolayer::Writer& writer = writer_;
    writer.reset();
    writer.capture(&text_);
    auditor::write_messages(writer, n, findings);
    writer.flush();
    record_.message_bytes = static_cast<std::int32_t>(text_.size());
    auditor::write_dump(writer, bytes, n, true, nullptr);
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

  // ---- the exports, handed to the worker

  int export_listing(std::int32_t rec1, std::int32_t col1, bool unpacked, bool keep) const {
    listing::Options options;
    options.REC1 = rec1;
    options.HOLLERITH = code_;
    if (code_ == nullptr) {  // the options that mean nothing for cards
      options.COL1 = col1;
      options.DOUNPACK = unpacked;
      options.KEEP = keep;
    }
    ProgramSource file(size_, 0, original_, text_code());
    ToWorker to_worker;
    iolayer::Writer out(to_worker);
    const listing::Result r = listing::run(options, file.source(), out);
    const bool damaged_columns =
        file.layout() != nullptr &&
        (file.layout()->damage().parity.columns != 0 || file.layout()->damage().mark.columns != 0);
    using Outcome = listing::Result::Outcome;
    switch (r.outcome) {
      case Outcome::kEndMark:
        return common_options::exit_status(false, r.cut_images != 0 || r.start_failures != 0 ||
                                                      r.kept != 0 || r.no_character != 0 ||
                                                      damaged_columns);
      case Outcome::kDamagedRecord:
        return common_options::exit_status(false, true);
      default:
        return common_options::exit_status(true, false);
    }
  }

  int export_audit() const {
    audit_run::Options options;
    options.HOLLERITH = code_;
    ProgramSource file(size_, 0, original_, text_code());
    ToWorker to_worker;
    iolayer::Writer out(to_worker);
    const audit_run::Result r = audit_run::run(options, file.source(), out, file.layout());
    using Outcome = audit_run::Result::Outcome;
    switch (r.outcome) {
      case Outcome::kSound:
        return common_options::exit_status(false, false);
      case Outcome::kDamaged:
      case Outcome::kShortTail:
        return common_options::exit_status(false, true);
      default:
        return common_options::exit_status(true, false);
    }
  }

  // ---- comparing with another deck (File 1), as deckdiff compares them

  // The decks compared: deckdiff's exit status; the changes in blocks(),
  // and with status 2 the trouble in text().
  int compare(std::int64_t other_size, const char* name, const char* other_name) {
    blocks_.clear();
    ChangeBlocks changes(&blocks_);
    comparison::Options options;
    options.names[0] = name;
    options.names[1] = other_name;
    options.context = 0;
    options.changes = &changes;
    Discard discard;
    iolayer::Writer out(discard);
    return compared(options, other_size, out);
  }
  const std::vector<std::int32_t>& blocks() const { return blocks_; }

  // deckdiff's standard output for the two decks, with --hollerith=code
  // (nullptr: without), handed to the worker: its exit status.
  // `other`: the file the other deck was converted from, if it was.
  int export_compare(std::int64_t other_size, const Original& other,
                     const card_code::CardCode* code, const char* name, const char* other_name) {
    comparison::Options options;
    options.names[0] = name;
    options.names[1] = other_name;
    options.hollerith = code;
    ToWorker to_worker;
    iolayer::Writer out(to_worker);
    return compared(options, other_size, out, &other);
  }

  // The deck was converted from a file of another layout (File 2): the
  // saves read that file in its layout.
  void read_as(const Original& original) { original_ = original; }

  const std::string& text() const { return text_; }
  const std::vector<LineRow>& line_rows() const { return rows_lines_; }
  const RecordRow& record_row() const { return record_; }

 private:
  // auditor::Report: a damaged record, kept for the filter and the overview.
  bool record(const unsigned char* /*record*/, std::int32_t n,
              const auditor::Findings& findings) override {
    damaged_.push_back({n, static_cast<std::int32_t>(findings.failed) |
                               (findings.no_character != 0 ? kNoCharacterFailed : 0)});
    if ((findings.failed & deck_format::kMarkerFailed) != 0) ++marker_failures_;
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
      text_.resize(at + card_code::kMaxCardBytes + 2);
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
    const auditor::Findings findings = auditor::check_card(bytes, *code_);
    iolayer::Writer& writer = writer_;
    writer.reset();
    writer.capture(&text_);
    auditor::write_card_messages(bytes, n, *code_, writer);
    writer.flush();
    record_.message_bytes = static_cast<std::int32_t>(text_.size());
    auditor::write_dump(writer, bytes, n, true, code_);
    rf::Columns cols;
    rf::getcols(bytes, cols);
    writer.flush();
    writer.capture(nullptr);
    record_.cols = cols;
    record_.failed = findings.no_character != 0 ? kNoCharacterFailed : 0;
    record_.expected = 0;
    record_.found = 0;
    card_chars_.clear();
    for (int k = 1; k <= card_code::kColumns; ++k) {
      card_chars_.append(code_->decode(card_code::column(bytes, k)).text());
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

  // The piece's records, as a record source of pieces serves them.
  static iolayer::Supplied records_of(const Piece& piece, bool at_end) {
    return {piece.bytes.data(), piece.first, piece.whole(), at_end,
            at_end ? static_cast<int>(piece.used % rf::kRecordBytes) : 0};
  }

  // The piece's records as the deck's for the next open of the stream.
  void supply(const Piece& piece, bool at_end) { pieces_.supply(records_of(piece, at_end)); }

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

  // Opens the stream at index entry k, its findings reported as the caller
  // set report_. The findings of the start record count only at the
  // listing's own start; elsewhere they were said before.
  readcb_m::Stop open_at(std::size_t k) {
    reader_.KEEP = keep_;
    const Entry& e = index_[k];
    report_.hush(k != 0);
    const readcb_m::Stop stop = images_.openimages("deck", nullptr, e.record, e.code);
    report_.hush(false);
    return stop;
  }

  void close_stream() {
    report_.silent();
    std::int32_t status = 0;
    static_cast<void>(images_.closeimages(&status));  // a close with a status cannot stop
  }

  // The listing pass over the records in hand, up to the last image that
  // surely lies in them: one that begins before record `last` takes no
  // more than kImageRecords records.
  void index_listing(std::int64_t last) {
    report_.count(&lines_);
    readcb_m::Stop stop = open_at(index_.size() - 1);
    while (!stop) {
      const getimage_m::Lines got = images_.getlines(decoded_.data(), decoded_.size());
      lines_ += got.images;
      if (got.end_mark) {
        list_done_ = true;
        break;
      }
      if (got.images == 0) {
        if (images_.next_code().record + std::int64_t{kImageRecords} > last) break;
        std::int32_t flag = 0;
        stop = images_.getimage(image_.data(), flag);
        if (stop) break;
        if (flag == 0) {
          list_done_ = true;
          break;
        }
        ++lines_;
      }
      if (lines_ - index_.back().line >= kSegmentLines) note_place();
    }
    if (stop) {
      note_stop(stop);
    } else if (!list_done_ && lines_ > index_.back().line) {
      note_place();
    }
    last_record_ = reader_.last_record();
    close_stream();
  }

  void note_place() {
    const getimage_m::Position p = images_.next_code();
    index_.push_back({lines_, p.record, p.code});
  }

  void note_stop(const readcb_m::Stop& stop) {
    list_done_ = true;
    // The viewer numbers at most INT32_MAX records (the index is 32-bit).
    end_record_ = static_cast<std::int32_t>(std::min<std::int64_t>(stop.record, INT32_MAX));
    end_code_ = stop.code;
    switch (stop.kind) {
      case readcb_m::Stop::Kind::kDamagedRecord:
        end_ = kDamaged;
        break;
      case readcb_m::Stop::Kind::kOpenFailed:
        end_ = kNoOpen;
        break;
      default:
        end_ = kUnreadable;
    }
  }

  std::int64_t size_;     // the deck's bytes
  std::int64_t records_;  // its whole records

  // The decks compared, as the page shows them (the converted decks); with
  // `other`, as the programs read them (each file in its layout).
  int compared(const comparison::Options& options, std::int64_t other_size, iolayer::Writer& out,
               const Original* other = nullptr) {
    const card_code::CardCode& code =
        options.hollerith != nullptr ? *options.hollerith : card_code::default_code();
    const Original plain;
    ProgramSource first(size_, 0, other != nullptr ? original_ : plain, code);
    ProgramSource second(other_size, 1, other != nullptr ? *other : plain, code);
    comparison::Comparison decks(options, first.source(), second.source(), out);
    const comparison::Result r = decks.run();
    using Outcome = comparison::Result::Outcome;
    switch (r.outcome) {
      case Outcome::kSame:
        return common_options::exit_status(false, false);
      case Outcome::kDifferent:
        return common_options::exit_status(false, true);
      case Outcome::kDeckFault: {
        const layout_source::LayoutSource* layout = (r.deck == 0 ? first : second).layout();
        text_ = layout != nullptr && layout->fault()
                    ? iolayer::visible(options.names[r.deck]) + ": " +
                          layout_source::fault_text(*layout)
                    : comparison::fault_text(options.names[r.deck], r.fault);
        break;
      }
      case Outcome::kSpillFailed:
        text_ = "temporary file: " + iolayer::reason(r.code);
        break;
      case Outcome::kWriteFailed:
        text_ = "write error: " + iolayer::reason(r.code);
        break;
    }
    return common_options::exit_status(true, false);
  }

  // A text file's code: the cards' own, else the one the programs take.
  const card_code::CardCode& text_code() const {
    return code_ != nullptr ? *code_ : card_code::default_code();
  }

  Original original_;                 // the file the deck was converted from, if it was
  std::vector<std::int32_t> blocks_;  // the last comparison's changes
  const card_code::CardCode* code_;   // Hollerith cards in this code; nullptr: a deck
  std::int64_t column_binary_ = 0;    // Hollerith cards: records with the marker bits set
  std::int32_t card_start_ = 1;       // Hollerith cards: the listing's first record
  std::string card_chars_;

  Piece read_;    // the one read: the piece in hand, after what was carried
  Piece window_;  // a window's own slice

  auditor::Auditor auditor_;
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

  iolayer::Writer writer_{-1};  // a record's text, into text_

  // The deck's reading core: the records in hand, a reader reporting rows,
  // the image stream.
  iolayer::RecordPieces pieces_;
  RowReport report_;
  readcb_m::Reader reader_{pieces_, report_};
  getimage_m::ImageStream images_{reader_};

  std::string text_;
  std::vector<LineRow> rows_lines_;
  std::vector<DamagedRow> rows_damaged_;
  RecordRow record_{};
  AuditState audit_state_{};
  ListState list_state_{};
};

// Values that web/protocol.js also states, in its order: the page checks
// them against its own at start.
constexpr std::array<std::int32_t, 26> kProtocol = {
    static_cast<std::int32_t>(deck_format::kMarkerFailed),
    static_cast<std::int32_t>(deck_format::kChecksumFailed),
    static_cast<std::int32_t>(deck_format::kSequenceFailed),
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
    kKindDeck,
    kKindCards,
    kKindEmpty,
    kKindText,
    kKindShort,
    deck_format::kRecordBytes,
    deck_format::kColumns,
    deck_format::kLowBits,
    sizeof(Converted) / 4,
    static_cast<std::int32_t>(card_layout::kLayouts.size()),
};

}  // namespace

extern "C" {

// What the file of `size` bytes whose first `n` bytes are at `head` is: a
// FileKind.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_kind(const unsigned char* head, std::int32_t n, double size) {
  return kind_of(head, n, static_cast<std::int64_t>(size));
}

EMSCRIPTEN_KEEPALIVE const std::int32_t* dv_protocol() {
  return kProtocol.data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_protocol_length() {
  return static_cast<std::int32_t>(kProtocol.size());
}

// A viewer for a deck of `size` bytes (a double: sizes past 4 GiB), its
// audit and its listing from record
// 1 waiting for the read; with a card code's name in `code` ("029", "026f",
// "026c"), read as Hollerith cards in that code, with "" as a deck. Returns
// nullptr for a code there is no such. dv_close() ends it.
EMSCRIPTEN_KEEPALIVE Viewer* dv_open(double size, const char* code) {
  const card_code::CardCode* card_code = nullptr;
  if (*code != '\0') {
    card_code = card_code::find(code);
    if (card_code == nullptr) return nullptr;
  }
  return new Viewer(size, card_code);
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

// deckprint's and deckaudit's standard output for this deck, handed to the
// worker in pieces (dv_write_bytes). Each returns the program's exit status
// for it.
EMSCRIPTEN_KEEPALIVE int dv_export_listing(Viewer* v, std::int32_t rec1, std::int32_t col1,
                                           int unpacked, int keep) {
  return v->export_listing(rec1, col1, unpacked != 0, keep != 0);
}
EMSCRIPTEN_KEEPALIVE int dv_export_audit(Viewer* v) {
  return v->export_audit();
}

// The open deck compared with File 1 of `size` bytes: deckdiff's exit
// status; dv_compare_blocks gives the changes (and *at where they are),
// dv_text the trouble of status 2.
EMSCRIPTEN_KEEPALIVE int dv_compare(Viewer* v, double size, const char* name,
                                    const char* other_name) {
  return v->compare(static_cast<std::int64_t>(size), name, other_name);
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_compare_blocks(Viewer* v, const std::int32_t** at) {
  *at = v->blocks().data();
  return static_cast<std::int32_t>(v->blocks().size() / 4);
}
// deckdiff's standard output for the two decks, with --hollerith=code
// unless code is empty, handed to the worker in pieces: its exit status.
// The other deck converted from a file (File 3) of `original_size` bytes in
// layout `layout` (an index of the layouts; 0, bin: not converted).
EMSCRIPTEN_KEEPALIVE int dv_export_compare(Viewer* v, double size, std::int32_t layout,
                                           double original_size, const char* code, const char* name,
                                           const char* other_name) {
  const card_code::CardCode* card_code = nullptr;
  if (*code != '\0') {
    card_code = card_code::find(code);
    if (card_code == nullptr) return common_options::exit_status(true, false);
  }
  const std::optional<Original> other = original(layout, original_size);
  if (!other) return common_options::exit_status(true, false);
  return v->export_compare(static_cast<std::int64_t>(size), *other, card_code, name, other_name);
}

// Card files of other layouts. The layouts that the first `n` bytes of a
// file of `size` bytes fit, a bit for each layout in the order bin, cbn,
// ebcdic, text (a text file read in card code `code`); -1 for a code there
// is no such.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_identify(const unsigned char* head, std::int32_t n,
                                              double size, const char* code) {
  const card_code::CardCode* card_code = card_code::find(code);
  if (card_code == nullptr) return -1;
  return identify_head(head, n, static_cast<std::int64_t>(size), *card_code);
}

// File 2 (`size` bytes, a text file read in `code`) identified from its
// start, as deckconvert --identify identifies it, until no layout can fit
// it, its end, or `most` bytes. Returns 0 for no card file, with what
// deckconvert --identify says of it at `out` (`room` bytes with the NUL);
// 1 for a card file, whole or damaged, or one that may yet be past `most`;
// -1 for a code there is no such.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_no_card_file(double size, const char* code, double most,
                                                  char* out, std::int32_t room) {
  const card_code::CardCode* card_code = card_code::find(code);
  if (card_code == nullptr || room < 1) return -1;
  identify::Identifier identifier(*card_code, identify::Counting::kNone);
  std::vector<unsigned char> piece(std::size_t{1} << 16);
  double at = 0;
  while (at < size && !identifier.no_layout_can_fit()) {
    if (at >= most) return 1;
    const auto want = static_cast<std::int32_t>(std::min<double>(piece.size(), size - at));
    const std::int32_t got = dv_read_bytes(2, at, piece.data(), want);
    if (got <= 0) return 1;
    identifier.feed(piece.data(), static_cast<std::size_t>(got));
    at += got;
  }
  const identify::Identity identity = identifier.finish();
  if (identity.card_file) return 1;
  const std::string text = identify::describe(identity);
  const auto length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(room - 1));
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return 0;
}

// File 2 (`size` bytes, in layout `layout`, a text file in `code`)
// converted to records, handed to the worker in pieces: what came of it in
// *out; with status 1 the card's trouble at `why` (`room` bytes).
EMSCRIPTEN_KEEPALIVE void dv_convert(double size, std::int32_t layout, const char* code,
                                     Converted* out, char* why, std::int32_t room) {
  const card_code::CardCode* card_code = card_code::find(code);
  if (card_code == nullptr || layout < 0 || layout >= 4 || room < 1) {
    *out = {};
    out->status = 2;
    return;
  }
  convert_file(size, 2, card_layout::kLayouts[static_cast<std::size_t>(layout)], *card_code, out,
               why, room);
}

// The open deck was converted from File 2 of `original_size` bytes in
// `layout`: the saves read that file in its layout. Returns 0, or -1 for a
// layout there is no such.
EMSCRIPTEN_KEEPALIVE int dv_read_as(Viewer* v, std::int32_t layout, double original_size) {
  const std::optional<Original> o = original(layout, original_size);
  if (!o) return -1;
  v->read_as(*o);
  return 0;
}

}  // extern "C"

/*
 * Reads a deck in pieces, audits its records, indexes its listing and shows parts of it on
 * request. A read runs read_from, feed_room, then feed, which decodes card layouts into bin
 * records before take_records audits them and walks them for the listing, in that order because
 * the walk needs the damage found. The index holds only scattered places, so a request names the
 * records it needs, has them loaded through window_slice, window_room and window_filled, and
 * decodes from the nearest place. Exports and comparisons read the files again through sources of
 * their own. Results stay in members that later calls overwrite.
 */
#include "viewer.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <optional>
#include <string_view>

#include "cardfile/convert.hpp"
#include "cli/common_options.hpp"
#include "format/deck_format.hpp"
#include "iolayer/chosen_records.hpp"
#include "iolayer/iolayer.hpp"
#include "read/audit_run.hpp"
#include "read/listing.hpp"
#include "record/recordformat.hpp"

namespace deckview {

namespace rf = recordformat;

namespace {

// Milliseconds on a steady clock, for the read's time split.
double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The size comes as a double, which holds whole numbers exactly up to 2^53, and becomes 64-bit
// here. Record numbers are 32-bit, so the count is held to INT32_MAX. With a null code the listing
// is made of decoded images; with a code each card is one line. Both codes are kept by address and
// must outlive the viewer.
Viewer::Viewer(Host& host, double size, const card_code::CardCode* code, card_layout::Layout layout,
               const card_code::CardCode& layout_code)
    : host_(host),
      size_(static_cast<std::int64_t>(size)),
      records_(std::min<std::int64_t>(size_ / rf::kRecordBytes, INT32_MAX)),
      code_(code),
      layout_(layout),
      layout_code_(&layout_code),
      positions_(layout, size_),
      reading_(layout, layout_code),
      auditor_(*this, true, false, code) {
  if (layout_ != card_layout::Layout::kBin) {
    // The cards of a fixed layout are known from the size until the read
    // finds fewer (cbn's end mark, a card that is none); text's as they come.
    const int bytes = card_layout::card_bytes(layout_);
    records_ = bytes != 0 ? std::min<std::int64_t>(size_ / bytes, INT32_MAX) : 0;
  }
}

// Starts a read and returns the byte offset the caller must read from. In a card file this may lie
// before the record asked for, since decoding begins at a noted boundary; read_.first then holds
// the true first record. Whatever read_ still held is dropped.
std::int64_t Viewer::read_from(std::int32_t record) {
  read_.used = 0;
  if (layout_ == card_layout::Layout::kBin) {
    read_.first = std::max(record, 1);
    return (read_.first - 1) * rf::kRecordBytes;
  }
  // A card file is read from the card boundary at or before the record.
  const card_positions::Slice start = positions_.start_for(record);
  read_.first = start.first;
  raw_offset_ = start.offset;
  reading_.start(start.first - 1, start.offset, &positions_);
  return start.offset;
}

// The caller fills this room and then calls feed with the number of bytes written. Bin bytes join
// the records read_ still keeps; those of other layouts go to raw_ and reach read_ only once
// decoded.
unsigned char* Viewer::feed_room(std::int32_t bytes) {
  if (layout_ != card_layout::Layout::kBin) {
    raw_.resize(static_cast<std::size_t>(bytes));
    return raw_.data();
  }
  return read_.room(static_cast<std::size_t>(bytes));
}

// Returns true once neither the audit nor the listing needs more, so a read begun again for a new
// listing can stop before the file's end.
bool Viewer::feed(std::int32_t bytes) {
  if (layout_ != card_layout::Layout::kBin) return feed_cards(static_cast<std::size_t>(bytes));
  read_.used += static_cast<std::size_t>(bytes);
  return take_records(end_of(read_));
}

bool Viewer::feed_cards(std::size_t bytes) {
  // The reading has to know that no bytes follow, because only then can it finish a last card that
  // nothing terminates.
  const bool file_end = raw_offset_ + static_cast<std::int64_t>(bytes) >= size_;
  std::size_t at = 0;
  bool done = false;
  for (;;) {
    // A batch of at most kEvery records: the reading stops at each
    // boundary the index notes.
    constexpr std::int64_t kMost = card_positions::CardPositions::kEvery;
    // Asked for again on each pass, since take_records lets go of records in read_ and a pointer
    // from the pass before may no longer fit.
    unsigned char* out = read_.room(static_cast<std::size_t>(kMost) * rf::kRecordBytes);
    damage_.resize(static_cast<std::size_t>(kMost));
    std::int64_t made = 0;
    at += reading_.read(raw_.data() + at, bytes - at, file_end, out, kMost, &made, damage_.data());
    read_.used += static_cast<std::size_t>(made) * rf::kRecordBytes;
    const bool ended = reading_.done();
    if (ended) {
      cards_done_ = true;
      fault_ = reading_.fault();
    }
    if (ended || card_layout::is_lines(layout_)) {
      // This must come before take_records, which ignores records beyond records_. While a text
      // file is being read the count only grows, so reading again from an earlier card does not
      // shrink it. At the end the exact number replaces the estimate: a size good for 100 cards
      // with an end after 97 leaves 97.
      records_ = std::min<std::int64_t>(
          ended ? reading_.cards() : std::max(records_, reading_.cards()), INT32_MAX);
      if (code_ != nullptr) cards_grown();
    }
    done = take_records(ended);
    // All taken: at the file's end the reading makes its last card first.
    if (ended || (at == bytes && !file_end)) break;
  }
  raw_offset_ += static_cast<std::int64_t>(bytes);
  return done;
}

// Gives new records to the audit and then to the listing index. The order matters: index_listing
// stops at audit_next_ - 1 and looks up damaged_, so a record walked before its audit would pass
// as undamaged.
bool Viewer::take_records(bool at_end) {
  const std::int64_t last = std::min<std::int64_t>(read_.last(), records_);
  const double t0 = now_ms();
  // A piece that does not hold the next unaudited record is left alone. Reading again from
  // elsewhere for a new listing therefore neither audits a record twice nor skips one.
  if (!audit_done_ && audit_next_ >= read_.first && audit_next_ <= last) {
    if (code_ != nullptr) count_column_binary(audit_next_, last);
    auditor_.block(read_.at(audit_next_), static_cast<std::int32_t>(audit_next_),
                   last - audit_next_ + 1);
    audit_next_ = last + 1;
  }
  if (!audit_done_ && at_end && audit_next_ > records_) finish_audit();
  const double t1 = now_ms();
  if (!list_done_ && code_ == nullptr) {
    const Entry& resume = index_.back();
    // The walk resumes at the last index entry, so it waits until that record is in hand. At the
    // end it runs in any case, since it may have to note that the listing stops past the last
    // record.
    if (at_end || (resume.record >= read_.first && resume.record <= last)) {
      supply(read_, at_end);
      index_listing(at_end ? INT32_MAX : last, at_end);
    }
  }
  // Everything before the last index entry can go, as the next walk starts there. Once no walk is
  // due, all whole records go, and only the bytes of an unfinished one stay for the next piece.
  read_.keep_from(list_done_ || code_ != nullptr ? read_.last() + 1 : index_.back().record);
  const double t2 = now_ms();
  times_[0] += t1 - t0;
  times_[1] += t2 - t1;
  return audit_done_ && list_done_;
}

// The third number depends on the code: with one it counts the records whose marker is right,
// without one the audited records less those that failed the marker check. Ten audited with two
// such failures give 8.
const AuditState& Viewer::audit_state() {
  audit_state_ = {static_cast<std::int32_t>(audit_next_ - 1),
                  static_cast<std::int32_t>(damaged_.size()),
                  static_cast<std::int32_t>(code_ != nullptr ? column_binary_
                                                             : audit_next_ - 1 - marker_failures_),
                  tail_bytes_,
                  audit_error_,
                  audit_done_ ? 1 : 0};
  return audit_state_;
}

// Copies rows by their 0-based place in damaged_, not by record number. A negative first starts at
// 0, and a range past the end gives fewer rows or none. The result is overwritten by the next
// call.
const std::vector<DamagedRow>& Viewer::damaged(std::int32_t first, std::int32_t count) {
  rows_damaged_.clear();
  const auto size = static_cast<std::int32_t>(damaged_.size());
  for (std::int32_t k = std::max(first, 0); k < size && count > 0; ++k, --count) {
    rows_damaged_.push_back(damaged_[static_cast<std::size_t>(k)]);
  }
  return rows_damaged_;
}

void Viewer::list_begin(std::int32_t rec1, std::int32_t col1, bool keep) {
  keep_ = keep;
  index_.clear();
  index_.push_back({0, std::max(rec1, 1), std::clamp(col1, 1, rf::kCodes + 1)});
  lines_ = 0;
  walking_ = false;
  pending_ = {};
  list_done_ = false;
  // Preset because a walk that ends normally sets only list_done_ and last_record_; the other
  // endings overwrite it.
  end_ = kEndMark;
  end_record_ = 0;
  end_code_ = 0;
  last_record_ = 0;
  if (code_ != nullptr) cards_begin(rec1);
}

const ListState& Viewer::list_state() {
  const auto bytes = static_cast<std::int64_t>(index_.capacity() * sizeof(Entry));
  // The 64-bit line count goes out as low and high halves: 2^32 + 5 becomes 5 and 1. The low half
  // has to be taken as unsigned, since it turns negative once its top bit is set.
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

Span Viewer::need_lines(std::int64_t first, std::int64_t count) {
  if (first < 0 || count <= 0 || first >= lines_) return {1, 0};
  if (code_ != nullptr) return span(card_start_ + first, card_start_ + first + count - 1);
  const std::size_t k = entry_before(first);
  const auto after =
      std::lower_bound(index_.begin() + static_cast<std::ptrdiff_t>(k), index_.end(), first + count,
                       [](const Entry& e, std::int64_t line) { return e.line < line; });
  const std::int64_t last = after == index_.end() ? last_record_ + 1 : after->record + 1;
  return span(index_[k].record, last);
}

// Record n - 1 is included because show_record takes the expected sequence number from it. For n =
// 1, span() clips the start to 1.
Span Viewer::need_record(std::int32_t n) {
  return span(n - 1, n);
}

Span Viewer::need_line_of_record(std::int32_t n) {
  if (code_ != nullptr) return {1, 0};  // no record needed: line n - start
  const auto at = entry_reaching(n);
  // With the first entry already starting after record n, no image in this listing can reach it.
  // Testing for an empty index first keeps `at` from being dereferenced there.
  if (index_.empty() || (at == index_.begin() && first_record_after({at->record, at->code}) > n)) {
    return {1, 0};
  }
  // An image reaching record n may begin before the entry found, so the span starts one entry
  // earlier. It runs kImageRecords past the entry found, or to the end of the walked part when
  // there is none.
  const std::int32_t from = (at == index_.begin() ? at : at - 1)->record;
  const std::int64_t to =
      at == index_.end() ? last_record_ + 1 : std::int64_t{at->record} + kImageRecords;
  return span(from, to);
}

card_positions::Slice Viewer::window_slice(std::int32_t first, std::int32_t last) const {
  if (layout_ != card_layout::Layout::kBin) return positions_.slice(first, last);
  const std::int64_t whole = size_ / rf::kRecordBytes;
  const std::int64_t start = (std::int64_t{first} - 1) * rf::kRecordBytes;
  // The odd bytes after the last whole record belong to the slice, or end_of(window_) would not
  // see the file's end. For 10 records and 7 bytes, asking for 9 to 10 gives two records plus 7
  // bytes. A start past the end gives length 0.
  const std::int64_t end = last >= whole ? size_ : std::int64_t{last} * rf::kRecordBytes;
  return {start, std::max<std::int64_t>(0, end - start), first};
}

// first_record must be the `first` of the slice being loaded, since the decoded records are
// numbered from it. The window counts as empty until window_filled has run.
unsigned char* Viewer::window_room(std::int32_t first_record, std::int32_t bytes) {
  window_.used = 0;
  window_.first = first_record;
  if (layout_ != card_layout::Layout::kBin) {
    window_raw_.resize(static_cast<std::size_t>(bytes));
    return window_raw_.data();
  }
  return window_.room(static_cast<std::size_t>(bytes));
}

void Viewer::window_filled(std::int32_t bytes) {
  if (layout_ == card_layout::Layout::kBin) {
    window_.used = static_cast<std::size_t>(bytes);
    return;
  }
  // The slice decoded on its own from the card boundary it begins at, as
  // far as the cards the read has found (a text card takes a byte at
  // least).
  const card_positions::Slice start = positions_.start_for(window_.first);
  const int card_bytes = std::max(card_layout::card_bytes(layout_), 1);
  // A ceiling for the buffer, not the number expected. The added card covers what the division
  // drops: if a card took 160 bytes, 330 bytes would allow 3. A result of 0 or less leaves the
  // window empty.
  const std::int64_t most =
      std::min<std::int64_t>(records_ - window_.first + 1, bytes / card_bytes + 1);
  if (most <= 0) return;
  window_.used = static_cast<std::size_t>(
                     decode_slice(window_raw_.data(), static_cast<std::size_t>(bytes), start, most,
                                  window_.room(static_cast<std::size_t>(most) * rf::kRecordBytes),
                                  layout_, *layout_code_, size_)) *
                 rf::kRecordBytes;
}

// Decodes with a reading of its own, so neither the noted boundaries nor the damage totals of the
// main read change. `out` must hold `most` records, `size` is that of the file the bytes come
// from, and the returned number may be smaller than `most`.
std::int64_t Viewer::decode_slice(const unsigned char* bytes, std::size_t n,
                                  const card_positions::Slice& start, std::int64_t most,
                                  unsigned char* out, card_layout::Layout layout,
                                  const card_code::CardCode& code, std::int64_t size) {
  card_reading::CardReading reading(layout, code);
  reading.start(start.first - 1, start.offset, nullptr);
  slice_damage_.resize(static_cast<std::size_t>(most));
  std::int64_t made = 0;
  const bool file_end = start.offset + static_cast<std::int64_t>(n) >= size;
  reading.read(bytes, n, file_end, out, most, &made, slice_damage_.data());
  return made;
}

// Expects the window to hold the records need_lines named. Returns the number of rows made, which
// is 0 for a range outside the listing and less than asked for if decoding stops early. Texts go
// to text_, one row each to rows_lines_.
std::int32_t Viewer::lines(std::int64_t first, std::int32_t count, bool unpacked) {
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
    // `line` is tested again because report_ holds its address and can advance it for findings
    // that come up while the image is read.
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

// Returns -1 when no line shows record n. Needs the window that need_line_of_record named, and
// overwrites text_ and rows_lines_ on the way, as it works through lines().
std::int64_t Viewer::line_of_record(std::int32_t n) {
  if (code_ != nullptr) return n >= card_start_ && n - card_start_ < lines_ ? n - card_start_ : -1;
  const auto at = entry_reaching(n);
  if (index_.empty() || (at == index_.begin() && first_record_after({at->record, at->code}) > n)) {
    return -1;
  }
  std::int64_t from = (at == index_.begin() ? at : at - 1)->line;
  // Decoded a window at a time until an image reaches record n.
  for (;;) {
    const std::int32_t got = lines(from, static_cast<std::int32_t>(kSegmentLines), false);
    if (got == 0) return -1;
    for (std::int32_t j = 0; j < got; ++j) {
      const LineRow& row = rows_lines_[static_cast<std::size_t>(j)];
      // Images come in record order, so the first one ending at or after n decides. If it begins
      // after n, the record lies between two images and belongs to no line.
      if (row.kind == kImageLine && row.to >= n) return row.from <= n ? from + j : -1;
    }
    from += got;
  }
}

// Returns 0, or the code of the read that failed. On success text_ holds the messages followed by
// the dump, and record_.message_bytes tells where the first part ends.
int Viewer::show_record(std::int32_t n) {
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
  // The writer buffers, so text_.size() is the length of the messages only after this flush.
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
  // Cleared so that characters from a card shown earlier are not taken for this record's.
  card_chars_.clear();
  return 0;
}

const std::string& Viewer::card_chars() const {
  return card_chars_;
}

int Viewer::export_listing(std::int32_t rec1, std::int32_t col1, bool unpacked, bool keep) const {
  listing::Options options;
  options.REC1 = rec1;
  options.HOLLERITH = code_;
  if (code_ == nullptr) {  // the options that mean nothing for cards
    options.COL1 = col1;
    options.DOUNPACK = unpacked;
    options.KEEP = keep;
  }
  ProgramSource file(host_, size_, kDeckFile, layout_, text_code());
  ToHost to_host(host_);
  iolayer::Writer out(to_host);
  const listing::Result r = listing::run(options, file.source(), out);
  // Column damage is met by the layout source while it decodes and is not part of the listing's
  // result, so it is read after the run and added to the exit status.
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

int Viewer::export_audit() const {
  audit_run::Options options;
  options.HOLLERITH = code_;
  ProgramSource file(host_, size_, kDeckFile, layout_, text_code());
  ToHost to_host(host_);
  iolayer::Writer out(to_host);
  // The audit gets the layout source as well, which is null for bin, so that it can take account
  // of what decoding met.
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

// Converts all cards or a chosen set and returns an exit status; text_ is empty on success and
// otherwise gives the reason. All cards are decoded straight from the file's own layout. Chosen
// ones are picked from records already decoded, which is why the second layout source is told they
// are bin.
int Viewer::export_cards(card_layout::Layout to, std::int32_t which, const char* name) {
  const card_code::CardCode& code = text_code();
  ToHost to_host(host_);
  iolayer::Writer out(to_host);
  convert::Outcome o;
  if (which == kAllCards) {
    FileRecords file(host_, size_, kDeckFile);
    layout_source::LayoutSource in(file.source(), layout_, code);
    o = convert::run(in, name, to, code, &out);
  } else {
    ProgramSource deck(host_, size_, kDeckFile, layout_, code);
    const std::vector<std::int64_t> numbers = chosen_cards(which);
    iolayer::ChosenRecords chosen(deck.source(), numbers);
    layout_source::LayoutSource in(chosen, card_layout::Layout::kBin, code);
    o = convert::run(in, name, to, code, &out);
  }
  text_.clear();
  const std::string file = iolayer::shown_name(name);
  switch (o.kind) {
    case convert::Outcome::Kind::kDone:
      return common_options::kExitSuccess;
    case convert::Outcome::Kind::kFault:
      text_ = file + ": card " + std::to_string(o.fault.card) + " column " +
              std::to_string(o.fault.column) + ": " + card_layout::reason(o.fault, code);
      return common_options::kExitFound;
    default:
      text_ = file + ": " + iolayer::reason(o.code);
      return common_options::kExitTrouble;
  }
}

// Relies on earlier work: damaged cards are those the audit has found so far, changed cards those
// of the last compare(). Any other choice gives an empty list.
std::vector<std::int64_t> Viewer::chosen_cards(std::int32_t which) const {
  std::vector<std::int64_t> numbers;
  if (which == kDamagedCards) {
    for (const DamagedRow& d : damaged_) numbers.push_back(d.record);
  } else if (which == kChangedCards) {
    changes_.changed_records(&numbers);
  }
  return numbers;
}

// Keeps the other file's size, layout, boundaries and the address of its code for other_card and
// export_compare, which depend on this call. other_code must therefore live on after it returns.
// The comparison's text is thrown away; what counts is changes_ and the status.
int Viewer::compare(std::int64_t other_size, card_layout::Layout other_layout,
                    const card_code::CardCode& other_code, const char* name,
                    const char* other_name) {
  changes_.clear();
  other_size_ = other_size;
  other_layout_ = other_layout;
  other_code_ = &other_code;
  other_positions_.emplace(other_layout, other_size);
  other_state_ = {};
  comparison::Options options;
  options.names[0] = name;
  options.names[1] = other_name;
  options.context = 0;
  options.changes = &changes_;
  Discard discard;
  iolayer::Writer out(discard);
  return compared(options, other_code, out);
}

// On success *record points into a buffer of this viewer and holds only until the next call.
// Without an earlier compare(), or for k below 1, the answer is kBadRecord.
int Viewer::other_card(std::int64_t k, const unsigned char** record) {
  if (!other_positions_ || k < 1) return iolayer::kBadRecord;
  const card_positions::Slice slice = other_positions_->slice(k, k);
  other_raw_.resize(static_cast<std::size_t>(slice.bytes));
  const auto bytes = static_cast<std::int32_t>(slice.bytes);
  if (host_.read_bytes(kOtherFile, slice.offset, other_raw_.data(), bytes) != bytes) return EIO;
  if (other_layout_ == card_layout::Layout::kBin) {
    if (bytes < rf::kRecordBytes) return iolayer::kPastEnd;
    *record = other_raw_.data();
    return 0;
  }
  // The slice decoded on its own from the card boundary it begins at.
  const std::int64_t want = k - slice.first + 1;
  other_records_.resize(static_cast<std::size_t>(want) * rf::kRecordBytes);
  const std::int64_t made =
      decode_slice(other_raw_.data(), other_raw_.size(), slice, want, other_records_.data(),
                   other_layout_, *other_code_, other_size_);
  if (made < want) return iolayer::kPastEnd;
  *record = other_records_.data() + (want - 1) * rf::kRecordBytes;
  return 0;
}

int Viewer::export_compare(const card_code::CardCode* code, const char* name,
                           const char* other_name) {
  comparison::Options options;
  options.names[0] = name;
  options.names[1] = other_name;
  options.hollerith = code;
  ToHost to_host(host_);
  iolayer::Writer out(to_host);
  // Without a code the other deck is still decoded with the default one, while options.hollerith
  // stays null.
  return compared(options, code != nullptr ? *code : card_code::default_code(), out);
}

const std::string& Viewer::text() const {
  return text_;
}

const std::vector<LineRow>& Viewer::line_rows() const {
  return rows_lines_;
}

const RecordRow& Viewer::record_row() const {
  return record_;
}

// Takes the auditor's findings during block(). Blocks are audited in record order, so damaged_
// stays sorted, which the binary search in index_listing needs.
bool Viewer::record(const unsigned char* /*record*/, std::int32_t n,
                    const auditor::Findings& findings) {
  damaged_.push_back({n, static_cast<std::int32_t>(findings.failed) |
                             (findings.no_character != 0 ? kNoCharacterFailed : 0)});
  if ((findings.failed & deck_format::kMarkerFailed) != 0) ++marker_failures_;
  return true;
}

void Viewer::count_column_binary(std::int64_t first, std::int64_t last) {
  for (std::int64_t n = first; n <= last; ++n) {
    if (rf::marker_ok(read_.at(n))) ++column_binary_;
  }
}

// For cards, line l is record card_start_ + l, so no index is walked and the start alone places
// each line.
void Viewer::cards_begin(std::int32_t rec1) {
  card_start_ = std::max(rec1, 1);
  cards_grown();
}

void Viewer::cards_grown() {
  // 100 records from card 91 on make 10 lines; a start past the last card makes none.
  lines_ = std::max<std::int64_t>(0, records_ - card_start_ + 1);
  last_record_ = static_cast<std::int32_t>(records_);
  // A card file's cards are all known once its read has ended.
  list_done_ = layout_ == card_layout::Layout::kBin || cards_done_;
  if (!list_done_) return;
  const bool cut = layout_ == card_layout::Layout::kBin
                       ? size_ % rf::kRecordBytes != 0
                       : fault_.kind == card_layout::Fault::Kind::kCutShort;
  if (cut || card_start_ > records_) {
    end_ = kUnreadable;
    // The listing breaks off at the first record it cannot show: for 100 cards, record 101 if the
    // file is cut after them, or the start itself if that lies further on.
    end_record_ = static_cast<std::int32_t>(std::max<std::int64_t>(card_start_, records_ + 1));
  }
}

std::int32_t Viewer::card_lines(std::int64_t first, std::int32_t count) {
  const std::int64_t n1 = card_start_ + first;
  // The whole range has to be in the window; otherwise nothing is written and 0 is returned.
  if (n1 < window_.first || n1 + count - 1 > window_.last()) return 0;
  std::int64_t no_character = 0;
  for (std::int64_t n = n1; n < n1 + count; ++n) {
    const std::size_t at = text_.size();
    // Makes room for the longest card and its newline, then trims to what put_card wrote. The
    // place is kept as an index because resizing may move the text.
    text_.resize(at + card_code::kMaxCardBytes + 2);
    char* end = code_->put_card(text_.data() + at, window_.at(n), &no_character);
    *end++ = '\n';
    text_.resize(static_cast<std::size_t>(end - text_.data()));
    rows_lines_.push_back({kImageLine, static_cast<std::int32_t>(n), static_cast<std::int32_t>(n)});
  }
  return count;
}

// The counterpart of show_record for cards. Cards carry no sequence number, so expected and found
// are 0 and the only possible failure is a column without a character.
int Viewer::show_card(std::int32_t n, const unsigned char* bytes) {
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

// Runs once, when the last record has been audited. Past INT32_MAX records the error is given and
// the tail left alone, as the numbering ended before the file did.
void Viewer::finish_audit() {
  audit_done_ = true;
  if (size_ / rf::kRecordBytes > INT32_MAX) {
    audit_error_ = iolayer::kBadRecord;  // record numbers are 32-bit
  } else {
    // A card file's card cut short is told with its cards (card_state()).
    tail_bytes_ = layout_ == card_layout::Layout::kBin
                      ? static_cast<std::int32_t>(size_ % rf::kRecordBytes)
                      : 0;
  }
}

// A bin piece reaches the end only if it includes the odd bytes: for 10 records and 7 bytes, a
// piece from record 9 needs two records and those 7. In a card file the end is known only after
// its read is done.
bool Viewer::end_of(const Piece& piece) const {
  if (layout_ != card_layout::Layout::kBin) return cards_done_ && piece.last() >= records_;
  return (piece.first - 1) * rf::kRecordBytes + static_cast<std::int64_t>(piece.used) >= size_;
}

// Rebuilds the state on each call and sets card_why_ with it, so the text matches the fault just
// reported. Counts are held to INT32_MAX, and without a fault the text is empty.
const Converted& Viewer::card_state() {
  const auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX));
  };
  card_state_ = {};
  card_state_.status = fault_ ? 1 : 0;
  card_state_.cards = clamp(records_);
  card_state_.fault_card = clamp(fault_.card);
  card_state_.fault_column = fault_.column;
  const card_reading::DamageSeen& seen = reading_.damage();
  card_state_.parity_columns = clamp(seen.parity.columns);
  card_state_.parity_record = clamp(seen.parity.first_record);
  card_state_.parity_column = seen.parity.first_column;
  card_state_.mark_columns = clamp(seen.mark.columns);
  card_state_.mark_record = clamp(seen.mark.first_record);
  card_state_.mark_column = seen.mark.first_column;
  card_state_.done = cards_done_ ? 1 : 0;
  card_why_ = fault_ ? "card " + std::to_string(fault_.card) + " column " +
                           std::to_string(fault_.column) + ": " +
                           card_layout::reason(fault_, *layout_code_)
                     : std::string();
  return card_state_;
}

// Hands out a pointer into the piece without copying, so the piece must not change while the
// result is in use. Bytes of an unfinished record count as a tail only at the file's end; before
// that, the rest is still to come.
iolayer::Supplied Viewer::records_of(const Piece& piece, bool at_end) {
  return {piece.bytes.data(), piece.first, piece.whole(), at_end,
          at_end ? static_cast<int>(piece.used % rf::kRecordBytes) : 0};
}

void Viewer::supply(const Piece& piece, bool at_end) {
  pieces_.supply(records_of(piece, at_end));
}

// Clips to the records that exist. A result whose end lies before its start means that none is
// needed.
Span Viewer::span(std::int64_t first, std::int64_t last) const {
  return {static_cast<std::int32_t>(std::max<std::int64_t>(first, 1)),
          static_cast<std::int32_t>(std::min(last, records_))};
}

std::size_t Viewer::entry_before(std::int64_t line) const {
  const auto at = std::upper_bound(index_.begin(), index_.end(), line,
                                   [](std::int64_t l, const Entry& e) { return l < e.line; });
  return static_cast<std::size_t>(at - index_.begin()) - 1;
}

// Finds the first entry whose next code lies in record n or later, or end() if none does. Entries
// are added in reading order, which the search needs.
std::vector<Entry>::const_iterator Viewer::entry_reaching(std::int32_t n) const {
  return std::lower_bound(index_.begin(), index_.end(), n, [](const Entry& e, std::int32_t r) {
    return first_record_after({e.record, e.code}) < r;
  });
}

readcb_m::Stop Viewer::open_at(std::size_t k) {
  reader_.KEEP = keep_;
  const Entry& e = index_[k];
  // Opening reads the entry's record and would report its findings. At the first entry they are
  // lines of the listing; at a later one they were counted before it and would appear twice.
  report_.hush(k != 0);
  const readcb_m::Stop stop = images_.openimages("deck", nullptr, e.record, e.code);
  report_.hush(false);
  return stop;
}

void Viewer::close_stream() {
  // Silenced before the close, so that nothing said while closing adds to the lines.
  report_.silent();
  std::int32_t status = 0;
  static_cast<void>(images_.closeimages(&status));  // a close with a status cannot stop
}

void Viewer::index_listing(std::int64_t last, bool at_end) {
  // The first call really opens the deck, so that findings on the starting record enter lines_ and
  // a failed open ends the listing. After that only the walker runs.
  if (!walking_) {
    report_.count(&lines_);
    const readcb_m::Stop stop = open_at(0);
    last_record_ = reader_.last_record();
    close_stream();
    if (stop) {
      note_stop(stop);
      return;
    }
    walking_ = true;
    counted_ = index_[0].record;
    // Damage up to the starting record was dealt with by the opening, so the walk begins with the
    // first damaged record after it.
    next_damage_ = static_cast<std::size_t>(
        std::upper_bound(damaged_.begin(), damaged_.end(), counted_,
                         [](std::int64_t n, const DamagedRow& d) { return n < d.record; }) -
        damaged_.begin());
  }
  // Whole records that the walk may read: in hand and checked.
  last = std::min({last, read_.last(), audit_next_ - 1});
  const std::int64_t base = index_.back().record;
  // The offset counts codes from 0 at the start of record `base`. An entry's code of kCodes + 1
  // thus becomes kCodes, the first code of the following record.
  std::int64_t at = std::int64_t{index_.back().code} - 1;
  for (;;) {
    const bool damage = next_damage_ < damaged_.size();
    // The walker gets only records up to the next damaged one. With base 10, last 50 and damage at
    // 30 the limit is 29, and record 30 is handled below before the walk goes on through it.
    const std::int64_t limit =
        damage ? std::min<std::int64_t>(last, damaged_[next_damage_].record - 1) : last;
    if (limit < base) break;  // nothing in hand to walk yet
    // At least one image: an entry never stands between a damaged
    // record's findings and the image that reads it.
    const image_walk::Walked w =
        walker_.walk(read_.at(base), limit - base + 1, at,
                     std::max<std::int64_t>(1, kSegmentLines - (lines_ - index_.back().line)));
    lines_ += w.images;
    at = w.at;
    // An image has been completed, so the findings counted ahead of it are settled and need not be
    // taken back.
    if (w.images > 0) pending_ = {};
    if (w.end == image_walk::End::kMost) {
      note_place(base, at);
      continue;
    }
    if (w.end == image_walk::End::kNoImage) {
      list_done_ = true;
      // w.after counts codes from the start of `base`: with base 10, a value of kCodes gives
      // record 10 and kCodes + 1 gives 11.
      last_record_ = static_cast<std::int32_t>(base + (w.after - 1) / rf::kCodes);
      break;
    }
    // The next image needs record limit + 1.
    const std::int64_t need = limit + 1;
    last_record_ = static_cast<std::int32_t>(std::min<std::int64_t>(need, INT32_MAX));
    if (damage && need == damaged_[next_damage_].record) {
      const auto failed = static_cast<unsigned>(damaged_[next_damage_].failed);
      if (!keep_) {
        lines_ += kFindingLines;  // the first failed check ends the listing
        note_damage_stop(need, failed);
        break;
      }
      // Remembers the state before the first finding of an unfinished image, so that all of them
      // can be undone together even if several damaged records follow one another.
      if (pending_.lines == 0) pending_ = {0, counted_, next_damage_};
      // Each failed check is reported on its own, so a record with two bits set adds twice
      // kFindingLines.
      pending_.lines += kFindingLines * std::popcount(failed);
      lines_ += kFindingLines * std::popcount(failed);
      counted_ = need;
      ++next_damage_;
      continue;
    }
    if (need > records_ && at_end) {
      // Past the last whole record: the piece after it, or nothing.
      list_done_ = true;
      end_ = kUnreadable;
      end_record_ = last_record_;
      end_code_ = need == records_ + 1 && layout_ == card_layout::Layout::kBin &&
                          size_ % rf::kRecordBytes != 0
                      ? iolayer::kShortTail
                      : iolayer::kPastEnd;
      break;
    }
    // The image at `at` waits for the next piece: findings counted for it
    // are counted again when it is walked.
    lines_ -= pending_.lines;
    if (pending_.lines != 0) {
      counted_ = pending_.counted;
      next_damage_ = pending_.next_damage;
      pending_ = {};
    }
    // The next call walks from the last entry while lines_ keeps its value. Without an entry here,
    // the images walked since the last one would be counted twice.
    if (lines_ > index_.back().line) note_place(base, at);
    break;
  }
}

void Viewer::note_place(std::int64_t base, std::int64_t at) {
  std::int64_t record = base + at / rf::kCodes;
  std::int32_t code = static_cast<std::int32_t>(at % rf::kCodes) + 1;
  // Opening at an entry hushes the findings of its record. A record not yet counted must therefore
  // not be the one opened, and the place is given as the end of the record before. From base 10,
  // an offset of 2 * kCodes means record 12, code 1, and is stored as record 11, code kCodes + 1.
  if (code == 1 && record > counted_) {
    --record;
    code = rf::kCodes + 1;
  }
  index_.push_back({lines_, static_cast<std::int32_t>(record), code});
}

void Viewer::note_damage_stop(std::int64_t n, unsigned failed) {
  list_done_ = true;
  end_ = kDamaged;
  end_record_ = static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
  // Only one check is named even if several failed, the marker before the checksum: a record
  // failing both gives -1.
  end_code_ = (failed & deck_format::kMarkerFailed) != 0     ? -1
              : (failed & deck_format::kChecksumFailed) != 0 ? -2
                                                             : -3;
}

void Viewer::note_stop(const readcb_m::Stop& stop) {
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

// Runs both kinds of comparison and returns the exit status; text_ is set only when the run itself
// fails. The sources are new, so both files are read again from the start.
int Viewer::compared(const comparison::Options& options, const card_code::CardCode& other_code,
                     iolayer::Writer& out) {
  ProgramSource first(host_, size_, kDeckFile, layout_, text_code());
  // The other deck's card boundaries noted as the comparison reads it.
  ProgramSource second(host_, other_size_, kOtherFile, other_layout_, other_code,
                       other_positions_ ? &*other_positions_ : nullptr);
  comparison::Comparison decks(options, first.source(), second.source(), out);
  const comparison::Result r = decks.run();
  // Read after the run, since damage is gathered while decoding. A bin deck has no layout source,
  // and other_state_ then stays as it was.
  if (const layout_source::LayoutSource* layout = second.layout()) {
    const layout_source::DamageSeen& seen = layout->damage();
    const auto clamp = [](std::int64_t v) {
      return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX));
    };
    other_state_.parity_columns = clamp(seen.parity.columns);
    other_state_.parity_record = clamp(seen.parity.first_record);
    other_state_.parity_column = seen.parity.first_column;
    other_state_.mark_columns = clamp(seen.mark.columns);
    other_state_.mark_record = clamp(seen.mark.first_record);
    other_state_.mark_column = seen.mark.first_column;
  }
  using Outcome = comparison::Result::Outcome;
  switch (r.outcome) {
    case Outcome::kSame:
      return common_options::exit_status(false, false);
    case Outcome::kDifferent:
      return common_options::exit_status(false, true);
    case Outcome::kDeckFault: {
      const layout_source::LayoutSource* layout = (r.deck == 0 ? first : second).layout();
      text_ =
          layout != nullptr && layout->fault()
              ? iolayer::visible(options.names[r.deck]) + ": " + layout_source::fault_text(*layout)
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

const card_code::CardCode& Viewer::text_code() const {
  return code_ != nullptr ? *code_ : card_code::default_code();
}
}  // namespace deckview

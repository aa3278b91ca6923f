/*
 * Groups differing lines into unified-diff hunks and formats them as text. Common lines wait in
 * ring_ until a change opens a hunk, or go straight to the body as trailing context. change()
 * moves the waiting lines into the body, then the removed and added ones, while the two Side
 * structs track line numbers and records. Once the gap grows too wide, or at finish(),
 * close_hunk() writes the range line from those counts and replays the body after it. Calls must
 * come in deck order, ending with finish(), or the last open hunk is never written.
 */
#include "diff/hunks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "cardfile/card_octal.hpp"
#include "format/deck_format.hpp"

namespace hunks {

// ---------------------------------------------------------------- columns

std::string column_text(std::string_view a, std::string_view b) {
  // Both keys must hold a full card, since the loop reads all kColumns columns of each without
  // checking the sizes.
  const auto* ra = reinterpret_cast<const unsigned char*>(a.data());
  const auto* rb = reinterpret_cast<const unsigned char*>(b.data());
  std::vector<std::pair<int, int>> runs;  // first and last column of each run
  int count = 0;
  for (int k = 1; k <= deck_format::kColumns; ++k) {
    if (deck_format::column(ra, k) == deck_format::column(rb, k)) continue;
    ++count;
    // A column right after the last run extends it, so differences in 3, 4, 5 and 9 give the runs
    // 3-5 and 9, and the text "columns 3-5 and 9".
    if (!runs.empty() && runs.back().second == k - 1) {
      runs.back().second = k;
    } else {
      runs.emplace_back(k, k);
    }
  }
  if (runs.empty()) return {};
  std::string text = count == 1 ? "column " : "columns ";
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r > 0) text += r + 1 == runs.size() ? " and " : ", ";
    text += std::to_string(runs[r].first);
    if (runs[r].second != runs[r].first) text += "-" + std::to_string(runs[r].second);
  }
  return text;
}

// ---------------------------------------------------------------- Render

void Render::line(iolayer::Writer& out, std::string_view key, std::string_view before_end) const {
  const auto* record = reinterpret_cast<const unsigned char*>(key.data());
  switch (kind_) {
    case Kind::kOctal: {
      // The card's line of the octal layout, which deckconvert reads back.
      char* p = out.reserve(card_octal::kLineRoom + before_end.size() + 1);
      p = card_octal::put_line(p, record);
      p = std::copy(before_end.begin(), before_end.end(), p);
      *p++ = '\n';
      out.commit(p);
      return;
    }
    // This kind needs a code: code_ defaults to nullptr in the constructor and is dereferenced
    // here.
    case Kind::kHollerith: {
      // put_card counts the columns that are no character; deckprint's
      // listing shows them, and so does this line, the same way.
      std::int64_t no_character = 0;
      char* p = out.reserve(card_code::kMaxCardBytes + 2 + before_end.size());
      p = code_->put_card(p, record, &no_character);
      p = std::copy(before_end.begin(), before_end.end(), p);
      *p++ = '\n';
      out.commit(p);
      return;
    }
    case Kind::kText:
      out.write(key);
      out.line(before_end);
      return;
  }
}

// ---------------------------------------------------------------- Body

int Body::put(const char* p, std::size_t n) {
  // Once anything has spilled, later pieces spill too, even ones that would still fit in memory.
  // Memory therefore holds the front of the body and the spool the rest, which is the order
  // replay() relies on.
  if (spill_.size() == 0 && memory_.size() + n <= kMemoryBody) {
    memory_.append(p, n);
    return 0;
  }
  return spill_.append(p, n);
}

int Body::replay(iolayer::Writer& out) {
  out.write(memory_);
  memory_.clear();
  if (const int rc = spill_.copy_to(out); rc != 0) return rc;
  return spill_.clear();
}

// ---------------------------------------------------------------- HunkWriter

HunkWriter::HunkWriter(iolayer::Writer& out, const Render& render, std::int64_t context,
                       bool records, std::string header, std::uint64_t spill_limit)
    : out_(out),
      render_(render),
      context_(context),
      records_(records),
      header_(std::move(header)),
      body_(spill_limit),
      body_out_(body_) {}

void HunkWriter::put(char mark, std::string_view key) {
  if (!color_ || mark == ' ') {
    body_out_.put(mark);
    render_.line(body_out_, key);
    return;
  }
  body_out_.write(mark == '-' ? kRed : kGreen);
  body_out_.put(mark);
  // The reset goes in as before_end, so it lands ahead of the newline that render_ writes.
  render_.line(body_out_, key, kReset);
}

// Counts a line into the hunk on one side. Record 0 means "not set yet", so the first line's
// record sticks.
void HunkWriter::to_body(Side& side, std::int64_t record) {
  ++side.count;
  if (side.first_record == 0) side.first_record = record;
}

void HunkWriter::common(std::string_view key, std::int64_t record_a, std::int64_t record_b) {
  ++a_.line;
  ++b_.line;
  a_.last_record = record_a;
  b_.last_record = record_b;
  if (open_ && gap_ < context_) {
    // Trailing context of the last change.
    to_body(a_, record_a);
    to_body(b_, record_b);
    put(' ', key);
    ++gap_;
    return;
  }
  ring_.push(key.data(), static_cast<std::uint32_t>(key.size()), record_a, record_b);
  ++gap_;
  if (open_ && gap_ > 2 * context_) {
    // Too far from the next change to share a hunk with it.
    if (const int rc = close_hunk(); rc != 0 && error_ == 0) error_ = rc;
  }
  if (ring_.size() > context_) ring_.drop_front(ring_.size() - context_);
}

void HunkWriter::skipped(std::int64_t n, std::int64_t record_a, std::int64_t record_b) {
  a_.line += n;
  b_.line += n;
  a_.last_record = record_a;
  b_.last_record = record_b;
  gap_ += n;
  // The kept lines no longer touch what comes next, so they cannot serve as its context.
  ring_.clear();
}

void HunkWriter::put_context() {
  for (std::int64_t k = 0; k < ring_.size(); ++k) {
    to_body(a_, ring_.at(k).record);
    to_body(b_, ring_.at(k).other);
    put(' ', ring_.key(k));
  }
  ring_.clear();
}

void HunkWriter::open_hunk() {
  for (Side* side : {&a_, &b_}) {
    side->start = side->line - ring_.size() + 1;
    side->count = 0;
    side->first_record = 0;
    // Needed only when no context leads the hunk, because a context line gives both sides a first
    // record.
    side->before_record = ring_.empty() ? side->last_record : 0;
  }
  open_ = true;
}

void HunkWriter::change(const deck_lines::LineBuffer& a, std::int64_t removed,
                        const deck_lines::LineBuffer& b, std::int64_t added) {
  // Line counts advance only at the end of this method, so line + 1 is still the first changed
  // line here and in card_ below.
  if (changes_ != nullptr) changes_->changed(a_.line + 1, removed, b_.line + 1, added);
  if (!open_) open_hunk();
  put_context();
  // The first card of the hunk changed into another: where they differ.
  if (!records_ && card_.empty() && removed > 0 && added > 0) {
    card_ = " card " + std::to_string(a_.line + 1) + " " + column_text(a.key(0), b.key(0));
  }
  for (std::int64_t k = 0; k < removed; ++k) {
    to_body(a_, a.at(k).record);
    put('-', a.key(k));
  }
  for (std::int64_t k = 0; k < added; ++k) {
    to_body(b_, b.at(k).record);
    put('+', b.key(k));
  }
  a_.line += removed;
  b_.line += added;
  if (removed > 0) a_.last_record = a.at(removed - 1).record;
  if (added > 0) b_.last_record = b.at(added - 1).record;
  gap_ = 0;
}

// "a,b" as diff -u writes a range: ",b" left out when b is 1; an empty
// range starts at the line before it.
std::string HunkWriter::range(const Side& side) {
  const std::int64_t start = side.count == 0 ? side.start - 1 : side.start;
  return side.count == 1 ? std::to_string(start)
                         : std::to_string(start) + "," + std::to_string(side.count);
}

void HunkWriter::put_record(std::string& text, const Side& side) {
  const std::int64_t record = side.count > 0 ? side.first_record : side.before_record;
  text += record > 0 ? "record " + std::to_string(record) : std::string("start");
}

int HunkWriter::close_hunk() {
  open_ = false;
  // A hunk whose lines could not all be kept is not written at all.
  body_out_.flush();
  // The flush above pushes buffered lines into body_, so a late spill failure shows up here,
  // before the header or range line is written.
  if (body_out_.failed()) return body_out_.error();
  if (!header_.empty()) {
    out_.write(header_);
    // Emptying the header makes it appear once, and not at all when no hunk is written.
    header_.clear();
  }
  std::string line = "@@ -" + range(a_) + " +" + range(b_) + " @@";
  if (color_) line = std::string(kCyan) + line + std::string(kReset);
  line += card_;
  card_.clear();
  if (records_) {
    line += ' ';
    put_record(line, a_);
    line += " | ";
    put_record(line, b_);
  }
  out_.line(line);
  return body_.replay(out_);
}

int HunkWriter::finish() {
  if (open_) {
    // An earlier error is kept over a later one.
    if (const int rc = close_hunk(); rc != 0 && error_ == 0) error_ = rc;
  }
  return error_;
}

}  // namespace hunks

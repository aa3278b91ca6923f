#include "diff/comparison.hpp"

#include <algorithm>
#include <string_view>

#include "iolayer/arguments.hpp"

namespace comparison {

namespace {

// Lines taken at a time while the decks agree.
constexpr std::int64_t kFill = 256;

// The two windows, as the aligner asks about them.
class Windows final : public alignment::Lines {
 public:
  Windows(const deck_lines::LineBuffer& a, const deck_lines::LineBuffer& b) : a_(a), b_(b) {}
  bool same(std::int64_t i, std::int64_t j) const override { return a_.same(i, b_, j); }

 private:
  const deck_lines::LineBuffer& a_;
  const deck_lines::LineBuffer& b_;
};

hunks::Render render_of(const Options& options) {
  if (options.listing) return hunks::Render(hunks::Render::Kind::kText);
  if (options.hollerith != nullptr) {
    return hunks::Render(hunks::Render::Kind::kHollerith, options.hollerith);
  }
  return hunks::Render(hunks::Render::Kind::kOctal);
}

std::string header_of(const Options& options) {
  if (options.quiet) return {};
  const std::string_view bold = options.color ? hunks::kBold : "";
  const std::string_view reset = options.color ? hunks::kReset : "";
  std::string header;
  for (int s = 0; s < 2; ++s) {
    header.append(bold).append(s == 0 ? "--- " : "+++ ");
    header.append(iolayer::visible(options.names[s])).append(reset).append("\n");
  }
  return header;
}

}  // namespace

Comparison::Comparison(const Options& options, iolayer::RecordSource& first,
                       iolayer::RecordSource& second, iolayer::Writer& out)
    : options_(options),
      out_(out),
      cards_{deck_lines::CardLines(first), deck_lines::CardLines(second)},
      listings_{deck_lines::ListingLines(first), deck_lines::ListingLines(second)},
      lines_{options.listing ? static_cast<deck_lines::DeckLines*>(&listings_[0]) : &cards_[0],
             options.listing ? static_cast<deck_lines::DeckLines*>(&listings_[1]) : &cards_[1]},
      hunks_(out, render_of(options), options.context, options.listing, header_of(options)) {
  hunks_.tell(options.changes);
  hunks_.color(options.color);
}

bool Comparison::open() {
  for (int s = 0; s < 2; ++s) {
    const std::string& name = options_.names[s];
    if (!(options_.listing ? listings_[s].open(name) : cards_[s].open(name))) return false;
  }
  return true;
}

bool Comparison::fault(Result* result) const {
  for (int s = 0; s < 2; ++s) {
    if (lines_[s]->fault()) {
      result->outcome = Result::Outcome::kDeckFault;
      result->deck = s;
      result->fault = lines_[s]->fault();
      return true;
    }
  }
  return false;
}

// Takes the cards both decks share from here on straight from the records
// in hand, a chunk at a time, with no line made: only the last `context` of
// them, which may lead the next hunk, go to the hunk writer.
void Comparison::skip_common_cards() {
  deck_lines::CardLines& a = cards_[0];
  deck_lines::CardLines& b = cards_[1];
  unsigned char key[deck_lines::kCardKeyBytes];
  for (;;) {
    std::int64_t count_a = 0;
    std::int64_t count_b = 0;
    const unsigned char* pa = a.next_records(&count_a);
    const unsigned char* pb = b.next_records(&count_b);
    if (pa == nullptr || pb == nullptr) return;  // an end or a fault: seen by the caller
    const std::int64_t count = std::min(count_a, count_b);
    const std::int64_t same = deck_lines::count_same(pa, pb, count);
    const std::int64_t kept = std::min(hunks_.context(), same);
    if (same > kept) {
      hunks_.skipped(same - kept, a.next_record() + same - kept - 1,
                     b.next_record() + same - kept - 1);
    }
    for (std::int64_t k = same - kept; k < same; ++k) {
      const auto at = static_cast<std::size_t>(k) * deck_lines::kCardKeyBytes;
      deck_lines::card_key(pa + at, key);
      hunks_.common(std::string_view(reinterpret_cast<const char*>(key), sizeof key),
                    a.next_record() + k, b.next_record() + k);
    }
    a.advance(same);
    b.advance(same);
    if (same < count) return;
  }
}

// The lines up to removed_end of the first window and added_end of the
// second, as the aligner marked them: common lines and changes, in order.
void Comparison::commit(std::int64_t removed_end, std::int64_t added_end) {
  const std::vector<unsigned char>& removed = aligner_.removed();
  const std::vector<unsigned char>& added = aligner_.added();
  deck_lines::LineBuffer& a = buffers_[0];
  deck_lines::LineBuffer& b = buffers_[1];
  std::int64_t i = 0;
  std::int64_t j = 0;
  while (i < removed_end || j < added_end) {
    std::int64_t r = 0;
    while (i + r < removed_end && removed[static_cast<std::size_t>(i + r)] != 0) ++r;
    std::int64_t s = 0;
    while (j + s < added_end && added[static_cast<std::size_t>(j + s)] != 0) ++s;
    if (r > 0 || s > 0) {
      hunks_.change(a, r, b, s);
      a.drop_front(r);
      b.drop_front(s);
      i += r;
      j += s;
    } else {
      hunks_.common(a.key(0), a.at(0).record, b.at(0).record);
      a.drop_front(1);
      b.drop_front(1);
      ++i;
      ++j;
    }
  }
}

// Whether some line of the first window has the hash of a line of the
// second: when none has, no line can pair up.
bool Comparison::share_a_line() {
  const deck_lines::LineBuffer& a = buffers_[0];
  const deck_lines::LineBuffer& b = buffers_[1];
  hashes_.clear();
  for (std::int64_t j = 0; j < b.size(); ++j) hashes_.push_back(b.at(j).hash);
  std::sort(hashes_.begin(), hashes_.end());
  for (std::int64_t i = 0; i < a.size(); ++i) {
    if (std::binary_search(hashes_.begin(), hashes_.end(), a.at(i).hash)) return true;
  }
  return false;
}

// Aligns a window of each deck from the first difference and commits the
// aligned lines: all of them when both windows reach their decks' ends;
// else up to a common line well inside both windows, where the end of a
// window cannot have swayed the alignment (or up to the first common line,
// or, with none, both windows whole). The rest is aligned again with what
// follows it.
bool Comparison::align_window() {
  const std::int64_t window = std::max<std::int64_t>(options_.window, 2);
  for (int s = 0; s < 2; ++s) {
    const std::int64_t held = buffers_[s].size();
    if (held < window && !lines_[s]->fill(buffers_[s], window - held)) return false;
  }
  const std::int64_t n = buffers_[0].size();
  const std::int64_t m = buffers_[1].size();
  if (!share_a_line()) {
    // The aligner would remove and add both windows whole, in time that
    // grows with the square of the window; decks that differ throughout
    // take it at reading speed so.
    hunks_.change(buffers_[0], n, buffers_[1], m);
    buffers_[0].drop_front(n);
    buffers_[1].drop_front(m);
    return true;
  }
  aligner_.align(Windows(buffers_[0], buffers_[1]), n, m);
  const bool end_a = lines_[0]->at_end();
  const bool end_b = lines_[1]->at_end();
  if (end_a && end_b) {
    commit(n, m);
    return true;
  }
  const std::int64_t margin = window / 2;
  const std::vector<unsigned char>& removed = aligner_.removed();
  const std::vector<unsigned char>& added = aligner_.added();
  std::int64_t first = -1;
  std::int64_t first_j = -1;
  std::int64_t cut = -1;
  std::int64_t cut_j = -1;
  for (std::int64_t i = 0, j = 0; i < n && j < m;) {
    if (removed[static_cast<std::size_t>(i)] != 0) {
      ++i;
    } else if (added[static_cast<std::size_t>(j)] != 0) {
      ++j;
    } else {
      if (first < 0) first = i, first_j = j;
      if ((end_a || i < n - margin) && (end_b || j < m - margin)) cut = i, cut_j = j;
      ++i;
      ++j;
    }
  }
  if (cut < 0) cut = first, cut_j = first_j;
  if (cut < 0) {
    commit(n, m);
  } else {
    commit(cut + 1, cut_j + 1);
  }
  return true;
}

Result Comparison::flushed(Result result) {
  if (!out_.flush() && result.outcome != Result::Outcome::kDeckFault) {
    result.outcome = Result::Outcome::kWriteFailed;
    result.code = out_.error();
  }
  return result;
}

Result Comparison::run() {
  Result result;
  if (!open()) {
    fault(&result);
    return flushed(result);
  }
  deck_lines::LineBuffer& a = buffers_[0];
  deck_lines::LineBuffer& b = buffers_[1];
  for (;;) {
    if (!options_.listing && a.empty() && b.empty() && hunks_.idle()) skip_common_cards();
    for (int s = 0; s < 2; ++s) {
      if (buffers_[s].empty()) lines_[s]->fill(buffers_[s], kFill);
    }
    if (fault(&result)) return flushed(result);
    if (a.empty() && b.empty()) break;
    if (!a.empty() && !b.empty() && a.same(0, b, 0)) {
      hunks_.common(a.key(0), a.at(0).record, b.at(0).record);
      a.drop_front(1);
      b.drop_front(1);
      continue;
    }
    different_ = true;
    if (options_.quiet) {
      // The answer is known; only a fault further on could change the status.
      lines_[0]->drain();
      lines_[1]->drain();
      if (fault(&result)) return flushed(result);
      break;
    }
    if (!align_window()) {
      fault(&result);
      return flushed(result);
    }
    // A hunk that outgrew its temporary file ends the run (an endless one:
    // two streams of noise).
    if (out_.failed() || hunks_.failed()) break;
  }
  if (const int rc = hunks_.finish(); rc != 0) {
    result.outcome = Result::Outcome::kSpillFailed;
    result.code = rc;
    return flushed(result);
  }
  result.outcome = different_ ? Result::Outcome::kDifferent : Result::Outcome::kSame;
  return flushed(result);
}

std::string fault_text(const std::string& name, const deck_lines::Fault& fault) {
  using Kind = deck_lines::Fault::Kind;
  switch (fault.kind) {
    case Kind::kShortTail:
      return iolayer::shown_name(name) + ": " + iolayer::short_tail(fault.tail_bytes, fault.record);
    case Kind::kReadFailed:
      // --listing numbers the records as deckprint does, in 32 bits.
      if (fault.code == iolayer::kPastLimit) {
        return iolayer::past_limit(name, "the rest is not compared");
      }
      return iolayer::read_failure(name, fault.record, fault.code);
    case Kind::kOpenFailed:
    case Kind::kNone:
      break;
  }
  return iolayer::shown_name(name) + ": " + iolayer::reason(fault.code);
}

}  // namespace comparison

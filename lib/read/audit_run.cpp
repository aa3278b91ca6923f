/*
 * Drives the audit of one deck: opens the source, takes it a chunk at a time and hands each chunk
 * to an Auditor, which tells a PrintedReport what it found. The way the loop ends (past the end, a
 * partial record, a failed read, a report that gave up) becomes the outcome in the Result. The
 * writer is flushed before that outcome is settled, because a failed write overrides whatever the
 * records showed.
 */
#include "read/audit_run.hpp"

#include <algorithm>
#include <optional>

#include "iolayer/record_file.hpp"
#include "read/auditor.hpp"

namespace audit_run {

Result run(const Options& options, iolayer::Writer& out) {
  iolayer::RecordFile deck;
  return run(options, deck, out);
}

Result run(const Options& options, iolayer::RecordSource& deck, iolayer::Writer& out,
           const layout_source::LayoutSource* layout, std::int64_t first) {
  Result result;
  if (int rc = deck.open(options.file); rc != 0) {
    result.outcome = Result::Outcome::kOpenFailed;
    result.code = rc;
    return result;
  }
  std::optional<encoder::SequenceCheck> sequence;
  if (options.HOLLERITH != nullptr && options.SEQUENCE) {
    sequence.emplace(*options.SEQUENCE, *options.HOLLERITH);
  }
  // The printer and the auditor share this one check by pointer: the auditor advances it card by
  // card, the printer words its messages. It has to outlive both.
  encoder::SequenceCheck* check = sequence ? &*sequence : nullptr;
  auditor::PrintedReport printed(out, options.SHOWCHARS, options.HOLLERITH, check);
  auditor::Auditor auditor(printed, !options.NOCHECK, options.SHOWALL, options.HOLLERITH, check);
  // Every record as evidence of what the file is, should it fail as a deck.
  std::optional<card_hint::Evidence> evidence;
  if (options.HOLLERITH == nullptr && options.FORMAT.plain() && !options.NOCHECK) {
    evidence.emplace();
  }
  // Chunk after chunk of the file: the records in hand from n on.
  for (std::int64_t n = first;;) {
    const unsigned char* record = nullptr;
    int rc = deck.read(n, &record);
    // Record numbers are 32-bit: a record after the last one is one too many.
    if (rc == 0 && n > iolayer::kLastNumbered) rc = iolayer::kPastLimit;
    if (rc != 0) {
      result.record = n - 1;
      if (rc == iolayer::kShortTail) {
        result.outcome = Result::Outcome::kShortTail;
        result.tail_bytes = deck.tail_bytes();
      } else if (rc != iolayer::kPastEnd) {
        result.outcome = Result::Outcome::kReadFailed;
        result.record = n;
        result.code = rc;
      }
      break;
    }
    std::int64_t count = 0;
    const unsigned char* bytes = deck.peek(n, &count);
    // Cuts the chunk at the last number a record can have: with n at kLastNumbered, count becomes
    // 1. The next pass then turns a successful read into kPastLimit, and the casts to 32 bits stay
    // in range.
    count = std::min(count, iolayer::kLastNumbered - n + 1);
    const card_layout::Damage* damage = layout != nullptr ? layout->damage_of(n) : nullptr;
    if (evidence) evidence->records(bytes, count);
    if (!auditor.block(bytes, static_cast<std::int32_t>(n), count, damage)) break;
    n += count;
  }
  result.damaged = auditor.damaged();
  if (!out.flush()) {
    result.outcome = Result::Outcome::kWriteFailed;
    // Only a sound outcome turns into kDamaged. A short tail or a failed read keeps its own
    // outcome, and result.damaged tells of the damage beside it.
    result.code = out.error();
  } else if (result.outcome == Result::Outcome::kSound && result.damaged) {
    result.outcome = Result::Outcome::kDamaged;
  }
  if (evidence && result.outcome == Result::Outcome::kShortTail && deck.tail() != nullptr) {
    evidence->tail(deck.tail(), static_cast<std::size_t>(result.tail_bytes));
  }
  if (evidence && (result.damaged || result.outcome == Result::Outcome::kShortTail) &&
      result.outcome != Result::Outcome::kWriteFailed) {
    result.hint = evidence->judge();
  }
  return result;
}

}  // namespace audit_run

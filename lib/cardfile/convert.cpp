#include "cardfile/convert.hpp"

#include <algorithm>
#include <array>

namespace convert {

namespace df = deck_format;
using card_layout::Fault;

namespace {

// The first damaged column of `count` records, as a fault.
Fault first_damage(const layout_source::LayoutSource& in, std::int64_t first, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t n = first + i;
    const card_layout::Damage* d = in.damage_of(n);
    if (d == nullptr || !d->any()) continue;
    Fault f;
    f.card = n;
    f.column = d->first(&f.kind);
    return f;
  }
  return {};
}

// Encodes `count` records into scratch room, a piece at a time, and writes
// each piece onto the writer; with no writer only checks them.
Fault put(const card_layout::Encoder& encoder, card_layout::Layout to, bool from_records_as_bin,
          const unsigned char* records, std::int64_t count, std::int64_t first, int card_room,
          iolayer::Writer* out) {
  // Only an ebcdic card can be refused: a check of another layout has
  // nothing to encode.
  if (out == nullptr && to != card_layout::Layout::kEbcdic) return {};
  // Records decoded from another layout are bin as they stand (their low
  // bits 0): copied whole, not a card at a time.
  if (to == card_layout::Layout::kBin && from_records_as_bin) {
    out->write(std::string_view(reinterpret_cast<const char*>(records),
                                static_cast<std::size_t>(count) * df::kRecordBytes));
    return {};
  }
  // Records a reservation holds, with the encoder's spare bytes.
  const std::int64_t per =
      (static_cast<std::int64_t>(iolayer::Writer::kMaxReserve) - 8) / card_room;
  // Encoded into scratch room and written from there: the writer's buffer
  // fills to its end, and a file is written 64 KiB at a time at 64 KiB
  // offsets. Reservations of whole cards wrote 65,280 bytes at a time,
  // which took the kernel 0.71 s a GiB against 0.57 s (bin to cbn, into a
  // file on ext4; writes of whole pages that were not 64 KiB did no better).
  alignas(64) std::array<unsigned char, iolayer::Writer::kMaxReserve> scratch;
  for (std::int64_t i = 0; i < count; i += per) {
    const std::int64_t n = std::min(per, count - i);
    Fault fault;
    unsigned char* end =
        encoder.encode(records + i * df::kRecordBytes, n, first + i, scratch.data(), &fault);
    if (end == nullptr) {
      // The cards before the one refused are written; the caller drops them all.
      return fault;
    }
    if (out != nullptr) {
      out->write(std::string_view(reinterpret_cast<const char*>(scratch.data()),
                                  static_cast<std::size_t>(end - scratch.data())));
    }
  }
  return {};
}

}  // namespace

Join::Join(card_layout::Layout to, const card_code::CardCode& code, iolayer::Writer* out,
           const card_ranges::Ranges* ranges)
    : to_(to),
      encoder_(to, code),
      card_room_(card_layout::max_card_bytes(to)),
      out_(out),
      ranges_(ranges != nullptr && !ranges->all() ? ranges : nullptr) {}

Outcome Join::add(layout_source::LayoutSource& in, std::string_view name) {
  Outcome outcome;
  if (complete_) return outcome;
  if (const int rc = in.open(name); rc != 0) {
    outcome.kind = Outcome::Kind::kOpenFailed;
    outcome.code = rc;
    return outcome;
  }
  const bool as_bin = in.layout() != card_layout::Layout::kBin;
  for (std::int64_t n = 1;;) {
    if (ranges_ != nullptr) {
      const std::int64_t kept = ranges_->next_kept(before_ + n);
      if (kept == 0) {
        complete_ = true;
        break;
      }
      // Cards that have nothing to check are not read to be dropped.
      if (kept > before_ + n && in.passes_over()) n = kept - before_;
    }
    const unsigned char* record = nullptr;
    if (const int rc = in.read(n, &record); rc != 0) {
      if (in.fault()) {
        outcome.kind = Outcome::Kind::kFault;
        outcome.fault = in.fault();
      } else if (rc != iolayer::kPastEnd) {
        outcome.kind = Outcome::Kind::kReadFailed;
        outcome.fault.card = n;
        outcome.code = rc;
      }
      break;
    }
    std::int64_t count = 0;
    const unsigned char* records = in.peek(n, &count);
    if (Fault f = first_damage(in, n, count)) {
      outcome.kind = Outcome::Kind::kFault;
      outcome.fault = f;
      break;
    }
    // The runs of kept cards among those in hand: all of them without ranges.
    for (std::int64_t at = n; at < n + count;) {
      std::int64_t first = at;
      std::int64_t last = n + count - 1;
      if (ranges_ != nullptr) {
        const std::int64_t kept = ranges_->next_kept(before_ + at);
        if (kept == 0 || kept - before_ > last) break;
        first = kept - before_;
        last = std::min(last, ranges_->run_end(kept) - before_);
      }
      const std::int64_t run = last - first + 1;
      if (Fault f = put(encoder_, to_, as_bin, records + (first - n) * df::kRecordBytes, run, first,
                        card_room_, out_)) {
        outcome.kind = Outcome::Kind::kFault;
        outcome.fault = f;
        break;
      }
      outcome.cards += run;
      at = last + 1;
    }
    if (outcome.kind != Outcome::Kind::kDone) break;
    if (out_ != nullptr && out_->failed()) break;
    n += count;
  }
  in.close();
  before_ += in.cards();
  written_ += outcome.cards;
  if (out_ != nullptr && out_->failed() && outcome.kind == Outcome::Kind::kDone) {
    outcome.kind = Outcome::Kind::kWriteFailed;
    outcome.code = out_->error();
  }
  return outcome;
}

Outcome Join::finish() {
  Outcome outcome;
  outcome.cards = written_;
  if (out_ != nullptr && !out_->flush()) {
    outcome.kind = Outcome::Kind::kWriteFailed;
    outcome.code = out_->error();
  }
  return outcome;
}

Outcome run(layout_source::LayoutSource& in, std::string_view name, card_layout::Layout to,
            const card_code::CardCode& code, iolayer::Writer* out) {
  Join join(to, code, out);
  Outcome outcome = join.add(in, name);
  const Outcome flushed = join.finish();
  if (outcome.kind == Outcome::Kind::kDone) {
    outcome.kind = flushed.kind;
    outcome.code = flushed.code;
  }
  return outcome;
}

}  // namespace convert

#include "cardfile/convert.hpp"

#include <algorithm>
#include <array>

namespace convert {

namespace df = deck_format;
using card_layout::Fault;

namespace {

// The first damaged column of `count` records, as a fault.
Fault first_damage(const layout_source::LayoutSource& in, std::int64_t first, std::int64_t count) {
  // None read so far, none among them: no record to look at.
  if (in.damage().parity.columns == 0 && in.damage().mark.columns == 0) return {};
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

// Encodes `count` records onto the writer; with no writer only checks them.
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
  // Checked only: encoded into scratch room, a piece at a time.
  alignas(64) std::array<unsigned char, iolayer::Writer::kMaxReserve> scratch;
  const std::int64_t per =
      (static_cast<std::int64_t>(iolayer::Writer::kMaxReserve) - 8) / card_room;
  for (std::int64_t i = 0; i < count;) {
    Fault fault;
    if (out == nullptr) {
      const std::int64_t n = std::min(per, count - i);
      if (encoder.encode(records + i * df::kRecordBytes, n, first + i, scratch.data(), &fault) ==
          nullptr) {
        return fault;
      }
      i += n;
      continue;
    }
    // Encoded straight into the writer's buffer, as many cards as it has
    // room for (with the encoder's spare bytes): no copy in between.
    const std::size_t room = out->room();
    const std::int64_t n = std::min(
        room > 8 ? static_cast<std::int64_t>((room - 8) / static_cast<std::size_t>(card_room)) : 0,
        count - i);
    if (n > 0) {
      auto* at = reinterpret_cast<unsigned char*>(out->reserve(room));
      unsigned char* end = encoder.encode(records + i * df::kRecordBytes, n, first + i, at, &fault);
      if (end == nullptr) return fault;  // the caller drops the cards before it
      out->commit(reinterpret_cast<const char*>(end));
      i += n;
      continue;
    }
    // The card at the buffer's end goes through scratch room, so that the
    // buffer fills to its end and a file is written 64 KiB at a time at
    // 64 KiB offsets. Writes of whole cards, 65,280 bytes each, took the
    // kernel 0.71 s a GiB against 0.57 s (bin to cbn, into a file on ext4;
    // writes of whole pages that were not 64 KiB did no better).
    unsigned char* end =
        encoder.encode(records + i * df::kRecordBytes, 1, first + i, scratch.data(), &fault);
    if (end == nullptr) return fault;
    out->write(std::string_view(reinterpret_cast<const char*>(scratch.data()),
                                static_cast<std::size_t>(end - scratch.data())));
    ++i;
  }
  return {};
}

// The stage's cards, encoded and written as the cards read are.
class EncodingSink final : public card_order::Sink {
 public:
  EncodingSink(const card_layout::Encoder& encoder, card_layout::Layout to, bool as_bin,
               int card_room, iolayer::Writer* out)
      : encoder_(encoder), to_(to), as_bin_(as_bin), card_room_(card_room), out_(out) {}
  bool put(const unsigned char* records, std::int64_t count, std::int64_t first) override {
    fault_ = convert::put(encoder_, to_, as_bin_, records, count, first, card_room_, out_);
    return !fault_ && (out_ == nullptr || !out_->failed());
  }
  const Fault& fault() const { return fault_; }

 private:
  const card_layout::Encoder& encoder_;
  card_layout::Layout to_;
  bool as_bin_;
  int card_room_;
  iolayer::Writer* out_;
  Fault fault_;
};

}  // namespace

Join::Join(card_layout::Layout to, const card_code::CardCode& code, iolayer::Writer* out,
           const card_ranges::Ranges* ranges, card_order::CardOrder* order)
    : to_(to),
      encoder_(to, code),
      card_room_(card_layout::max_card_bytes(to)),
      out_(out),
      ranges_(ranges != nullptr && !ranges->all() ? ranges : nullptr),
      order_(order) {}

namespace {

// What stopped the stage: its refusal, or the sink's fault.
void stopped(const card_order::CardOrder& order, const Fault& sink_fault, Outcome* outcome) {
  outcome->kind = Outcome::Kind::kFault;
  if (order.refusal()) {
    outcome->fault.card = order.refusal().card;
    outcome->fault.column = order.refusal().column;
    outcome->why = order.refusal().reason;
  } else {
    outcome->fault = sink_fault;
  }
}

}  // namespace

// The runs of kept cards among the `count` records of file card n on, at
// `records` (all of them without ranges), written or handed to the stage.
// Returns false when the stage stopped; a card that cannot be written is a
// fault in *outcome.
bool Join::put_kept(const unsigned char* records, std::int64_t n, std::int64_t count, bool as_bin,
                    card_order::Sink& sink, Outcome* outcome) {
  for (std::int64_t at = n; at < n + count;) {
    std::int64_t first = at;
    std::int64_t last = n + count - 1;
    if (ranges_ != nullptr) {
      const std::int64_t kept = ranges_->next_kept(before_ + at);
      if (kept == 0 || kept - before_ > last) return true;
      first = kept - before_;
      last = std::min(last, ranges_->run_end(kept) - before_);
    }
    const std::int64_t run = last - first + 1;
    const unsigned char* cards = records + (first - n) * df::kRecordBytes;
    if (order_ != nullptr) {
      if (!order_->take(cards, run, sink)) return false;
    } else if (Fault f = put(encoder_, to_, as_bin, cards, run, first, card_room_, out_)) {
      outcome->kind = Outcome::Kind::kFault;
      outcome->fault = f;
      return true;
    }
    outcome->cards += run;
    at = last + 1;
  }
  return true;
}

Outcome Join::add(layout_source::LayoutSource& in, std::string_view name) {
  Outcome outcome;
  if (complete_) return outcome;
  if (const int rc = in.open(name); rc != 0) {
    outcome.kind = Outcome::Kind::kOpenFailed;
    outcome.code = rc;
    return outcome;
  }
  const bool as_bin = in.layout() != card_layout::Layout::kBin;
  // The stage's cards come from any of the files, so they are encoded
  // whatever layout they were read from.
  EncodingSink sink(encoder_, to_, false, card_room_, out_);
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
    // A damaged card ends the run, after the cards before it, which may
    // hold one that the layout written cannot (the first such card is told).
    const Fault damaged = first_damage(in, n, count);
    const std::int64_t before = damaged ? damaged.card - n : count;
    if (!put_kept(records, n, before, as_bin, sink, &outcome)) {
      stopped(*order_, sink.fault(), &outcome);
    }
    if (outcome.kind == Outcome::Kind::kDone && damaged) {
      outcome.kind = Outcome::Kind::kFault;
      outcome.fault = damaged;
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
  if (order_ != nullptr) {
    EncodingSink sink(encoder_, to_, false, card_room_, out_);
    if (!order_->finish(sink)) {
      stopped(*order_, sink.fault(), &outcome);
      if (out_ != nullptr) static_cast<void>(out_->flush());
      return outcome;
    }
  }
  if (out_ != nullptr && !out_->flush()) {
    outcome.kind = Outcome::Kind::kWriteFailed;
    outcome.code = out_->error();
  }
  return outcome;
}

Outcome run(layout_source::LayoutSource& in, std::string_view name, card_layout::Layout to,
            const card_code::CardCode& code, iolayer::Writer* out, card_order::CardOrder* order) {
  Join join(to, code, out, nullptr, order);
  Outcome outcome = join.add(in, name);
  if (outcome.kind != Outcome::Kind::kDone) {
    if (out != nullptr) static_cast<void>(out->flush());
    return outcome;
  }
  const Outcome finished = join.finish();
  if (finished.kind != Outcome::Kind::kDone) {
    outcome.kind = finished.kind;
    outcome.code = finished.code;
    outcome.fault = finished.fault;
    outcome.why = finished.why;
  }
  return outcome;
}

}  // namespace convert

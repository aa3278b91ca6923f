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

Outcome run(layout_source::LayoutSource& in, std::string_view name, card_layout::Layout to,
            const card_code::CardCode& code, iolayer::Writer* out, card_order::CardOrder* order) {
  Outcome outcome;
  if (const int rc = in.open(name); rc != 0) {
    outcome.kind = Outcome::Kind::kOpenFailed;
    outcome.code = rc;
    return outcome;
  }
  const card_layout::Encoder encoder(to, code);
  const int card_room = card_layout::max_card_bytes(to);
  const bool as_bin = in.layout() != card_layout::Layout::kBin;
  EncodingSink sink(encoder, to, as_bin, card_room, out);
  // What stopped the stage: its refusal, or the sink's fault.
  const auto stopped = [&] {
    if (order->refusal()) {
      outcome.kind = Outcome::Kind::kFault;
      outcome.fault.card = order->refusal().card;
      outcome.fault.column = order->refusal().column;
      outcome.why = order->refusal().reason;
    } else if (sink.fault()) {
      outcome.kind = Outcome::Kind::kFault;
      outcome.fault = sink.fault();
    }
  };
  for (std::int64_t n = 1;;) {
    const unsigned char* record = nullptr;
    if (const int rc = in.read(n, &record); rc != 0) {
      if (in.fault()) {
        outcome.kind = Outcome::Kind::kFault;
        outcome.fault = in.fault();
      } else if (rc != iolayer::kPastEnd) {
        outcome.kind = Outcome::Kind::kReadFailed;
        outcome.fault.card = n;
        outcome.code = rc;
      } else if (order != nullptr && !order->finish(sink)) {
        stopped();
      }
      break;
    }
    std::int64_t count = 0;
    const unsigned char* records = in.peek(n, &count);
    // A damaged card ends the run, after the cards before it, which may
    // hold one that the layout written cannot (the first such card is told).
    const Fault damaged = first_damage(in, n, count);
    const std::int64_t before = damaged ? damaged.card - n : count;
    if (order != nullptr) {
      if (before > 0 && !order->take(records, before, sink)) {
        stopped();
        break;
      }
    } else if (Fault f = put(encoder, to, as_bin, records, before, n, card_room, out)) {
      outcome.kind = Outcome::Kind::kFault;
      outcome.fault = f;
      break;
    }
    outcome.cards += before;
    if (damaged) {
      outcome.kind = Outcome::Kind::kFault;
      outcome.fault = damaged;
      break;
    }
    if (out != nullptr && out->failed()) break;
    n += count;
  }
  in.close();
  if (out != nullptr && !out->flush() && outcome.kind == Outcome::Kind::kDone) {
    outcome.kind = Outcome::Kind::kWriteFailed;
    outcome.code = out->error();
  }
  return outcome;
}

}  // namespace convert

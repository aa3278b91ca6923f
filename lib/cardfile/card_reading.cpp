#include "cardfile/card_reading.hpp"

#include <algorithm>
#include <bit>

#include "format/deck_format.hpp"

namespace card_reading {

namespace {

void tally_columns(Tally* t, const std::array<std::uint64_t, 2>& mask, std::int64_t record) {
  const int n = std::popcount(mask[0]) + std::popcount(mask[1]);
  if (n == 0) return;
  if (t->columns == 0) {
    t->first_record = record;
    t->first_column = mask[0] != 0 ? std::countr_zero(mask[0]) + 1 : std::countr_zero(mask[1]) + 65;
  }
  t->columns += n;
}

}  // namespace

void tally(DamageSeen* seen, const card_layout::Damage& damage, std::int64_t record) {
  tally_columns(&seen->parity, damage.parity, record);
  tally_columns(&seen->mark, damage.mark, record);
}

CardReading::CardReading(card_layout::Layout layout, const card_code::CardCode& code)
    : layout_(layout), code_(&code), decoder_(layout, code) {}

void CardReading::start(std::int64_t cards, std::int64_t offset,
                        card_positions::CardPositions* positions, bool forget) {
  decoder_ = card_layout::Decoder(layout_, *code_);
  decoder_.begin_after(cards);
  damaged_ = 0;
  offset_ = offset;
  positions_ = positions;
  done_ = false;
  if (forget) {
    counted_ = 0;
    seen_ = {};
  }
}

// Counts the damage of the `made` records just made, but of those an
// earlier read counted.
void CardReading::take(const card_layout::Damage* damage, std::int64_t made) {
  // The decoder counts its damaged cards: records made without one more
  // have none to look at.
  if (decoder_.damaged() != damaged_) {
    damaged_ = decoder_.damaged();
    const std::int64_t first = decoder_.cards() - made + 1;
    for (std::int64_t i = std::max<std::int64_t>(0, counted_ - first + 1); i < made; ++i) {
      if (damage[i].any()) tally(&seen_, damage[i], first + i);
    }
  }
  counted_ = std::max(counted_, decoder_.cards());
}

std::size_t CardReading::read(const unsigned char* in, std::size_t n, bool last, unsigned char* out,
                              std::int64_t most, std::int64_t* made, card_layout::Damage* damage) {
  *made = 0;
  if (done_ || most <= 0) return 0;
  std::int64_t room = most;
  // Noting positions, the decode stops where the index notes a boundary.
  constexpr std::int64_t kEvery = card_positions::CardPositions::kEvery;
  if (positions_ != nullptr) room = std::min(room, kEvery - decoder_.cards() % kEvery);
  const std::size_t taken = decoder_.decode(in, n, out, room, made, damage);
  take(damage, *made);
  offset_ += static_cast<std::int64_t>(taken);
  const auto noted = [this] {
    if (positions_ != nullptr && decoder_.pending() == 0 && !decoder_.fault()) {
      positions_->seen(decoder_.cards(), offset_);
    }
  };
  noted();
  if (decoder_.fault() || decoder_.ended()) {
    done_ = true;
  } else if (last && taken == n && *made < most) {
    // The file's end: a last line without its line end, or a card cut short.
    unsigned char* at = out + *made * deck_format::kRecordBytes;
    damage[*made] = {};
    const std::int64_t one = decoder_.finish(at);
    take(damage + *made, one);
    *made += one;
    done_ = true;
    noted();
  }
  return taken;
}

}  // namespace card_reading

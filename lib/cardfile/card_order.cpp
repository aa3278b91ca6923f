#include "cardfile/card_order.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <utility>

#include "format/deck_format.hpp"

namespace card_order {

namespace df = deck_format;

namespace {

// 16384 cards a block, 2.5 MiB: a whole number of pages, so that the
// allocator's mapping of a block wastes one page of 640, and a block is
// found by a shift.
constexpr unsigned kBlockShift = 14;
constexpr std::uint32_t kBlockCards = 1U << kBlockShift;
constexpr std::size_t kBlockBytes = std::size_t{kBlockCards} * df::kRecordBytes;
// How far ahead the gathering of the sorted cards asks for a card.
constexpr std::size_t kAhead = 16;
// Indices are 4 bytes.
constexpr std::int64_t kMostCards = 0xFFFFFFFF;

}  // namespace

CardOrder::CardOrder(const Plan& plan, const card_code::CardCode& code)
    : plan_(plan),
      code_(code),
      piece_(new unsigned char[static_cast<std::size_t>(kPiece) * df::kRecordBytes]),
      sources_(new std::uint32_t[static_cast<std::size_t>(kPiece)]) {
  if (plan_.renumber) renumberer_.emplace(*plan_.renumber, code);
}

CardOrder::~CardOrder() = default;

unsigned char* CardOrder::held(std::uint32_t i) const {
  return blocks_[i >> kBlockShift].get() + std::size_t{i & (kBlockCards - 1)} * df::kRecordBytes;
}

bool CardOrder::take(const unsigned char* records, std::int64_t count, Sink& sink) {
  if (!plan_.sort) {
    // Renumbering alone: a piece at a time, at once.
    for (std::int64_t i = 0; i < count; i += kPiece) {
      const std::int64_t m = std::min(kPiece, count - i);
      std::memcpy(piece_.get(), records + i * df::kRecordBytes,
                  static_cast<std::size_t>(m) * df::kRecordBytes);
      if (!hand_on(piece_.get(), m, nullptr, sink)) return false;
      read_ += m;
    }
    return true;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    const unsigned char* record = records + i * df::kRecordBytes;
    // A column-binary deck's order is its sequence numbers, which its
    // images run through; sorting it by columns of codes would break them.
    if (encoder::column_binary(record, code_)) {
      refusal_ = {read_ + 1, 1, "column binary (--sort sorts Hollerith cards)"};
      return false;
    }
    if (read_ == kMostCards) {
      refusal_ = {read_ + 1, 1, "more than 4294967295 cards to sort"};
      return false;
    }
    const auto at = static_cast<std::uint32_t>(read_);
    if ((at & (kBlockCards - 1)) == 0) blocks_.emplace_back(new unsigned char[kBlockBytes]);
    std::memcpy(held(at), record, df::kRecordBytes);
    ++read_;
  }
  return true;
}

std::vector<std::uint32_t> CardOrder::sorted() const {
  const auto n = static_cast<std::uint32_t>(read_);
  const encoder::Collation collation(code_);
  std::vector<std::uint32_t> order(n);
  std::vector<std::uint32_t> next(n);
  std::vector<std::uint8_t> rank(n);  // of the column sorted on, in the order read
  std::iota(order.begin(), order.end(), 0U);
  for (int column = plan_.sort->to; column >= plan_.sort->from; --column) {
    std::array<std::uint32_t, 256> at{};
    for (std::uint32_t i = 0; i < n; ++i) {
      rank[i] = collation.rank(df::column(held(i), column));
      ++at[rank[i]];
    }
    // A column alike on every card (the label, say) changes no order.
    if (at[rank[0]] == n) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& a : at) sum += std::exchange(a, sum);
    for (const std::uint32_t i : order) next[at[rank[i]]++] = i;
    order.swap(next);
  }
  return order;
}

bool CardOrder::finish(Sink& sink) {
  if (!plan_.sort || read_ == 0) return true;
  const std::vector<std::uint32_t> order = sorted();
  for (std::size_t i = 0; i < order.size(); i += kPiece) {
    const std::size_t m = std::min(order.size() - i, static_cast<std::size_t>(kPiece));
    for (std::size_t j = 0; j < m; ++j) {
      // The cards are read in an order of their own: asking for the
      // record 16 ahead hides most of the wait for each from memory.
      if (i + j + kAhead < order.size()) __builtin_prefetch(held(order[i + j + kAhead]));
      sources_[j] = order[i + j];
      std::memcpy(piece_.get() + j * df::kRecordBytes, held(order[i + j]), df::kRecordBytes);
    }
    if (!hand_on(piece_.get(), static_cast<std::int64_t>(m), sources_.get(), sink)) return false;
  }
  return true;
}

bool CardOrder::hand_on(unsigned char* records, std::int64_t count, const std::uint32_t* sources,
                        Sink& sink) {
  if (renumberer_) {
    std::string why;
    for (std::int64_t j = 0; j < count; ++j) {
      if (!renumberer_->number(records + j * df::kRecordBytes, written_ + j + 1, &why)) {
        const std::int64_t card = sources != nullptr ? std::int64_t{sources[j]} + 1 : read_ + j + 1;
        refusal_ = {card, plan_.renumber->field.from, why};
        return false;
      }
    }
  }
  const bool go_on = sink.put(records, count, written_ + 1);
  written_ += count;
  return go_on;
}

}  // namespace card_order

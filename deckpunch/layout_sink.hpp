// The deck of a run in another card layout (--format): the records the
// punch writes, encoded as deckconvert encodes them, onto the writer of the
// output.
//
// A LayoutSink is the Sink of the Writer the punch writes to. It takes the
// records' bytes in pieces of any size, keeps the bytes of a record not yet
// whole (at most one record's), and encodes whole records into scratch room
// of its own, a batch at a time. Memory stays the same whatever the size of
// the deck; nothing is allocated after construction. A card the layout
// cannot hold (ebcdic: a column with no EBCDIC code) ends the writing with
// fault() set; a failure of the output writer is its errno.
#ifndef DECK_DECKPUNCH_LAYOUT_SINK_HPP
#define DECK_DECKPUNCH_LAYOUT_SINK_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "format/deck_format.hpp"
#include "iolayer/writer.hpp"

namespace layout_sink {

// The code put() gives back for a card the layout cannot hold.
inline constexpr int kCardRefused = -1;

class LayoutSink final : public iolayer::Sink {
 public:
  // `code`: the card code of the text layout.
  LayoutSink(iolayer::Writer& out, card_layout::Layout layout, const card_code::CardCode& code);

  int put(const char* p, std::size_t n) override;

  // The card that could not be encoded, if any.
  const card_layout::Fault& fault() const { return fault_; }

 private:
  int encode(const unsigned char* records, std::int64_t count);

  iolayer::Writer& out_;
  card_layout::Encoder encoder_;
  std::int64_t per_batch_;  // records encoded into the scratch room at once
  std::vector<unsigned char> scratch_;
  std::array<unsigned char, deck_format::kRecordBytes> pending_{};
  std::size_t kept_ = 0;    // bytes of pending_ in use
  std::int64_t cards_ = 0;  // cards encoded so far
  card_layout::Fault fault_;
};

}  // namespace layout_sink

#endif  // DECK_DECKPUNCH_LAYOUT_SINK_HPP

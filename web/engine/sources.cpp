#include "sources.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "cardfile/identify.hpp"
#include "record/recordformat.hpp"

namespace deckview {

namespace rf = recordformat;

std::optional<Original> original(std::int32_t layout, double size) {
  if (layout < 0 || static_cast<std::size_t>(layout) >= card_layout::kLayouts.size()) {
    return std::nullopt;
  }
  return Original{static_cast<std::int64_t>(size),
                  card_layout::kLayouts[static_cast<std::size_t>(layout)], kOtherOriginal};
}

FileKind kind_of(const unsigned char* head, std::int32_t n, std::int64_t size) {
  if (size == 0) return kKindEmpty;
  const bool marker_ok = n >= 2 && rf::marker_ok(head);
  bool cards = size % rf::kRecordBytes == 0 && n >= rf::kRecordBytes && !marker_ok;
  for (int k = 1; cards && k <= deck_format::kWords; ++k) {
    cards = (deck_format::word(head, k) & ((1u << deck_format::kLowBits) - 1)) == 0;
  }
  bool text = n > 0;
  for (std::int32_t k = 0; text && k < n; ++k) {
    const unsigned char b = head[k];
    text = b == '\t' || b == '\n' || b == '\r' || (b >= 32 && b < 127);
  }
  if (text && !marker_ok && !cards) return kKindText;
  if (size < rf::kRecordBytes) return kKindShort;
  return cards ? kKindCards : kKindDeck;
}

// The layouts that the first `n` bytes of a file of `size` bytes fit, a bit
// for each of card_layout::kLayouts, a text file read in `code`; the first
// that fits is the one taken. Judged on the bytes given (the whole file
// when it is no longer): a large file is not read twice before it opens,
// and the read that follows finds any damage further on. The length rules
// are judged on the whole file; the card layouts on whole cards and lines.
std::int32_t identify_head(const unsigned char* head, std::int64_t n, std::int64_t size,
                           const card_code::CardCode& code) {
  const auto fits = [&code, head](std::int64_t bytes) {
    identify::Identifier identifier(code);
    identifier.feed(head, static_cast<std::size_t>(bytes));
    return identifier.finish().fits;
  };
  const auto bit = [](card_layout::Layout layout) {
    return std::int32_t{1} << static_cast<int>(layout);
  };
  using card_layout::Layout;
  if (n >= size) {
    identify::Identifier identifier(code);
    identifier.feed(head, static_cast<std::size_t>(size));
    const identify::Identity identity = identifier.finish();
    std::int32_t mask = 0;
    for (std::size_t l = 0; l < identity.fits.size(); ++l) {
      if (identity.fits[l]) mask |= bit(card_layout::kLayouts[l]);
    }
    // A damaged card file: the layout that fits it but for its damage.
    if (mask == 0 && identity.damaged()) mask = bit(identity.layout);
    return mask;
  }
  // Whole 160-byte cards for bin and cbn (80-byte cards for ebcdic).
  const auto cards = fits(n - n % rf::kRecordBytes);
  std::int32_t mask = 0;
  if (cards[0] && size % rf::kRecordBytes == 0) mask |= bit(Layout::kBin);
  if (cards[1]) mask |= bit(Layout::kCbn);
  if (cards[2] && size % deck_format::kColumns == 0) mask |= bit(Layout::kEbcdic);
  // Whole lines for text and octal.
  const auto* end =
      std::find(std::make_reverse_iterator(head + n), std::make_reverse_iterator(head), '\n')
          .base();
  if (end != head) {
    const auto lines = fits(end - head);
    if (lines[static_cast<std::size_t>(Layout::kText)]) mask |= bit(Layout::kText);
    if (lines[static_cast<std::size_t>(Layout::kOctal)]) mask |= bit(Layout::kOctal);
  }
  return mask;
}

// Converts file `slot` (`size` bytes, in layout `layout`, a text file in
// `code`) to records, handed to the host as output: what came of it in
// *out, and with status 1 the card's trouble in `why` ("card N column C:
// REASON"), `room` bytes with the NUL.
void convert_file(Host& host, std::int64_t size, FileSlot slot, card_layout::Layout layout,
                  const card_code::CardCode& code, Converted* out, char* why, std::int32_t room) {
  *out = {};
  FileRecords bytes(host, size, slot);
  layout_source::LayoutSource source(bytes, layout, code);
  int rc = source.open("file");
  for (std::int32_t n = 1; rc == 0;) {
    const unsigned char* record = nullptr;
    rc = source.read(n, &record);
    if (rc != 0) break;
    std::int64_t count = 0;
    const unsigned char* in = source.peek(n, &count);
    // The records in hand go as they are: a batch, not a record, a call.
    host.write_bytes(reinterpret_cast<const char*>(in),
                     static_cast<std::int32_t>(count * rf::kRecordBytes));
    n = static_cast<std::int32_t>(n + count);
    out->cards = n - 1;
  }
  if (rc == iolayer::kNotACard || rc == iolayer::kShortTail) {
    out->status = 1;
    out->fault_card = static_cast<std::int32_t>(source.fault().card);
    out->fault_column = source.fault().column;
    const std::string text = layout_source::fault_text(source);
    const auto length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(room - 1));
    std::memcpy(why, text.data(), length);
    why[length] = '\0';
  } else if (rc != iolayer::kPastEnd) {
    out->status = 2;
  }
  static_cast<void>(source.close());
  const layout_source::DamageSeen& seen = source.damage();
  const auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX));
  };
  out->parity_columns = clamp(seen.parity.columns);
  out->parity_record = clamp(seen.parity.first_record);
  out->parity_column = seen.parity.first_column;
  out->mark_columns = clamp(seen.mark.columns);
  out->mark_record = clamp(seen.mark.first_record);
  out->mark_column = seen.mark.first_column;
}

}  // namespace deckview

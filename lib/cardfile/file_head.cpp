#include "cardfile/file_head.hpp"

#include <algorithm>
#include <iterator>

#include "cardfile/identify.hpp"
#include "format/deck_format.hpp"
#include "record/recordformat.hpp"

namespace file_head {

namespace df = deck_format;
using card_layout::Layout;

namespace {

std::size_t index_of(Layout layout) {
  return static_cast<std::size_t>(layout);
}

}  // namespace

bool HeadFits::any() const {
  return damaged || std::find(fits.begin(), fits.end(), true) != fits.end();
}

Layout HeadFits::taken() const {
  for (std::size_t l = 0; l < fits.size(); ++l) {
    if (fits[l]) return card_layout::kLayouts[l];
  }
  return damaged ? damaged_layout : Layout::kBin;
}

HeadFits fits(const unsigned char* head, std::size_t n, std::int64_t size,
              const card_code::CardCode& code) {
  const auto identity = [&code, head](std::size_t bytes) {
    identify::Identifier identifier(code, identify::Counting::kNone);
    identifier.feed(head, bytes);
    return identifier.finish();
  };
  HeadFits out;
  if (static_cast<std::int64_t>(n) >= size) {
    const identify::Identity whole = identity(static_cast<std::size_t>(size));
    out.fits = whole.fits;
    // A damaged card file: the layout that fits it but for its damage.
    if (whole.fitting() == 0 && whole.damaged()) {
      out.damaged = true;
      out.damaged_layout = whole.layout;
    }
    return out;
  }
  // Whole 160-byte cards for bin and cbn (80-byte cards for ebcdic), the
  // lengths of the whole file.
  const identify::Identity cards = identity(n - n % df::kRecordBytes);
  out.fits[index_of(Layout::kBin)] =
      cards.fits[index_of(Layout::kBin)] && size % df::kRecordBytes == 0;
  out.fits[index_of(Layout::kCbn)] = cards.fits[index_of(Layout::kCbn)];
  out.fits[index_of(Layout::kEbcdic)] =
      cards.fits[index_of(Layout::kEbcdic)] && size % df::kColumns == 0;
  // Whole lines for text and octal.
  const auto* end =
      std::find(std::make_reverse_iterator(head + n), std::make_reverse_iterator(head), '\n')
          .base();
  if (end != head) {
    const identify::Identity lines = identity(static_cast<std::size_t>(end - head));
    out.fits[index_of(Layout::kText)] = lines.fits[index_of(Layout::kText)];
    out.fits[index_of(Layout::kOctal)] = lines.fits[index_of(Layout::kOctal)];
  }
  return out;
}

Content content(Layout layout, const card_code::CardCode& code, const unsigned char* head,
                std::size_t n, std::int64_t size) {
  // The head's cards a batch at a time: 10 KiB of records on the stack.
  constexpr std::int64_t kBatch = 64;
  std::array<unsigned char, kBatch * df::kRecordBytes> records;
  card_layout::Decoder decoder(layout, code);
  const bool whole_file = static_cast<std::int64_t>(n) >= size;
  std::int64_t cards = 0;
  bool column_binary = false;
  bool low_bits = false;
  const auto look = [&](std::int64_t made) {
    for (std::int64_t i = 0; i < made; ++i) {
      const unsigned char* r = records.data() + i * df::kRecordBytes;
      column_binary = column_binary || recordformat::marker_ok(r);
      for (int k = 1; k <= df::kWords && !low_bits; ++k) {
        low_bits = (df::word(r, k) & ((1U << df::kLowBits) - 1)) != 0;
      }
    }
    cards += made;
  };
  for (std::size_t at = 0; at < n && !decoder.fault() && !decoder.ended();) {
    std::int64_t made = 0;
    at += decoder.decode(head + at, n - at, records.data(), kBatch, &made);
    look(made);
  }
  if (whole_file && !decoder.fault() && !decoder.ended()) look(decoder.finish(records.data()));
  if (cards == 0) return Content::kNoCard;
  if (column_binary) return Content::kDeck;
  // A bin file of whole records, none with bits below its column values,
  // is cards; any other is a deck with its first records damaged.
  if (layout == Layout::kBin && (low_bits || size % df::kRecordBytes != 0)) return Content::kDeck;
  return Content::kHollerith;
}

}  // namespace file_head

// The card layouts on any bytes: identification, decoding in any layout in
// pieces of any size, the layout source over records in memory, and
// conversion to every layout and back.
//
// Input: flags (bits 0-1 the layout read, bit 2 read the layout identified
// instead, bits 3-4 the text's card code), a piece size, then the file.
// Invariants: identification finds the same in any pieces, counting the
// cards of every layout that fits or of the first (and again); a layout source
// serves what the decoder makes; a card that converts to a layout converts
// back to the same column values, and a cbn or ebcdic file without damage
// is made again byte for byte.
#include <algorithm>
#include <string>
#include <vector>

#include "cardlayout.hpp"
#include "deckformat.hpp"
#include "fuzz_support.hpp"
#include "identify.hpp"
#include "layoutsource.hpp"
#include "recordfile.hpp"

namespace fuzz {

namespace {

namespace df = deckformat;
using cardlayout::Layout;
using Bytes = std::vector<unsigned char>;

std::string identified(const cardcode::CardCode& code, std::string_view file, std::size_t piece,
                       identify::Identity* identity,
                       identify::Counting counting = identify::Counting::kEveryFit) {
  identify::Identifier identifier(code, counting);
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  for (std::size_t at = 0; at < file.size(); at += piece) {
    identifier.feed(p + at, std::min(piece, file.size() - at));
  }
  *identity = identifier.finish();
  // The cards that the layout taken did not count, from the file fed again.
  for (std::size_t at = 0; identity->uncounted > 0 && at < file.size(); at += piece) {
    identifier.recount(p + at, std::min(piece, file.size() - at), identity);
  }
  check(identity->uncounted == 0, "cards left uncounted after the file was fed again");
  return identify::describe(*identity);
}

struct Decoded {
  Bytes records;
  std::vector<cardlayout::Damage> damage;
  cardlayout::Fault fault;
  bool ended = false;
};

Decoded decode(Layout layout, const cardcode::CardCode& code, const unsigned char* p, std::size_t n,
               std::size_t piece) {
  Decoded d;
  cardlayout::Decoder decoder(layout, code);
  Bytes room(16 * df::kRecordBytes);
  std::vector<cardlayout::Damage> damage(16);
  for (std::size_t at = 0; at < n && !decoder.fault();) {
    const std::size_t size = std::min(piece, n - at);
    std::size_t taken = 0;
    while (taken < size && !decoder.fault()) {
      std::int64_t made = 0;
      const std::size_t t =
          decoder.decode(p + at + taken, size - taken, room.data(), 16, &made, damage.data());
      check(t > 0 || made > 0 || decoder.fault(), "the decoder made no progress");
      taken += t;
      d.records.insert(d.records.end(), room.begin(), room.begin() + made * df::kRecordBytes);
      d.damage.insert(d.damage.end(), damage.begin(), damage.begin() + made);
    }
    at += size;
  }
  const std::int64_t last = decoder.finish(room.data());
  d.records.insert(d.records.end(), room.begin(), room.begin() + last * df::kRecordBytes);
  d.damage.resize(d.records.size() / df::kRecordBytes);
  d.fault = decoder.fault();
  d.ended = decoder.ended();
  check(decoder.cards() == static_cast<std::int64_t>(d.records.size() / df::kRecordBytes),
        "the decoder's count is not the cards it made");
  return d;
}

std::vector<std::int32_t> values_of(const Bytes& records) {
  std::vector<std::int32_t> values;
  for (std::size_t at = 0; at < records.size(); at += df::kRecordBytes) {
    for (int k = 1; k <= df::kColumns; ++k) values.push_back(df::column(records.data() + at, k));
  }
  return values;
}

// The layout source over the file as records in memory serves the records
// the decoder made, and stops where it stopped.
void check_source(Layout layout, const cardcode::CardCode& code, std::string_view file,
                  const Decoded& d) {
  iolayer::RecordPieces pieces;
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  const auto whole = static_cast<std::int64_t>(file.size() / df::kRecordBytes);
  const int tail = static_cast<int>(file.size() % df::kRecordBytes);
  pieces.supply({p, 1, whole, true, tail, p + whole * df::kRecordBytes});
  layoutsource::LayoutSource source(pieces, layout, code);
  check(source.open("file") == 0, "the layout source does not open");
  Bytes served;
  std::int32_t n = 1;
  int rc = 0;
  for (;;) {
    const unsigned char* record = nullptr;
    rc = source.read(n, &record);
    if (rc != 0) break;
    std::int64_t count = 0;
    const unsigned char* in = source.peek(n, &count);
    check(in == record && count >= 1, "peek disagrees with read");
    served.insert(served.end(), in, in + count * df::kRecordBytes);
    n = static_cast<std::int32_t>(n + count);
  }
  check(served == d.records, "the layout source serves other records than the decoder makes");
  check((rc == iolayer::kPastEnd) == !d.fault, "the layout source ends otherwise than the decoder");
}

}  // namespace

int layout_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::uint8_t flags = params.byte();
  const std::size_t piece = 1 + params.byte();
  const std::string_view file = params.rest();
  const cardcode::CardCode& code =
      *cardcode::find(cardcode::kNames[static_cast<std::size_t>((flags >> 3 & 3) % 3)]);

  identify::Identity identity;
  const std::string line = identified(code, file, file.size() + 1, &identity);
  identify::Identity again;
  check(identified(code, file, piece, &again) == line, "identification depends on the pieces");
  check(identified(code, file, piece, &again, identify::Counting::kFirstFit) == line,
        "counting for the first layout that fits finds otherwise than counting for every one");

  Layout from = cardlayout::kLayouts[flags & 3];
  if ((flags & 4) != 0) {
    if (!identity.card_file) return 0;
    from = identity.layout;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  const Decoded d = decode(from, code, p, file.size(), piece);
  if (identity.card_file && from == identity.layout) {
    check(!d.fault, "a file identified as a layout does not decode in it");
    check(static_cast<std::int64_t>(d.records.size() / df::kRecordBytes) == identity.cards.cards,
          "identification counts other cards than the decoder makes");
  }
  check_source(from, code, file, d);

  bool damaged = false;
  for (const auto& damage : d.damage) damaged = damaged || damage.any();
  const std::int64_t count = static_cast<std::int64_t>(d.records.size() / df::kRecordBytes);
  for (const Layout to : cardlayout::kLayouts) {
    Bytes bytes(static_cast<std::size_t>(count * cardlayout::max_card_bytes(to) + 16));
    cardlayout::Fault fault;
    const unsigned char* end =
        cardlayout::Encoder(to, code).encode(d.records.data(), count, 1, bytes.data(), &fault);
    if (end == nullptr) {
      check(to == Layout::kEbcdic && fault.kind == cardlayout::Fault::Kind::kNoEbcdic,
            "a card that has every layout but ebcdic is refused");
      continue;
    }
    bytes.resize(static_cast<std::size_t>(end - bytes.data()));
    const Decoded back = decode(to, code, bytes.data(), bytes.size(), piece);
    check(!back.fault, "a converted file does not read back");
    check(values_of(back.records) == values_of(d.records),
          "a card does not convert back to itself");
    if (to == from && !d.fault && !damaged && (to == Layout::kCbn || to == Layout::kEbcdic)) {
      // Up to the cbn end-of-file mark, the bytes themselves.
      check(std::equal(bytes.begin(), bytes.end(), p), "a sound file is not made again as it was");
      check(d.ended || bytes.size() == file.size(), "a sound file is made again shorter");
    }
  }
  return 0;
}

DECK_FUZZ_ENTRY(layout_harness)

}  // namespace fuzz

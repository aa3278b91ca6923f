// The card layouts on any bytes: identification, decoding in any layout in
// pieces of any size, the layout source over records in memory, and
// conversion to every layout and back.
//
// Input: flags (bits 0-1 the layout read, bit 7 set: the layout after
// them, octal for 0; bit 2 read the layout identified instead, bits 3-4
// the text's card code, bits 5 and 6 both set: identify a large file made
// of the input as well), a piece size, with bits 5 and 6 a card count,
// then the file.
// Invariants: identification finds the same in any pieces, counting the
// cards of every layout that fits or of the first (and again), and read as
// a stream (once, counting every layout, stopping where no layout can fit
// any more) as a regular file (counting the first, the file fed again, and
// in parts as identify_file reads a large one); a file identified as a
// layout decodes in it, with the damage identification told; a layout
// source serves what the decoder makes; a card that converts to a layout
// converts back to the same column values, and a cbn, ebcdic or octal file
// without damage is made again byte for byte (octal without carriage
// returns, and with a line end after its last line); a text file's control
// card lines (~eor, ~eof, ~eoi) are made again as they were; the decoder's
// many cards a call make what the fixed layouts make card by card and
// column by column, and a whole conversion (convert::run, written and only
// checked) writes what converting card by card writes and ends at the same
// fault.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "cardcode/ebcdic.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/cbn.hpp"
#include "cardfile/convert.hpp"
#include "cardfile/identify.hpp"
#include "cardfile/layout_source.hpp"
#include "format/deck_format.hpp"
#include "fuzz_support.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"

namespace fuzz {

namespace {

namespace df = deck_format;
using card_layout::Layout;
using Bytes = std::vector<unsigned char>;

// The lines of text made of records: a control card's line (~eor, ~eof,
// ~eoi) for exactly the cards that are one, a card punched in column 1
// alone with rows 7-8-9, 6-7-9 or 6-7-8-9.
void check_control_lines(const Bytes& text, const Bytes& records) {
  std::size_t at = 0;
  for (std::size_t r = 0; r < records.size(); r += df::kRecordBytes) {
    const auto* from = text.data() + at;
    const auto* stop = std::find(from, text.data() + text.size(), '\n');
    const std::size_t end = at + static_cast<std::size_t>(stop - from);
    const std::string_view line(reinterpret_cast<const char*>(text.data()) + at, end - at);
    bool blank = true;
    for (int k = 2; k <= df::kColumns; ++k) blank = blank && df::column(records.data() + r, k) == 0;
    const std::int32_t first = df::column(records.data() + r, 1);
    const std::string_view want = !blank         ? ""
                                  : first == 007 ? "~eor"
                                  : first == 015 ? "~eof"
                                  : first == 017 ? "~eoi"
                                                 : "";
    check(want.empty() ? line.substr(0, 2) != "~e" : line == want,
          "a control card is not written as its line, or another card is");
    at = end + 1;
  }
}

std::string identified(const card_code::CardCode& code, std::string_view file, std::size_t piece,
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

// Identification of a stream: read once, every layout counted as it comes,
// and no further than where no layout can fit.
std::string streamed(const card_code::CardCode& code, std::string_view file, std::size_t piece,
                     identify::Identity* identity) {
  identify::Identifier identifier(code, identify::Counting::kEveryFit);
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  for (std::size_t at = 0; at < file.size() && !identifier.no_layout_can_fit(); at += piece) {
    identifier.feed(p + at, std::min(piece, file.size() - at));
  }
  *identity = identifier.finish();
  check(identity->uncounted == 0, "a stream's identification leaves cards uncounted");
  return identify::describe(*identity);
}

// Identification as identify_file reads a large regular file: its first part
// alone, then the rest in parts each from a multiple of kPartAlignment,
// each read no further than where no layout can fit it, put together in
// file order; front to back when text still fits the first part.
std::string in_parts(const card_code::CardCode& code, std::string_view file, std::size_t piece,
                     identify::Identity* identity) {
  constexpr std::size_t kPart = identify::kPartAlignment;
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  const auto feed = [p, piece](identify::Identifier& id, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to && !id.no_layout_can_fit(); at += piece) {
      id.feed(p + at, std::min(piece, to - at));
    }
  };
  identify::Identifier first(code, identify::Counting::kFirstFit);
  feed(first, 0, kPart);
  if (first.lines_fit())
    return identified(code, file, piece, identity, identify::Counting::kFirstFit);
  if (!first.no_layout_can_fit()) {
    for (std::size_t from = kPart; from < file.size(); from += kPart) {
      identify::Identifier part(first, from);
      feed(part, from, std::min(from + kPart, file.size()));
      first.append(part);
      if (first.no_layout_can_fit()) break;
    }
  }
  *identity = first.finish();
  for (std::size_t at = 0; identity->uncounted > 0 && at < file.size(); at += piece) {
    first.recount(p + at, std::min(piece, file.size() - at), identity);
  }
  check(identity->uncounted == 0, "cards left uncounted after the parts");
  return identify::describe(*identity);
}

// The ways a regular file and a stream are identified find the same.
void check_readings(const card_code::CardCode& code, std::string_view file, std::size_t piece,
                    const std::string& line, const identify::Identity& identity) {
  identify::Identity other;
  check(streamed(code, file, piece, &other) == line,
        "a stream is identified otherwise than a regular file");
  check(other.fits == identity.fits && other.why == identity.why,
        "a stream's layouts and reasons are not a regular file's");
  // The regular file's reading of the programs, over records in memory.
  iolayer::RecordPieces pieces;
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  const auto whole = static_cast<std::int64_t>(file.size() / df::kRecordBytes);
  const int tail = static_cast<int>(file.size() % df::kRecordBytes);
  pieces.supply({p, 1, whole, true, tail, p + whole * df::kRecordBytes});
  check(layout_source::identify_file(pieces, "file", code, &other) == 0,
        "identify_file fails on records in memory");
  check(identify::describe(other) == line, "identify_file finds otherwise than an Identifier");
  if (file.size() >= 2 * identify::kPartAlignment) {
    check(in_parts(code, file, piece, &other) == line,
          "a file identified in parts is identified otherwise than front to back");
    check(other.fits == identity.fits && other.why == identity.why,
          "the parts' layouts and reasons are not those front to back");
  }
}

// A file of three parts: the input's first `cards` cards (of 160 bytes)
// over and over for two, then the rest of it over and over for one, so
// that what the rest holds fills whole blocks of a later part, after cards
// that fit what the first cards fit.
std::string large_file(std::string_view file, std::size_t cards) {
  constexpr std::size_t kPart = identify::kPartAlignment;
  const std::size_t block = std::min(cards, file.size() / df::kRecordBytes) * df::kRecordBytes;
  std::string big;
  if (block == 0) return big;
  big.reserve(3 * kPart + file.size());
  while (big.size() < 2 * kPart) big.append(file.substr(0, block));
  const std::string_view rest = file.substr(block);
  while (!rest.empty() && big.size() < 3 * kPart) big.append(rest);
  return big;
}

struct Decoded {
  Bytes records;
  std::vector<card_layout::Damage> damage;
  card_layout::Fault fault;
  bool ended = false;
};

Decoded decode(Layout layout, const card_code::CardCode& code, const unsigned char* p,
               std::size_t n, std::size_t piece) {
  Decoded d;
  card_layout::Decoder decoder(layout, code);
  Bytes room(16 * df::kRecordBytes);
  std::vector<card_layout::Damage> damage(16);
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
void check_source(Layout layout, const card_code::CardCode& code, std::string_view file,
                  const Decoded& d) {
  iolayer::RecordPieces pieces;
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  const auto whole = static_cast<std::int64_t>(file.size() / df::kRecordBytes);
  const int tail = static_cast<int>(file.size() % df::kRecordBytes);
  pieces.supply({p, 1, whole, true, tail, p + whole * df::kRecordBytes});
  layout_source::LayoutSource source(pieces, layout, code);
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

// The fixed layouts decoded card by card, column by column, as the plain
// reference of the decoder's many cards a call.
Decoded decode_by_card(Layout layout, const unsigned char* p, std::size_t n) {
  Decoded d;
  const auto size = static_cast<std::size_t>(card_layout::card_bytes(layout));
  std::size_t at = 0;
  for (; at + size <= n; at += size) {
    const unsigned char* card = p + at;
    if (layout == Layout::kCbn && card[0] == cbn::kEndOfFile) {
      d.ended = true;
      return d;
    }
    Bytes record(df::kRecordBytes, 0);
    card_layout::Damage damage;
    for (int k = 1; k <= df::kColumns; ++k) {
      if (layout == Layout::kBin) break;
      if (layout == Layout::kEbcdic) {
        df::put_column(record.data(), k, ebcdic::values()[card[k - 1]]);
        continue;
      }
      cbn::Check c = cbn::Check::kSound;
      df::put_column(record.data(), k, cbn::column(card, k, &c));
      auto& mask = c == cbn::Check::kParity ? damage.parity : damage.mark;
      if (c != cbn::Check::kSound) {
        mask[static_cast<std::size_t>(k - 1) / 64] |= std::uint64_t{1} << ((k - 1) % 64);
      }
    }
    if (layout == Layout::kBin) record.assign(card, card + df::kRecordBytes);
    d.records.insert(d.records.end(), record.begin(), record.end());
    d.damage.push_back(damage);
  }
  if (at < n && !(layout == Layout::kCbn && p[at] == cbn::kEndOfFile)) {
    const auto kept = static_cast<int>(n - at);
    d.fault = {card_layout::Fault::Kind::kCutShort, static_cast<std::int64_t>(d.damage.size()) + 1,
               (layout == Layout::kEbcdic ? kept : kept / 2) + 1};
  }
  d.ended = d.ended || (at < n && layout == Layout::kCbn && p[at] == cbn::kEndOfFile);
  return d;
}

bool same_damage(const std::vector<card_layout::Damage>& a,
                 const std::vector<card_layout::Damage>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.parity == y.parity && x.mark == y.mark;
  });
}

// The conversion of the decoded cards card by card, as convert::run must
// give it: the cards up to the first that is damaged or that the layout
// cannot hold, then the decoder's fault; the fault that ended it, if any.
std::string convert_by_card(const Decoded& d, Layout to, const card_code::CardCode& code,
                            card_layout::Fault* fault) {
  const card_layout::Encoder encoder(to, code);
  std::string out;
  Bytes room(static_cast<std::size_t>(card_layout::max_card_bytes(to) + 8));
  *fault = {};
  for (std::size_t i = 0; i < d.damage.size(); ++i) {
    const auto card = static_cast<std::int64_t>(i) + 1;
    if (d.damage[i].any()) {
      fault->card = card;
      fault->column = d.damage[i].first(&fault->kind);
      return out;
    }
    const unsigned char* end =
        encoder.encode(d.records.data() + i * df::kRecordBytes, 1, card, room.data(), fault);
    if (end == nullptr) return out;
    out.append(reinterpret_cast<const char*>(room.data()),
               static_cast<std::size_t>(end - room.data()));
  }
  *fault = d.fault;
  return out;
}

// convert::run over the file as records in memory, into a string and only
// checking, against the conversion card by card.
void check_conversion(Layout from, Layout to, const card_code::CardCode& code,
                      std::string_view file, const Decoded& d) {
  card_layout::Fault expected;
  const std::string by_card = convert_by_card(d, to, code, &expected);
  for (const bool write : {true, false}) {
    iolayer::RecordPieces pieces;
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    const auto whole = static_cast<std::int64_t>(file.size() / df::kRecordBytes);
    const int tail = static_cast<int>(file.size() % df::kRecordBytes);
    pieces.supply({p, 1, whole, true, tail, p + whole * df::kRecordBytes});
    layout_source::LayoutSource source(pieces, from, code);
    std::string out;
    iolayer::Writer writer(&out);
    const convert::Outcome o = convert::run(source, "file", to, code, write ? &writer : nullptr);
    if (!expected) {
      check(o.kind == convert::Outcome::Kind::kDone, "a conversion card by card that ends fails");
      check(o.cards == static_cast<std::int64_t>(d.damage.size()),
            "a conversion counts other cards than there are");
      check(!write || out == by_card, "a conversion writes other bytes than card by card");
      continue;
    }
    check(o.kind == convert::Outcome::Kind::kFault && o.fault.kind == expected.kind &&
              o.fault.card == expected.card && o.fault.column == expected.column,
          "a conversion ends at another fault than card by card");
    check(!write || (out.size() <= by_card.size() && by_card.compare(0, out.size(), out) == 0),
          "a conversion that fails writes other bytes than the cards before the fault");
  }
}

// A file identified as a layout and decoded in it: the decoder makes what
// identification counted.
void check_as_identified(const identify::Identity& identity, const Decoded& d) {
  check(static_cast<std::int64_t>(d.records.size() / df::kRecordBytes) == identity.cards.cards,
        "identification counts other cards than the decoder makes");
  const identify::Flaws& f = identity.flaws;
  check((d.fault.kind == card_layout::Fault::Kind::kCutShort) == (f.cut != 0) &&
            (!d.fault || d.fault.kind == card_layout::Fault::Kind::kCutShort),
        "a file identified as a layout does not decode in it as identification tells");
  std::int64_t parity = 0;
  std::int64_t mark = 0;
  std::int64_t damaged = 0;
  for (const auto& damage : d.damage) {
    parity += std::popcount(damage.parity[0]) + std::popcount(damage.parity[1]);
    mark += std::popcount(damage.mark[0]) + std::popcount(damage.mark[1]);
    damaged += damage.any() ? 1 : 0;
  }
  check(parity == f.parity.count && mark == f.mark.count && damaged == f.cards,
        "identification counts other damaged columns than the decoder finds");
  check(f.cards + (f.cut != 0 ? 1 : 0) <= identity.cards.cards - f.cards,
        "a file with more damaged cards than sound ones is taken for a card file");
}

}  // namespace

int layout_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::uint8_t flags = params.byte();
  const std::size_t piece = 1 + params.byte();
  // A large file is read several times over: for one input in four.
  const bool large = (flags & 0x60) == 0x60;
  const std::size_t cards = large ? 1 + params.byte() % 16 : 0;
  const std::string_view file = params.rest();
  const card_code::CardCode& code =
      *card_code::find(card_code::kNames[static_cast<std::size_t>((flags >> 3 & 3) % 3)]);

  identify::Identity identity;
  const std::string line = identified(code, file, file.size() + 1, &identity);
  identify::Identity again;
  check(identified(code, file, piece, &again) == line, "identification depends on the pieces");
  check(identified(code, file, piece, &again, identify::Counting::kFirstFit) == line,
        "counting for the first layout that fits finds otherwise than counting for every one");
  check_readings(code, file, piece, line, identity);
  if (large) {
    // Pieces of at least a card: the file is large.
    const std::string big = large_file(file, cards);
    const std::size_t big_piece = piece * df::kRecordBytes + piece;
    identify::Identity big_identity;
    const std::string big_line =
        identified(code, big, big_piece, &big_identity, identify::Counting::kFirstFit);
    check_readings(code, big, big_piece, big_line, big_identity);
  }

  Layout from = card_layout::kLayouts[((flags & 3U) + ((flags & 0x80U) != 0 ? 4U : 0U)) %
                                      card_layout::kLayouts.size()];
  if ((flags & 4) != 0) {
    if (!identity.card_file) return 0;
    from = identity.layout;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  const Decoded d = decode(from, code, p, file.size(), piece);
  if (identity.card_file && from == identity.layout) check_as_identified(identity, d);
  check_source(from, code, file, d);
  if (!card_layout::is_lines(from)) {  // the fixed layouts, card by card
    const Decoded by_card = decode_by_card(from, p, file.size());
    check(by_card.records == d.records && same_damage(by_card.damage, d.damage),
          "the decoder makes other records or damage than card by card");
    check(by_card.fault.kind == d.fault.kind && by_card.fault.card == d.fault.card &&
              by_card.fault.column == d.fault.column && by_card.ended == d.ended,
          "the decoder ends otherwise than card by card");
  }
  for (const Layout to : card_layout::kLayouts) check_conversion(from, to, code, file, d);

  bool damaged = false;
  for (const auto& damage : d.damage) damaged = damaged || damage.any();
  const std::int64_t count = static_cast<std::int64_t>(d.records.size() / df::kRecordBytes);
  for (const Layout to : card_layout::kLayouts) {
    Bytes bytes(static_cast<std::size_t>(count * card_layout::max_card_bytes(to) + 16));
    card_layout::Fault fault;
    const unsigned char* end =
        card_layout::Encoder(to, code).encode(d.records.data(), count, 1, bytes.data(), &fault);
    if (end == nullptr) {
      check(to == Layout::kEbcdic && fault.kind == card_layout::Fault::Kind::kNoEbcdic,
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
    if (to == from && !d.fault && to == Layout::kOctal &&
        file.find('\r') == std::string_view::npos && (file.empty() || file.back() == '\n')) {
      check(bytes.size() == file.size() && std::equal(bytes.begin(), bytes.end(), p),
            "an octal file is not made again as it was");
    }
    if (to == Layout::kText && !d.fault) check_control_lines(bytes, d.records);
  }
  return 0;
}

DECK_FUZZ_ENTRY(layout_harness)

}  // namespace fuzz

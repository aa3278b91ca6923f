/*
 * Turns card files of several layouts into 160-byte column-binary records and back. A Decoder
 * takes the file in pieces of any size: decode() sends them to the fixed-size or the line reader,
 * both of which hold a card or line cut by the end of a piece in keep_ until the next call, and
 * finish() settles what is left there. A fault or an end mark stops the decoder for good, while
 * damaged cbn columns are only reported and counted. An Encoder keeps no such state and writes
 * whole records in one call.
 */
#include "cardfile/card_layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "cardcode/ebcdic.hpp"
#include "cardfile/card_octal.hpp"
#include "cardfile/cbn.hpp"
#include "cardfile/cbn_avx2.hpp"

namespace card_layout {

namespace df = deck_format;

std::string_view name(Layout layout) {
  // The enum value is the index, so kNames must stay in the order of Layout.
  return kNames[static_cast<std::size_t>(layout)];
}

std::optional<Layout> layout_named(std::string_view text) {
  for (const Layout layout : kLayouts) {
    if (name(layout) == text) return layout;
  }
  return std::nullopt;
}

// The names as a list for a message. The last item gets " or " before it: `last` when one is
// given, otherwise the final layout name.
std::string names_text(std::string_view last) {
  std::string text;
  for (std::size_t l = 0; l < kNames.size(); ++l) {
    if (l > 0) text += l + 1 == kNames.size() && last.empty() ? " or " : ", ";
    text += kNames[l];
  }
  if (!last.empty()) text += " or " + std::string(last);
  return text;
}

// The size of one card in bytes, or 0 for the line layouts, whose cards vary in length.
// decode_fixed divides by this size, so it must not be reached with 0.
int card_bytes(Layout layout) {
  switch (layout) {
    case Layout::kBin:
    case Layout::kCbn:
      return df::kRecordBytes;
    case Layout::kEbcdic:
      return df::kColumns;
    case Layout::kText:
    case Layout::kOctal:
      break;
  }
  return 0;
}

// The most bytes a card can take, for sizing output; the 1 added for lines is the newline that
// encode() writes after each.
int max_card_bytes(Layout layout) {
  switch (layout) {
    case Layout::kText:
      return card_text::kMaxLine + 1;
    case Layout::kOctal:
      return card_octal::kLineLength + 1;
    default:
      return card_bytes(layout);
  }
}

std::string reason(const Fault& fault, const card_code::CardCode& code) {
  switch (fault.kind) {
    case Fault::Kind::kNone:
      break;
    case Fault::Kind::kParity:
      return "parity";
    case Fault::Kind::kCardMark:
      return "card mark out of place";
    case Fault::Kind::kCutShort:
      return "card cut short";
    case Fault::Kind::kNoEbcdic:
      return "no EBCDIC code";
    case Fault::Kind::kTooLong:
      return "line too long";
    case Fault::Kind::kNoCharacter:
      return "no character of " + std::string(code.name());
    case Fault::Kind::kBadRaw:
      return "no octal column value of a ~raw line";
    case Fault::Kind::kRawTooMany:
      return (fault.extra == 1 ? std::string("one value")
                               : std::to_string(fault.extra) + " values") +
             " too many on a ~raw line, which holds 80";
    case Fault::Kind::kNotOctal:
      return "not four octal digits";
    case Fault::Kind::kBlank:
      return "a blank out of place";
    case Fault::Kind::kTooShort:
      return "line too short";
  }
  return "";
}

// The first damaged column, from 1, or 0 when there is none, in which case *kind is left as it
// was. Word 0 holds columns 1 to 64 and word 1 the rest: bit 5 of word 1 is column 64 + 5 + 1 =
// 70. A column in both masks is told as parity.
int Damage::first(Fault::Kind* kind) const {
  for (std::size_t w = 0; w < 2; ++w) {
    const std::uint64_t both = parity[w] | mark[w];
    if (both == 0) continue;
    const int bit = std::countr_zero(both);
    *kind = (parity[w] >> bit & 1U) != 0 ? Fault::Kind::kParity : Fault::Kind::kCardMark;
    return static_cast<int>(w) * 64 + bit + 1;
  }
  return 0;
}

int Damage::count() const {
  // The masks are joined before counting, so a column with both kinds of damage counts once.
  return std::popcount(parity[0] | mark[0]) + std::popcount(parity[1] | mark[1]);
}

// ---------------------------------------------------------------- Decoder

Decoder::Decoder(Layout layout, const card_code::CardCode& code)
    : layout_(layout),
      code_(&code),
      avx2_(card_code::simd::has_avx2()),
      gfni_(cbn::avx2::has_gfni()) {}

namespace {

// Whether a cbn card is sound, with its record written at `out` when it is
// (and there is an `out`).
bool sound_cbn(const unsigned char* in, unsigned char* out, bool avx2) {
#if DECK_CARD_SHUFFLES
  if (avx2) {
    // The AVX2 routine needs somewhere to write, so a card that is only checked goes to a scratch
    // record.
    std::array<unsigned char, df::kRecordBytes> scratch;
    return cbn::avx2::record_if_sound(out != nullptr ? out : scratch.data(), in);
  }
#endif
  static_cast<void>(avx2);
  if (!cbn::card_sound(in)) return false;
  if (out != nullptr) cbn::put_record(out, in);
  return true;
}

}  // namespace

// Decodes one whole card, for cards that cannot go through cards_in_place: those put together from
// two pieces and cbn cards with damage. With a null `out` a cbn card is still checked.
void Decoder::card(const unsigned char* in, unsigned char* out, Damage* damage) {
  switch (layout_) {
    case Layout::kBin:
      if (out != nullptr) std::memcpy(out, in, df::kRecordBytes);
      break;
    case Layout::kCbn: {
      if (sound_cbn(in, out, avx2_)) {
        // No column to check one by one.
        if (damage != nullptr) *damage = {};
        break;
      }
      Damage d;
      for (int k = 1; k <= df::kColumns; ++k) {
        cbn::Check check = cbn::Check::kSound;
        // The value is written even when the check fails, so a damaged card still yields a full
        // record and the masks tell which columns to doubt.
        const std::int32_t value = cbn::column(in, k, &check);
        if (out != nullptr) df::put_column(out, k, value);
        if (check == cbn::Check::kSound) continue;
        auto& mask = check == cbn::Check::kParity ? d.parity : d.mark;
        mask[static_cast<std::size_t>((k - 1) / 64)] |= std::uint64_t{1} << ((k - 1) % 64);
      }
      if (damage != nullptr) *damage = d;
      if (d.any()) ++damaged_;
      break;
    }
    case Layout::kEbcdic: {
      if (out == nullptr) break;
      const auto& values = ebcdic::values();
      for (int k = 1; k <= df::kColumns; ++k) df::put_column(out, k, values[in[k - 1]]);
      break;
    }
    case Layout::kText:
    case Layout::kOctal:
      break;
  }
}

// Decodes up to `count` whole cards straight from the input and returns how many were done. Only
// cbn can stop early, at the first card that is not sound, which the caller must then take by
// itself.
std::int64_t Decoder::cards_in_place(const unsigned char* in, std::int64_t count,
                                     unsigned char* out, Damage* damage) {
  const auto n = static_cast<std::size_t>(count);
  switch (layout_) {
    case Layout::kBin:
      if (out != nullptr) std::memcpy(out, in, n * df::kRecordBytes);
      break;
    case Layout::kCbn: {
      std::size_t sound = 0;
#if DECK_CARD_SHUFFLES
      sound = gfni_   ? cbn::avx2::sound_cards_gfni(in, n, out)
              : avx2_ ? cbn::avx2::sound_cards(in, n, out)
                      : cbn::sound_cards(in, n, out);
#else
      sound = cbn::sound_cards(in, n, out);
#endif
      // Only the cards done are cleared; the entry of the card that stopped the run is left to
      // card().
      if (damage != nullptr) std::fill(damage, damage + sound, Damage{});
      return static_cast<std::int64_t>(sound);
    }
    case Layout::kEbcdic:
      for (std::size_t i = 0; i < n; ++i) {
        card(in + i * df::kColumns, out != nullptr ? out + i * df::kRecordBytes : nullptr, nullptr);
      }
      break;
    case Layout::kText:
    case Layout::kOctal:
      return 0;  // lines: never whole cards in place
  }
  if (damage != nullptr) std::fill(damage, damage + n, Damage{});
  return count;
}

// Takes bytes from the piece, returns how many were used and sets *cards to the records made.
// After a fault nothing more is taken; after an end mark all input is swallowed, so a caller can
// read on to the end of the file without getting cards.
std::size_t Decoder::decode(const unsigned char* in, std::size_t n, unsigned char* out,
                            std::int64_t most, std::int64_t* cards, Damage* damage) {
  *cards = 0;
  if (fault_) return 0;
  if (ended_) return n;
  return is_lines(layout_) ? decode_text(in, n, out, most, cards)
                           : decode_fixed(in, n, out, most, cards, damage);
}

std::size_t Decoder::decode_fixed(const unsigned char* in, std::size_t n, unsigned char* out,
                                  std::int64_t most, std::int64_t* cards, Damage* damage) {
  const auto size = static_cast<std::size_t>(card_bytes(layout_));
  std::size_t taken = 0;
  std::int64_t made = 0;
  while (made < most && taken < n) {
    // The mark counts only at the start of a card. With bytes kept, in[taken] lies inside a card,
    // where the same value is data.
    if (layout_ == Layout::kCbn && kept_ == 0 && in[taken] == cbn::kEndOfFile) {
      ended_ = true;
      taken = n;
      break;
    }
    // In ebcdic, 250 bytes pass 3 cards of 80 at once and leave 10 bytes to be kept below. A cbn
    // card is never skipped this way, since its damage must be found even when no record is
    // wanted.
    if (out == nullptr && layout_ != Layout::kCbn && kept_ == 0 && n - taken >= size) {
      // Cards with nothing to check and no record wanted: all passed at once.
      const auto passed = std::min(static_cast<std::int64_t>((n - taken) / size), most - made);
      taken += static_cast<std::size_t>(passed) * size;
      made += passed;
      continue;
    }
    if (kept_ == 0 && n - taken >= size) {
      // Whole cards in the piece: many a call, straight from it.
      const auto whole = std::min(static_cast<std::int64_t>((n - taken) / size), most - made);
      const std::int64_t done = cards_in_place(
          in + taken, whole, out != nullptr ? out + made * df::kRecordBytes : nullptr,
          damage != nullptr ? damage + made : nullptr);
      taken += static_cast<std::size_t>(done) * size;
      made += done;
      if (done == whole) continue;
      // A cbn card that is not sound, or the end-of-file mark: one at a time.
      if (in[taken] == cbn::kEndOfFile) continue;
    }
    const unsigned char* whole = in + taken;
    if (kept_ > 0 || n - taken < size) {
      // A card across two pieces is put together here.
      const std::size_t got = std::min(size - kept_, n - taken);
      std::memcpy(keep_.data() + kept_, in + taken, got);
      kept_ += got;
      taken += got;
      if (kept_ < size) break;
      whole = keep_.data();
      // Only the length is reset; the bytes in keep_ stay in place for the call to card() below.
      kept_ = 0;
    } else {
      taken += size;
    }
    card(whole, out != nullptr ? out + made * df::kRecordBytes : nullptr,
         damage != nullptr ? damage + made : nullptr);
    ++made;
  }
  *cards = made;
  // The running total numbers the card of a later fault, so it must cover all calls.
  cards_ += made;
  return taken;
}

namespace {

// A line of the octal layout that is no card, as a fault of card_text's
// kinds or of its own.
Fault octal_fault(const card_octal::LineFault& f) {
  using K = card_octal::LineFault::Kind;
  switch (f.kind) {
    case K::kNone:
      break;
    case K::kNotOctal:
      return {Fault::Kind::kNotOctal, 0, f.column};
    case K::kBlank:
      return {Fault::Kind::kBlank, 0, f.column};
    case K::kTooShort:
      return {Fault::Kind::kTooShort, 0, f.column};
    case K::kTooLong:
      return {Fault::Kind::kTooLong, 0, f.column};
  }
  return {};
}

Fault text_fault(const card_text::LineFault& f) {
  using K = card_text::LineFault::Kind;
  switch (f.kind) {
    case K::kNone:
      break;
    case K::kTooLong:
      return {Fault::Kind::kTooLong, 0, f.column};
    case K::kNoCharacter:
      return {Fault::Kind::kNoCharacter, 0, f.column};
    case K::kRawTooMany:
      return {Fault::Kind::kRawTooMany, 0, f.column, f.column - df::kColumns};
    case K::kBadRaw:
      return {Fault::Kind::kBadRaw, 0, f.column};
  }
  return {};
}

}  // namespace

// Reads one line into a record, or sets fault_ and returns false. Either way the kept bytes are
// dropped, so `text` may point into keep_ but is not to be used afterwards.
bool Decoder::line(std::string_view text, unsigned char* out) {
  Fault f = layout_ == Layout::kOctal ? octal_fault(card_octal::read_line(text, out))
                                      : text_fault(card_text::read_line(text, *code_, out));
  // The part that fitted in keep_ may read as a good card, yet bytes were cut off behind it, so
  // the line is still too long.
  if (!f && overlong_) f = {Fault::Kind::kTooLong, 0, df::kColumns + 1};
  overlong_ = false;
  kept_ = 0;
  if (!f) return true;
  fault_ = f;
  // cards_ must count just the cards before this one, which is why the callers raise it only after
  // line() succeeds.
  fault_.card = cards_ + 1;
  fault_.column = std::min(f.column, df::kColumns + 1);
  return false;
}

std::size_t Decoder::decode_text(const unsigned char* in, std::size_t n, unsigned char* out,
                                 std::int64_t most, std::int64_t* cards) {
  std::size_t taken = 0;
  std::int64_t made = 0;
  // Adds bytes to the kept line as far as there is room; what does not fit is dropped and only
  // remembered in overlong_, so a line without end cannot overrun keep_.
  const auto keep = [this](const unsigned char* p, std::size_t len) {
    const std::size_t got = std::min(len, kKeep - kept_);
    std::memcpy(keep_.data() + kept_, p, got);
    kept_ += got;
    if (got < len) overlong_ = true;
  };
  while (made < most && taken < n) {
    const void* found = std::memchr(in + taken, '\n', n - taken);
    // No line end in this piece: the rest is kept, and the line is read when its newline comes or
    // at finish().
    if (found == nullptr) {
      keep(in + taken, n - taken);
      taken = n;
      break;
    }
    const auto len =
        static_cast<std::size_t>(static_cast<const unsigned char*>(found) - in) - taken;
    unsigned char* record = out + made * df::kRecordBytes;
    std::string_view text(reinterpret_cast<const char*>(in + taken), len);
    // A line longer than the room kept is read as far as the room, as it is
    // when it comes in pieces: what it is told does not hang on the pieces.
    if (kept_ > 0 || overlong_ || len > kKeep) {
      keep(in + taken, len);
      text = std::string_view(reinterpret_cast<const char*>(keep_.data()), kept_);
    }
    if (ends_cards(text)) {
      // Nothing after the end is read as cards.
      kept_ = 0;
      ended_ = true;
      taken = n;
      break;
    }
    // A faulty line is not counted as taken, so the value returned is the offset where its part in
    // this piece starts.
    if (!line(text, record)) break;
    taken += len + 1;
    ++made;
    ++cards_;
  }
  *cards = made;
  return taken;
}

// To be called after the last piece. Returns 1 when a last line without a newline gave a record at
// `out`, otherwise 0; fault_ then tells whether something was wrong.
std::int64_t Decoder::finish(unsigned char* out) {
  if (fault_ || ended_) return 0;
  if (is_lines(layout_)) {
    if (kept_ == 0 && !overlong_) return 0;
    const std::string_view text(reinterpret_cast<const char*>(keep_.data()), kept_);
    if (ends_cards(text)) {
      kept_ = 0;
      ended_ = true;
      return 0;
    }
    if (!line(text, out)) return 0;
    ++cards_;
    return 1;
  }
  // Bytes left over in a fixed-size layout are always an incomplete card, as complete ones were
  // decoded at once.
  if (kept_ == 0) return 0;
  fault_.kind = Fault::Kind::kCutShort;
  fault_.card = cards_ + 1;
  // The first column not wholly there: 30 ebcdic bytes give column 31, and 101 bytes at two a
  // column give 50 whole columns, so column 51.
  fault_.column = static_cast<int>(layout_ == Layout::kEbcdic ? kept_ : kept_ / 2) + 1;
  return 0;
}

// ---------------------------------------------------------------- Encoder

Encoder::Encoder(Layout layout, const card_code::CardCode& code)
    : layout_(layout), code_(&code), avx2_(card_code::simd::has_avx2()) {}

// Writes `count` records in the layout and returns the end of the output, or nullptr with *fault
// set when a card cannot be written. `first` is the number of the first record, used only to
// number a faulty card. The caller provides room for max_card_bytes() a card.
unsigned char* Encoder::encode(const unsigned char* records, std::int64_t count, std::int64_t first,
                               unsigned char* out, Fault* fault) const {
  const auto n = static_cast<std::size_t>(count);
  switch (layout_) {
    case Layout::kBin:
      // The words as they stand, their low 4 bits written as 0: four words
      // at a time.
      for (std::size_t w = 0; w < n * df::kRecordBytes / 8; ++w) {
        std::uint64_t x = 0;
        // Copying through memcpy allows any alignment of both buffers; a record is 20 such steps.
        std::memcpy(&x, records + 8 * w, 8);
        x &= 0xFFF0FFF0FFF0FFF0ULL;
        std::memcpy(out + 8 * w, &x, 8);
      }
      return out + n * df::kRecordBytes;
    case Layout::kCbn:
#if DECK_CARD_SHUFFLES
      if (avx2_) {
        cbn::avx2::put_cards(out, records, n);
        return out + n * df::kRecordBytes;
      }
#endif
      cbn::put_cards(out, records, n);
      return out + n * df::kRecordBytes;
    case Layout::kEbcdic: {
      const auto& bytes = ebcdic::bytes();
      for (std::int64_t i = 0; i < count; ++i, records += df::kRecordBytes) {
        for (int k = 1; k <= df::kColumns; ++k) {
          const int b = bytes[static_cast<std::size_t>(df::column(records, k))];
          // A negative entry marks punches that have no EBCDIC byte. The cards before this one are
          // already at `out`, but the null return no longer tells where they end.
          if (b < 0) {
            *fault = {Fault::Kind::kNoEbcdic, first + i, k};
            return nullptr;
          }
          out[k - 1] = static_cast<unsigned char>(b);
        }
        out += df::kColumns;
      }
      return out;
    }
    case Layout::kText:
      for (std::int64_t i = 0; i < count; ++i, records += df::kRecordBytes) {
        char* p = card_text::put_line(reinterpret_cast<char*>(out), records, *code_);
        *p++ = '\n';
        out = reinterpret_cast<unsigned char*>(p);
      }
      return out;
    case Layout::kOctal:
      for (std::int64_t i = 0; i < count; ++i, records += df::kRecordBytes) {
        char* p = card_octal::put_line(reinterpret_cast<char*>(out), records);
        *p++ = '\n';
        out = reinterpret_cast<unsigned char*>(p);
      }
      return out;
  }
  return out;
}

}  // namespace card_layout

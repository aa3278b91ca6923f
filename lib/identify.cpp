#include "identify.hpp"

#include <algorithm>
#include <cstring>

#include "ebcdic.hpp"
#include "recordformat.hpp"

namespace identify {

namespace df = deckformat;
using cardlayout::Fault;

std::size_t Cards::best_code() const {
  std::size_t best = 0;
  for (std::size_t c = 1; c < characters.size(); ++c) {
    // Strictly greater keeps the earlier code on a tie: counts 2, 2, 1 give index 0. All zeros
    // give 0 as well, so describe() checks the count before it names a best code.
    if (characters[c] > characters[best]) best = c;
  }
  return best;
}

int Identity::fitting() const {
  return static_cast<int>(std::count(fits.begin(), fits.end(), true));
}

// One layout's progress through the file. While it is alive and counting, uncounted plus the cards
// counted so far equals decoder.cards(); a card half read when counting starts belongs to the
// counted ones, as it is completed later.
struct Identifier::Candidate {
  Candidate(Layout layout, const cardcode::CardCode& code) : decoder(layout, code) {}
  cardlayout::Decoder decoder;
  bool alive = true;
  bool counting = false;       // its cards are counted as they come
  std::int64_t uncounted = 0;  // the cards it made before it counted
  Cards cards;
  Fault damage;  // cbn: the first damaged column
};

namespace {

// The bytes that are characters of the 029 code in EBCDIC.
std::array<bool, 256> ebcdic_characters() {
  std::array<bool, 256> member{};
  const cardcode::CardCode& code029 = cardcode::default_code();
  for (int b = 0; b < ebcdic::kBytes; ++b) {
    member[static_cast<std::size_t>(b)] =
        code029.decode(ebcdic::value(static_cast<unsigned char>(b))).is_character();
  }
  return member;
}

}  // namespace

Identifier::Identifier(const cardcode::CardCode& code, Counting counting)
    : code_(&code),
      counting_(counting),
      again_(Layout::kBin, code),
      records_(new unsigned char[kBatch * df::kRecordBytes]),
      damage_(new cardlayout::Damage[kBatch]),
      ebcdic_characters_of_(ebcdic_characters()) {
  candidates_.reset(new Candidate[4]{
      {Layout::kBin, code}, {Layout::kCbn, code}, {Layout::kEbcdic, code}, {Layout::kText, code}});
}

// The part's counting is set here, once: made to count nothing as it goes,
// it starts counting no other layout.
Identifier::Identifier(const Identifier& first, std::uint64_t offset)
    : Identifier(*first.code_, Counting::kNone) {
  bytes_ = offset;
  const std::optional<Layout> counted = first.first_fit();
  for (std::size_t l = 0; l < 3; ++l) {
    Candidate& c = candidates_[l];
    const int size = cardlayout::card_bytes(cardlayout::kLayouts[l]);
    c.decoder.begin_after(static_cast<std::int64_t>(offset / static_cast<std::uint64_t>(size)));
    // After cbn's end-of-file mark no later part is read as cbn.
    c.alive = first.candidates_[l].alive && !first.candidates_[l].decoder.ended();
    c.counting = first.counting_ != Counting::kNone && cardlayout::kLayouts[l] == counted;
  }
  candidates_[3].alive = false;
}

// Defaulted here and not in the header, because the unique_ptr can delete Candidates only where
// their type is complete.
Identifier::~Identifier() = default;

void Identifier::try_only(Layout layout) {
  for (std::size_t l = 0; l < 4; ++l) {
    if (cardlayout::kLayouts[l] != layout) candidates_[l].alive = false;
  }
}

bool Identifier::text_fits() const {
  return candidates_[3].alive && !candidates_[3].decoder.doomed();
}

std::optional<Layout> Identifier::first_fit() const {
  for (std::size_t l = 0; l < 4; ++l) {
    if (candidates_[l].alive) return cardlayout::kLayouts[l];
  }
  return std::nullopt;
}

void Identifier::append(Identifier& next) {
  for (std::size_t l = 0; l < 3; ++l) {
    Candidate& c = candidates_[l];
    Candidate& n = next.candidates_[l];
    // After cbn's end-of-file mark nothing more is read as cards.
    if (!c.alive || c.decoder.ended()) continue;
    c.alive = n.alive;
    c.damage = n.damage;
    c.counting = c.counting && n.counting;
    // A layout not counted all along is counted again from the start.
    if (!c.counting) c.cards = {};
    c.cards.column_binary += n.cards.column_binary;
    for (std::size_t k = 0; k < c.cards.characters.size(); ++k) {
      c.cards.characters[k] += n.cards.characters[k];
    }
    // The part's decoder numbers its cards from the file's start, and
    // holds what the file's end may find of a card cut short.
    c.decoder = n.decoder;
  }
  if (low_bits_at_ < 0) low_bits_at_ = next.low_bits_at_;
  ebcdic_characters_ += next.ebcdic_characters_;
  bytes_ = next.bytes_;
}

void Identifier::count(Cards& cards, const unsigned char* records, std::int64_t n) const {
  for (std::int64_t i = 0; i < n; ++i) {
    if (recordformat::marker_ok(records + i * df::kRecordBytes)) ++cards.column_binary;
  }
  fit_.count(records, n, &cards.characters);
}

// The low 4 bits of every little-endian word, that is of every byte at an
// even offset, eight bytes at a time.
void Identifier::check_low_bits(const unsigned char* bytes, std::size_t n) {
  // Only the first offending byte is of use, for the message in finish(), so later pieces are not
  // searched.
  if (low_bits_at_ >= 0) return;
  std::size_t i = 0;
  // Align the words with the file's: start at an even offset.
  if ((bytes_ & 1U) != 0 && n > 0) i = 1;
  constexpr std::uint64_t kLowOfWords = 0x000F000F000F000FULL;
  std::uint64_t any = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    any |= w & kLowOfWords;
  }
  for (; i < n; i += 2) any |= bytes[i] & 0x0FU;
  if (any == 0) return;
  // The fast pass tells only that some byte is bad; this one finds which. bytes_ is still the
  // offset of this piece's start, since feed() adds n afterwards: with bytes_ at 161, j = 1 is
  // byte 162 of the file.
  for (std::size_t j = (bytes_ & 1U) != 0 ? 1 : 0; j < n; j += 2) {
    if ((bytes[j] & 0x0FU) != 0) {
      low_bits_at_ = static_cast<std::int64_t>(bytes_ + j);
      return;
    }
  }
}

// Runs a layout's decoder over the bytes: making records and counting them
// when the layout counts, else only reading the cards (and checking cbn's).
void Identifier::decode(Candidate& c, int l, const unsigned char* bytes, std::size_t n) {
  unsigned char* out = c.counting ? records_.get() : nullptr;
  std::size_t at = 0;
  // A pending part of a card would put the card boundaries elsewhere than at multiples of 160 from
  // `bytes`, so such a piece takes the general loop. For 500 bytes with nothing pending, three
  // cards are counted in place and the last 20 bytes go to the loop below.
  if (l == 0 && c.counting && c.decoder.pending() == 0) {
    // bin's whole cards are records as they stand: counted where they lie,
    // and only read by the decoder, not copied.
    const std::size_t whole = n - n % df::kRecordBytes;
    count(c.cards, bytes, static_cast<std::int64_t>(whole / df::kRecordBytes));
    while (at < whole) {
      std::int64_t made = 0;
      at += c.decoder.decode(bytes + at, whole - at, nullptr, kBatch, &made);
    }
    out = records_.get();
  }
  while (at < n && c.alive) {
    std::int64_t made = 0;
    at += c.decoder.decode(bytes + at, n - at, out, kBatch, &made, damage_.get());
    if (c.decoder.fault()) c.alive = false;
    if (l == 1) {
      for (std::int64_t i = 0; i < made && c.alive; ++i) {
        Fault::Kind kind = Fault::Kind::kNone;
        if (const int column = damage_[static_cast<std::size_t>(i)].first(&kind); column != 0) {
          // cards() already includes the whole batch, so the batch's size is taken off again: at
          // 600 cards after a batch of 256, i = 3 is card 348.
          c.damage = {kind, c.decoder.cards() - made + i + 1, column};
          c.alive = false;
        }
      }
    }
    if (c.alive && c.counting) count(c.cards, records_.get(), made);
    if (made == 0 && at < n && !c.decoder.ended()) break;  // cannot happen: room for a card
  }
}

void Identifier::feed(const unsigned char* bytes, std::size_t n) {
  Candidate* all = candidates_.get();
  if (all[0].alive) {
    check_low_bits(bytes, n);
    if (low_bits_at_ >= 0) all[0].alive = false;
  }
  if (all[2].alive) ebcdic_characters_ += ebcdic_characters_of_.count(bytes, n);
  bytes_ += n;
  bool ahead = false;  // a layout before this one still fits
  for (int l = 0; l < 4; ++l) {
    Candidate& c = all[l];
    if (!c.alive) continue;
    // A text line too long already: the rest cannot change how it ends.
    if (l == 3 && c.decoder.doomed()) continue;
    // Text makes its records to read its lines, and counts them as well.
    const bool wanted = l == 3 || (counting_ == Counting::kEveryFit ||
                                   (counting_ == Counting::kFirstFit && !ahead));
    if (!c.counting && wanted) {
      c.counting = true;
      c.uncounted = c.decoder.cards();
    }
    ahead = true;
    decode(c, l, bytes, n);
  }
}

Identity Identifier::finish() {
  Identity id;
  Candidate* all = candidates_.get();
  for (int l = 0; l < 4; ++l) {
    Candidate& c = all[l];
    if (c.alive) {
      // Called for candidates that do not count as well, since the end of the file can still bring
      // a fault or a last card.
      const std::int64_t made = c.decoder.finish(records_.get());
      if (c.decoder.fault()) {
        c.alive = false;
      } else if (c.counting) {
        count(c.cards, records_.get(), made);
      }
    }
  }
  const auto fault_text = [this](const Fault& f) {
    return "card " + std::to_string(f.card) + " column " + std::to_string(f.column) + ": " +
           cardlayout::reason(f, *code_);
  };
  // bin
  if (bytes_ % df::kRecordBytes != 0) {
    all[0].alive = false;
    id.why[0] = "the length is no multiple of 160";
  } else if (low_bits_at_ >= 0) {
    all[0].alive = false;
    const auto at = low_bits_at_;
    // Two bytes make a column: byte 162 is card 2, column 2.
    id.why[0] = "card " + std::to_string(at / df::kRecordBytes + 1) + " column " +
                std::to_string(at % df::kRecordBytes / 2 + 1) + ": low bits set";
  }
  // cbn
  if (!all[1].alive) {
    id.why[1] = all[1].damage ? fault_text(all[1].damage) : fault_text(all[1].decoder.fault());
  }
  // ebcdic
  if (bytes_ % df::kColumns != 0) {
    all[2].alive = false;
    // The length is tested first, so the share of characters is given only for whole cards.
    // Exactly half is too few: 80 of 160 bytes fail, 81 pass. An empty file fails too, and is
    // worded apart to avoid dividing by zero.
    id.why[2] = "the length is no multiple of 80";
  } else if (ebcdic_characters_ * 2 <= bytes_) {
    all[2].alive = false;
    id.why[2] = bytes_ == 0 ? "no bytes"
                            : std::to_string(ebcdic_characters_ * 100 / bytes_) +
                                  "% of the bytes are characters";
  }
  // text
  if (!all[3].alive) id.why[3] = fault_text(all[3].decoder.fault());
  for (int l = 0; l < 4; ++l) {
    id.fits[static_cast<std::size_t>(l)] = all[l].alive;
    if (all[l].alive && !id.card_file) {
      id.card_file = true;
      id.layout = cardlayout::kLayouts[static_cast<std::size_t>(l)];
      id.cards = all[l].cards;
      id.cards.cards = all[l].decoder.cards();
      // A layout that never counted, because an earlier one failed only here, leaves all its cards
      // to recount().
      id.uncounted = all[l].counting ? all[l].uncounted : id.cards.cards;
      again_ = cardlayout::Decoder(id.layout, *code_);
    }
  }
  return id;
}

void Identifier::recount(const unsigned char* bytes, std::size_t n, Identity* identity) {
  std::size_t at = 0;
  while (at < n && identity->uncounted > 0) {
    std::int64_t made = 0;
    const std::size_t taken = again_.decode(bytes + at, n - at, records_.get(),
                                            std::min(kBatch, identity->uncounted), &made);
    count(identity->cards, records_.get(), made);
    identity->uncounted -= made;
    at += taken;
    if (taken == 0 && made == 0) break;  // cannot happen: the cards read before
  }
}

std::string describe(const Identity& id) {
  if (!id.card_file) {
    std::string text = "not a card file:";
    for (std::size_t l = 0; l < 4; ++l) {
      text += l == 0 ? " " : "; ";
      text += cardlayout::kNames[l];
      text += ": ";
      text += id.why[l];
    }
    return text;
  }
  const Cards& c = id.cards;
  std::string text = std::string(cardlayout::name(id.layout)) + ", " + std::to_string(c.cards) +
                     (c.cards == 1 ? " card" : " cards");
  text += ": " + std::to_string(c.column_binary) + " column binary; characters of";
  for (std::size_t code = 0; code < cardcode::kNames.size(); ++code) {
    text += code == 0 ? " " : ", ";
    text += std::string_view(cardcode::kNames[code]);
    text += " ";
    text += std::to_string(c.characters[code]);
  }
  if (c.characters[c.best_code()] > 0) {
    text += "; ";
    text += std::string_view(cardcode::kNames[c.best_code()]);
    text += " fits best";
  }
  if (id.fitting() > 1) {
    text += "; also fits";
    bool first = true;
    for (std::size_t l = 0; l < 4; ++l) {
      if (!id.fits[l] || cardlayout::kLayouts[l] == id.layout) continue;
      text += first ? " " : ", ";
      text += cardlayout::kNames[l];
      first = false;
    }
    text += ": " + std::string(cardlayout::name(id.layout)) + " taken";
  }
  return text;
}

}  // namespace identify

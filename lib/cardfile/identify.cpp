#include "cardfile/identify.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cardcode/ebcdic.hpp"
#include "record/recordformat.hpp"

namespace identify {

namespace df = deck_format;
using card_layout::Fault;

namespace {

// The candidates, by card_layout::kLayouts: the layouts of fixed-size cards
// (bin, cbn, ebcdic) first, then those of a card a line (text, octal).
constexpr int kFixed = 3;
constexpr int kCandidates = static_cast<int>(card_layout::kLayouts.size());

}  // namespace

std::size_t Cards::best_code() const {
  std::size_t best = 0;
  for (std::size_t c = 1; c < characters.size(); ++c) {
    if (characters[c] > characters[best]) best = c;
  }
  return best;
}

int Identity::fitting() const {
  return static_cast<int>(std::count(fits.begin(), fits.end(), true));
}

struct Identifier::Candidate {
  Candidate(Layout layout, const card_code::CardCode& code) : decoder(layout, code) {}
  card_layout::Decoder decoder;
  bool alive = true;           // fits whole so far
  bool viable = true;          // fits so far, whole or with damage
  bool counting = false;       // its cards are counted as they come
  std::int64_t uncounted = 0;  // the cards it made before it counted
  Cards cards;
  Fault damage;  // cbn: the first damaged column
  Flaws flaws;   // cbn: the damaged columns and cards so far
  // cbn: the first column of the first card with too many damaged columns,
  // and how many it has.
  Fault overrun;
  int overrun_columns = 0;
};

namespace {

// The bytes that are characters of the 029 code in EBCDIC.
std::array<bool, 256> ebcdic_characters() {
  std::array<bool, 256> member{};
  const card_code::CardCode& code029 = card_code::default_code();
  for (int b = 0; b < ebcdic::kBytes; ++b) {
    member[static_cast<std::size_t>(b)] =
        code029.decode(ebcdic::value(static_cast<unsigned char>(b))).is_character();
  }
  return member;
}

// Adds the columns of a mask (column k is bit k - 1) of card `card`.
void tally(Flaws::Columns& t, const std::array<std::uint64_t, 2>& mask, std::int64_t card) {
  const int n = std::popcount(mask[0]) + std::popcount(mask[1]);
  if (n == 0) return;
  if (t.count == 0) {
    t.card = card;
    t.column = mask[0] != 0 ? std::countr_zero(mask[0]) + 1 : std::countr_zero(mask[1]) + 65;
  }
  t.count += n;
}

// The columns of a later part after those before it.
void add(Flaws::Columns& t, const Flaws::Columns& later) {
  if (t.count == 0) {
    t.card = later.card;
    t.column = later.column;
  }
  t.count += later.count;
}

std::string plural(std::int64_t n, std::string_view one, std::string_view more) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : more);
}

}  // namespace

Identifier::Identifier(const card_code::CardCode& code, Counting counting)
    : code_(&code),
      counting_(counting),
      again_(Layout::kBin, code),
      records_(new unsigned char[kBatch * df::kRecordBytes]),
      damage_(new card_layout::Damage[kBatch]),
      ebcdic_characters_of_(ebcdic_characters()) {
  candidates_.reset(new Candidate[kCandidates]{{Layout::kBin, code},
                                               {Layout::kCbn, code},
                                               {Layout::kEbcdic, code},
                                               {Layout::kText, code},
                                               {Layout::kOctal, code}});
}

// The part's counting is set here, once: made to count nothing as it goes,
// it starts counting no other layout.
Identifier::Identifier(const Identifier& first, std::uint64_t offset)
    : Identifier(*first.code_, Counting::kNone) {
  bytes_ = offset;
  const std::optional<Layout> counted = first.first_fit();
  for (std::size_t l = 0; l < std::size_t{kFixed}; ++l) {
    Candidate& c = candidates_[l];
    const int size = card_layout::card_bytes(card_layout::kLayouts[l]);
    c.decoder.begin_after(static_cast<std::int64_t>(offset / static_cast<std::uint64_t>(size)));
    // After cbn's end-of-file mark no later part is read as cbn. The part
    // tells whether its own cards are whole; append() puts that together
    // with the cards before.
    c.viable = first.candidates_[l].viable && !first.candidates_[l].decoder.ended();
    c.alive = c.viable;
    c.counting = first.counting_ != Counting::kNone && card_layout::kLayouts[l] == counted;
  }
  for (std::size_t l = std::size_t{kFixed}; l < std::size_t{kCandidates}; ++l) {
    candidates_[l].alive = candidates_[l].viable = false;
  }
}

Identifier::~Identifier() = default;

bool Identifier::lines_fit() const {
  for (std::size_t l = std::size_t{kFixed}; l < std::size_t{kCandidates}; ++l) {
    if (candidates_[l].alive && !candidates_[l].decoder.doomed()) return true;
  }
  return false;
}

std::optional<Layout> Identifier::first_fit() const {
  for (std::size_t l = 0; l < std::size_t{kCandidates}; ++l) {
    if (candidates_[l].alive) return card_layout::kLayouts[l];
  }
  return std::nullopt;
}

bool Identifier::settled() const {
  for (std::size_t l = 0; l < std::size_t{kCandidates}; ++l) {
    const Candidate& c = candidates_[l];
    // A line layout fails for good at a line that is no card.
    const bool may_change = l < std::size_t{kFixed} ? c.viable : c.alive && !c.decoder.doomed();
    if (may_change && !c.decoder.ended()) return false;
  }
  return true;
}

bool Identifier::no_layout_can_fit() const {
  for (std::size_t l = 0; l < std::size_t{kFixed}; ++l) {
    if (candidates_[l].viable) return false;
  }
  return !lines_fit();
}

void Identifier::append(Identifier& next) {
  if (candidates_[2].viable && failed_block_ == 0) {
    failed_block_ = next.failed_block_;
    failed_block_characters_ = next.failed_block_characters_;
  }
  for (std::size_t l = 0; l < std::size_t{kFixed}; ++l) {
    Candidate& c = candidates_[l];
    Candidate& n = next.candidates_[l];
    // After cbn's end-of-file mark nothing more is read as cards.
    if (!c.viable || c.decoder.ended()) continue;
    c.viable = n.viable;
    c.alive = c.alive && n.alive;
    if (!c.damage) c.damage = n.damage;
    c.overrun = n.overrun;
    c.overrun_columns = n.overrun_columns;
    add(c.flaws.parity, n.flaws.parity);
    add(c.flaws.mark, n.flaws.mark);
    c.flaws.cards += n.flaws.cards;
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
  // The parts before the last end where a block does.
  block_characters_ = next.block_characters_;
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
  for (std::size_t j = (bytes_ & 1U) != 0 ? 1 : 0; j < n; j += 2) {
    if ((bytes[j] & 0x0FU) != 0) {
      low_bits_at_ = static_cast<std::int64_t>(bytes_ + j);
      return;
    }
  }
}

// The EBCDIC characters of the bytes, the share of each block judged as it
// ends.
void Identifier::count_ebcdic(const unsigned char* bytes, std::size_t n) {
  std::uint64_t at = bytes_;
  while (n > 0) {
    const std::uint64_t room = kEbcdicBlock - at % kEbcdicBlock;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
    const std::uint64_t got = ebcdic_characters_of_.count(bytes, take);
    ebcdic_characters_ += got;
    block_characters_ += got;
    at += take;
    bytes += take;
    n -= take;
    if (take < room) break;
    if (block_characters_ * 2 <= kEbcdicBlock) {
      failed_block_ = at / kEbcdicBlock;
      failed_block_characters_ = block_characters_;
      candidates_[2].alive = candidates_[2].viable = false;
      return;
    }
    block_characters_ = 0;
  }
}

// cbn's damaged columns of the records just made: the first of them ends
// the fit whole, a card with too many the fit with damage.
void Identifier::take_damage(Candidate& c, std::int64_t made) {
  for (std::int64_t i = 0; i < made && c.viable; ++i) {
    const card_layout::Damage& d = damage_[static_cast<std::size_t>(i)];
    if (!d.any()) continue;
    const std::int64_t card = c.decoder.cards() - made + i + 1;
    Fault::Kind kind = Fault::Kind::kNone;
    const int column = d.first(&kind);
    if (!c.damage) c.damage = {kind, card, column};
    c.alive = false;
    if (const int columns = d.count(); columns > kMostDamagedColumns) {
      c.viable = false;
      c.overrun = {kind, card, column};
      c.overrun_columns = columns;
      return;
    }
    ++c.flaws.cards;
    tally(c.flaws.parity, d.parity, card);
    tally(c.flaws.mark, d.mark, card);
  }
}

// Runs a layout's decoder over the bytes: making records and counting them
// when the layout counts, else only reading the cards (and checking cbn's).
void Identifier::decode(Candidate& c, int l, const unsigned char* bytes, std::size_t n) {
  const bool counting = c.alive && c.counting;
  unsigned char* out = counting ? records_.get() : nullptr;
  std::size_t at = 0;
  if (l == 0 && counting && c.decoder.pending() == 0) {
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
  while (at < n && c.viable) {
    std::int64_t made = 0;
    at += c.decoder.decode(bytes + at, n - at, out, kBatch, &made, damage_.get());
    if (c.decoder.fault()) c.alive = c.viable = false;
    if (l == 1) take_damage(c, made);
    if (c.alive && counting) count(c.cards, records_.get(), made);
    if (made == 0 && at < n && !c.decoder.ended()) break;  // cannot happen: room for a card
  }
}

void Identifier::feed(const unsigned char* bytes, std::size_t n) {
  Candidate* all = candidates_.get();
  if (all[0].viable) {
    check_low_bits(bytes, n);
    if (low_bits_at_ >= 0) all[0].alive = all[0].viable = false;
  }
  if (all[2].viable) count_ebcdic(bytes, n);
  bytes_ += n;
  bool ahead = false;  // a layout before this one still fits whole
  for (int l = 0; l < kCandidates; ++l) {
    Candidate& c = all[l];
    if (!c.viable) continue;
    // A line too long already: the rest cannot change how it ends.
    if (l >= kFixed && c.decoder.doomed()) continue;
    // Text and octal make their records to read their lines, and count
    // them as well. Cards are counted only for a layout that fits whole: a
    // damaged file is told by its damage.
    const bool wanted = l >= kFixed || (counting_ == Counting::kEveryFit ||
                                        (counting_ == Counting::kFirstFit && !ahead));
    if (c.alive && !c.counting && wanted) {
      c.counting = true;
      c.uncounted = c.decoder.cards();
    }
    if (c.alive) ahead = true;
    decode(c, l, bytes, n);
  }
}

// At the end: why fixed layout l does not fit (*why, left empty when it
// fits), and whether it fits with damage.
bool Identifier::judge(int l, std::string* why) {
  Candidate& c = candidates_[static_cast<std::size_t>(l)];
  if (l == 0 && low_bits_at_ >= 0) {
    const auto at = low_bits_at_;
    *why = "card " + std::to_string(at / df::kRecordBytes + 1) + " column " +
           std::to_string(at % df::kRecordBytes / 2 + 1) + ": low bits set";
  } else if (l == 1 && c.overrun) {
    *why = "card " + std::to_string(c.overrun.card) + ": " + std::to_string(c.overrun_columns) +
           " damaged columns, the first column " + std::to_string(c.overrun.column) + ": " +
           card_layout::reason(c.overrun, *code_);
  } else if (l == 2 && failed_block_ != 0) {
    const std::uint64_t cards = kEbcdicBlock / df::kColumns;
    *why = "cards " + std::to_string((failed_block_ - 1) * cards + 1) + " to " +
           std::to_string(failed_block_ * cards) + ": " +
           std::to_string(failed_block_characters_ * 100 / kEbcdicBlock) +
           "% of the bytes are characters";
  } else if (l == 2 && c.viable && ebcdic_characters_ * 2 <= bytes_) {
    c.alive = c.viable = false;
    *why = bytes_ == 0 ? "no bytes"
                       : std::to_string(ebcdic_characters_ * 100 / bytes_) +
                             "% of the bytes are characters";
  }
  if (!c.viable || c.alive) return false;
  const Fault& cut = c.decoder.fault();
  const std::int64_t damaged = c.flaws.cards + (cut.kind == Fault::Kind::kCutShort ? 1 : 0);
  const std::int64_t sound = c.decoder.cards() - c.flaws.cards;
  if (damaged <= sound) return true;
  const Fault& first = c.damage ? c.damage : cut;
  *why = "card " + std::to_string(first.card) + " column " + std::to_string(first.column) + ": " +
         card_layout::reason(first, *code_) + "; " +
         plural(damaged, "damaged card", "damaged cards") + ", " + std::to_string(sound) + " sound";
  return false;
}

Identity Identifier::finish() {
  Identity id;
  Candidate* all = candidates_.get();
  for (int l = 0; l < kCandidates; ++l) {
    Candidate& c = all[l];
    if (!c.viable) continue;
    const std::int64_t made = c.decoder.finish(records_.get());
    if (c.decoder.fault()) {
      // A fixed layout's card cut short is damage; a line is no card.
      c.alive = false;
      if (l >= kFixed) c.viable = false;
    } else if (c.alive && c.counting) {
      count(c.cards, records_.get(), made);
    }
  }
  const auto fault_text = [this](const Fault& f) {
    return "card " + std::to_string(f.card) + " column " + std::to_string(f.column) + ": " +
           card_layout::reason(f, *code_);
  };
  // Each fixed layout: its reasons on the bytes first, those on the end
  // after them, so that a layout that failed before the end has the reason
  // it had there.
  std::array<bool, kFixed> damaged_fit{};
  for (int l = 0; l < kFixed; ++l) {
    damaged_fit[static_cast<std::size_t>(l)] = judge(l, &id.why[static_cast<std::size_t>(l)]);
  }
  // text and octal
  for (int l = kFixed; l < kCandidates; ++l) {
    if (!all[l].alive) id.why[static_cast<std::size_t>(l)] = fault_text(all[l].decoder.fault());
  }
  // Octal lines are taken before the others, when there are any.
  const Candidate& octal = all[kCandidates - 1];
  const int taken = octal.alive && octal.decoder.cards() > 0 ? kCandidates - 1 : -1;
  for (int l = 0; l < kCandidates; ++l) {
    id.fits[static_cast<std::size_t>(l)] = all[l].alive;
  }
  for (int l = taken >= 0 ? taken : 0; l < kCandidates; ++l) {
    if (all[l].alive && !id.card_file) {
      id.card_file = true;
      id.layout = card_layout::kLayouts[static_cast<std::size_t>(l)];
      id.cards = all[l].cards;
      id.cards.cards = all[l].decoder.cards();
      id.uncounted = all[l].counting ? all[l].uncounted : id.cards.cards;
      again_ = card_layout::Decoder(id.layout, *code_);
    }
  }
  // No layout fits whole: the first that fits with damage.
  for (int l = 0; l < kFixed && !id.card_file; ++l) {
    if (!damaged_fit[static_cast<std::size_t>(l)]) continue;
    const Candidate& c = all[l];
    id.card_file = true;
    id.layout = card_layout::kLayouts[static_cast<std::size_t>(l)];
    id.cards = Cards{};
    id.cards.cards = c.decoder.cards();
    id.uncounted = 0;
    id.flaws = c.flaws;
    if (c.decoder.fault().kind == Fault::Kind::kCutShort) {
      id.flaws.cut = static_cast<std::int64_t>(c.decoder.pending());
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
    for (std::size_t l = 0; l < id.why.size(); ++l) {
      text += l == 0 ? " " : "; ";
      text += card_layout::kNames[l];
      text += ": ";
      text += id.why[l];
    }
    return text;
  }
  const Cards& c = id.cards;
  std::string text =
      std::string(card_layout::name(id.layout)) + ", " + plural(c.cards, "card", "cards");
  if (id.damaged()) {
    const Flaws& f = id.flaws;
    if (f.cut != 0) text += " and " + plural(f.cut, "byte", "bytes");
    std::string sep = ": ";
    const auto columns = [&text, &sep](const Flaws::Columns& t, std::string_view one,
                                       std::string_view more) {
      if (t.count == 0) return;
      const std::string where =
          "card " + std::to_string(t.card) + " column " + std::to_string(t.column);
      text += sep;
      text += t.count == 1 ? where + " " + std::string(one)
                           : std::to_string(t.count) + " columns " + std::string(more) +
                                 ", the first " + where;
      sep = "; ";
    };
    columns(f.parity, "fails its parity check", "fail their parity check");
    columns(f.mark, "has a card mark out of place", "have a card mark out of place");
    if (f.cut != 0) text += sep + "cut inside card " + std::to_string(c.cards + 1);
    return text;
  }
  text += ": " + std::to_string(c.column_binary) + " column binary";
  // The codes' counts only where some card is characters of one.
  if (c.characters[c.best_code()] > 0) {
    text += "; characters of";
    for (std::size_t code = 0; code < card_code::kNames.size(); ++code) {
      text += code == 0 ? " " : ", ";
      text += std::string_view(card_code::kNames[code]);
      text += " ";
      text += std::to_string(c.characters[code]);
    }
  }
  if (c.characters[c.best_code()] > 0) {
    text += "; ";
    text += std::string_view(card_code::kNames[c.best_code()]);
    text += " fits best";
  }
  if (id.fitting() > 1) {
    text += "; also fits";
    bool first = true;
    for (std::size_t l = 0; l < id.fits.size(); ++l) {
      if (!id.fits[l] || card_layout::kLayouts[l] == id.layout) continue;
      text += first ? " " : ", ";
      text += card_layout::kNames[l];
      first = false;
    }
    text += ": " + std::string(card_layout::name(id.layout)) + " taken";
  }
  return text;
}

}  // namespace identify

/*
 * Gathers what a run's records show about the true kind of a file, then words it as a hint. Blocks
 * come in through records(), which gives the first to the layout search and counts, over the
 * blocks, how many cards each code can read. A piece of a record at the end goes to tail(),
 * judge() weighs both searches once, and describe() turns a hint that holds something into text.
 */
#include "cardfile/card_hint.hpp"

#include <algorithm>

#include "format/deck_format.hpp"

namespace card_hint {

namespace df = deck_format;

namespace {

// Whether a record has a punch: a word with a bit of its column value set.
bool punched(const unsigned char* record) {
  for (int k = 1; k <= df::kColumns; ++k) {
    if (df::column(record, k) != 0) return true;
  }
  return false;
}

// The codes of which all `count` cards are characters.
std::array<bool, card_code::kNames.size()> codes_of_all(const fitting_codes::Counts& characters,
                                                        std::int64_t count) {
  std::array<bool, card_code::kNames.size()> codes{};
  // With no cards every count would equal 0 and every code would seem to fit, so a count of 0
  // gives none.
  for (std::size_t c = 0; c < codes.size(); ++c) codes[c] = count > 0 && characters[c] == count;
  return codes;
}

bool any(const std::array<bool, card_code::kNames.size()>& codes) {
  return std::any_of(codes.begin(), codes.end(), [](bool c) { return c; });
}

}  // namespace

Evidence::Evidence()
    : layouts_(std::make_unique<identify::Identifier>(card_code::default_code(),
                                                      identify::Counting::kEveryFit)) {}

Evidence::~Evidence() = default;

void Evidence::records(const unsigned char* bytes, std::int64_t count) {
  if (count <= 0) return;
  if (blocks_++ == 0) layouts_->feed(bytes, static_cast<std::size_t>(count) * df::kRecordBytes);
  if (!hollerith_) return;
  for (std::int64_t i = 0; i < count && !punched_; ++i) {
    if (punched(bytes + i * df::kRecordBytes)) punched_ = true;
  }
  count_ += count;
  // A deck's records are no cards of any code: its first block ends the
  // search.
  fit_.count(bytes, count, &characters_);
  // Both counts run over the records so far: a code that missed one card can never catch up, so
  // once no code is left the search can stop for good.
  if (!any(codes_of_all(characters_, count_))) hollerith_ = false;
}

void Evidence::tail(const unsigned char* bytes, std::size_t n) {
  // The piece is fed when it follows the first block directly, or when the file held no whole
  // record; after later blocks it would not join the bytes fed before.
  if (blocks_ <= 1) layouts_->feed(bytes, n);
  blocks_ = 2;
}

Hint Evidence::judge() {
  Hint hint;
  if (layouts_) {
    const identify::Identity id = layouts_->finish();
    layouts_.reset();
    if (id.card_file && !id.fits[0] && id.layout != card_layout::Layout::kBin) {
      hint.kind = Hint::Kind::kLayout;
      hint.layout = id.layout;
      hint.codes = codes_of_all(id.cards.characters, id.cards.cards);
      return hint;
    }
  }
  // A punch seen means records did come, and hollerith_ still being set means at least one code
  // fits, so this hint has a code to name.
  if (hollerith_ && punched_) {
    hint.kind = Hint::Kind::kHollerith;
    hint.codes = codes_of_all(characters_, count_);
  }
  return hint;
}

std::string describe(const Hint& hint) {
  // "029", "029 and 026f" or "029, 026f and 026c"; the option names the first.
  std::size_t listed = 0;
  for (const bool c : hint.codes) listed += c ? 1 : 0;
  std::string codes;
  std::string first;
  for (std::size_t c = 0, k = 0; c < hint.codes.size(); ++c) {
    if (!hint.codes[c]) continue;
    const std::string_view name(card_code::kNames[c]);
    if (k == 0) first = name;
    if (k > 0) codes += k + 1 == listed ? " and " : ", ";
    codes += name;
    ++k;
  }
  const std::string characters = listed > 0 ? " (characters of " + codes + ")" : "";
  const std::string hollerith = listed > 0 ? "--hollerith=" + first : "";
  if (hint.kind == Hint::Kind::kHollerith) {
    return "looks like Hollerith cards" + characters + ": " + hollerith + " reads it";
  }
  const std::string layout(card_layout::name(hint.layout));
  return std::string("looks like ") + (listed > 0 ? "Hollerith cards" : "cards") + " in the " +
         layout + " layout" + characters + ": --format=" + layout +
         (listed > 0 ? " " + hollerith : "") + " reads it";
}

}  // namespace card_hint

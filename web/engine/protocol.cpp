/*
 * Builds the table of shared values as one text: the constants of protocol.hpp, a few from
 * deck_format, the number of card layouts and the size of each structure that crosses. dv_protocol
 * copies that text out to the worker. The sizes are computed from the structures, so a field added
 * to one changes its number here by itself, while a new constant needs a row of its own.
 */
#include "protocol.hpp"

#include <utility>

#include "cardfile/card_layout.hpp"

namespace deckview {

namespace {

// A table's words, as web/protocol.js counts them from its fields.
template <typename Table>
constexpr std::int32_t words() {
  // The division below would silently drop a remainder. This checks the total size only, not that
  // each field is one word. AuditState, six 32-bit fields, is 24 bytes and gives 6.
  static_assert(sizeof(Table) % 4 == 0);
  return static_cast<std::int32_t>(sizeof(Table) / 4);
}

}  // namespace

std::string protocol_table() {
  const std::pair<const char*, std::int32_t> values[] = {
      {"failed.marker", static_cast<std::int32_t>(deck_format::kMarkerFailed)},
      {"failed.checksum", static_cast<std::int32_t>(deck_format::kChecksumFailed)},
      {"failed.sequence", static_cast<std::int32_t>(deck_format::kSequenceFailed)},
      {"failed.noCharacter", kNoCharacterFailed},
      {"lineKind.image", kImageLine},
      {"lineKind.message", kMessageLine},
      {"lineKind.dump", kDumpLine},
      {"listEnd.endMark", kEndMark},
      {"listEnd.damaged", kDamaged},
      {"listEnd.unreadable", kUnreadable},
      {"listEnd.noOpen", kNoOpen},
      {"content.noCard", kNoCard},
      {"content.deck", kDeckCards},
      {"content.hollerith", kHollerith},
      {"changeKind.same", kChangeSame},
      {"changeKind.changed", kChangeChanged},
      {"changeKind.removed", kChangeRemoved},
      {"changeKind.added", kChangeAdded},
      {"files.deck", kDeckFile},
      {"files.other", kOtherFile},
      {"files.lookedAt", kLookedAt},
      {"savedCards.all", kAllCards},
      {"savedCards.damaged", kDamagedCards},
      {"savedCards.changed", kChangedCards},
      {"deck.recordBytes", deck_format::kRecordBytes},
      {"deck.columns", deck_format::kColumns},
      {"deck.lowBits", deck_format::kLowBits},
      {"cardLayouts.length", static_cast<std::int32_t>(card_layout::kLayouts.size())},
      {"words.auditState", words<AuditState>()},
      {"words.listState", words<ListState>()},
      {"words.damagedRow", words<DamagedRow>()},
      {"words.lineRow", words<LineRow>()},
      {"words.recordRow", words<RecordRow>()},
      {"words.span", words<Span>()},
      {"words.slice", words<WindowSlice>()},
      {"words.converted", words<Converted>()},
      {"words.changeCounts", words<ChangeCounts>()},
      {"words.changeRow", words<ChangeRow>()},
      {"words.recordChange", words<RecordChange>()},
  };
  std::string text;
  for (const auto& [name, value] : values) {
    // Each line ends in a newline, the last one too, as in "lineKind.dump=2". dv_protocol copies
    // no NUL after them, so a reader must go by the length it returns.
    text.append(name).append("=").append(std::to_string(value)).append("\n");
  }
  return text;
}

}  // namespace deckview

// What crosses between deckview's engine and its JavaScript side: the
// values both sides name (failed-check bits, kinds of listing lines, ways a
// listing ends, the file slots) and the tables the engine hands over, as
// plain structures of 32-bit words whose fields web/protocol.js names in
// the same order.
//
// The engine states every shared value once, in protocol_table(), as
// name=value lines; the session (web/session.js) checks each of
// web/protocol.js's values against the line of its name at start, so that
// neither side relies on the other's order.
#ifndef DECKVIEW_PROTOCOL_HPP
#define DECKVIEW_PROTOCOL_HPP

#include <array>
#include <cstdint>
#include <string>

#include "format/deck_format.hpp"

namespace deckview {

// The files the engine reads through its host, by slot.
enum FileSlot : std::int32_t {
  kDeckFile = 0,   // the open deck
  kOtherFile = 1,  // the deck it is compared with
  kLookedAt = 2,   // a file identified before it is opened
};

// The kinds of listing lines.
enum LineKind : std::int32_t { kImageLine = 0, kMessageLine = 1, kDumpLine = 2 };

// A Hollerith card's failed check, beside readcb_m's bits: some column is
// no character of the card code.
constexpr std::int32_t kNoCharacterFailed = 8;
static_assert((kNoCharacterFailed & (deck_format::kMarkerFailed | deck_format::kChecksumFailed |
                                     deck_format::kSequenceFailed)) == 0);

// What a file's first cards are in a layout (dv_content), as
// file_head::Content tells it.
enum HeadContent : std::int32_t {
  kNoCard = 0,     // not one whole card
  kDeckCards = 1,  // column-binary records
  kHollerith = 2,  // cards none of which is column binary
};

// The cards "Save cards as…" writes (dv_export_cards).
enum SavedCards : std::int32_t {
  kAllCards = 0,      // the deck's
  kDamagedCards = 1,  // the damaged records only
  kChangedCards = 2,  // the deck's cards that the last comparison changes or removes
};

// How the listing ended.
enum ListEnd : std::int32_t {
  kEndMark = 0,     // the end mark
  kDamaged = 1,     // a damaged record (without keep)
  kUnreadable = 2,  // a record that could not be read, or a deck ending before its last image
  kNoOpen = 3,      // the deck could not be opened
};

struct AuditState {
  std::int32_t records;        // whole records checked
  std::int32_t damaged;        // of those, damaged
  std::int32_t column_binary;  // of those, with the marker bits set
  std::int32_t tail_bytes;     // bytes after the last whole record, once done
  std::int32_t error;          // a failure code, else 0
  std::int32_t done;
};

struct ListState {
  std::int32_t lines_low;  // listing lines indexed, in two 32-bit halves
  std::int32_t lines_high;
  std::int32_t done;
  std::int32_t end;  // a ListEnd, once done
  std::int32_t end_record;
  std::int32_t end_code;
  std::int32_t last_record;  // the record the pass read last
  std::int32_t entries;      // index entries
  std::int32_t index_bytes;  // what they take
};

struct DamagedRow {
  std::int32_t record;
  std::int32_t failed;  // deck_format::kMarkerFailed, ...
};

struct LineRow {
  std::int32_t kind;  // a LineKind
  std::int32_t from;  // an image: the records its codes come from; else the record it is about
  std::int32_t to;
};

struct RecordRow {
  std::array<std::int32_t, deck_format::kColumns> cols;
  std::int32_t failed;
  std::int32_t expected;  // the sequence check's numbers
  std::int32_t found;
  std::int32_t message_bytes;  // the text's first bytes that are its check messages
};

// Records that a request needs, first..last.
struct Span {
  std::int32_t first;
  std::int32_t last;
};

// The bytes of the file that hold a window's records.
struct WindowSlice {
  std::int32_t offset_low;  // where they begin, in two 32-bit halves
  std::int32_t offset_high;
  std::int32_t bytes;
  std::int32_t first;  // the record they begin with
};

// A card file's cards as the read has found them (dv_card_state), or what
// a comparison found of the other deck's (dv_compare_state).
struct Converted {
  std::int32_t status;  // 0: every card; 1: a card that is none ends them; 2: a read failed
  std::int32_t cards;   // the cards converted
  std::int32_t fault_card;
  std::int32_t fault_column;
  std::int32_t parity_columns;  // cbn columns with a parity error: how many, the first
  std::int32_t parity_record;
  std::int32_t parity_column;
  std::int32_t mark_columns;  // cbn columns with a card mark out of place
  std::int32_t mark_record;
  std::int32_t mark_column;
  std::int32_t done;  // every card found (a card file read as it comes)
};

// What a comparison does with a card: a row of the comparison, or a record
// of the open deck (kChangeSame: the other deck has it as it is).
enum ChangeKind : std::int32_t {
  kChangeSame = 0,
  kChangeChanged = 1,
  kChangeRemoved = 2,
  kChangeAdded = 3,
};

// A comparison's counts: its rows of each kind, the open deck's records it
// removes or changes, the other deck's cards it adds, and all its rows.
struct ChangeCounts {
  std::int32_t changed;
  std::int32_t removed;
  std::int32_t added;
  std::int32_t different;
  std::int32_t only_other;
  std::int32_t rows_low;  // in two 32-bit halves
  std::int32_t rows_high;
};

// A row of the comparison: record n of the open deck (0 for a card added),
// card `other` of the other deck (0 for one removed); an added card comes
// after record `after` (0: before the first).
struct ChangeRow {
  std::int32_t kind;  // a ChangeKind, not kChangeSame
  std::int32_t n;
  std::int32_t other;
  std::int32_t after;
};

// What the comparison does with a record of the open deck.
struct RecordChange {
  std::int32_t kind;          // kChangeSame, kChangeChanged or kChangeRemoved
  std::int32_t added_after;   // the other deck's cards added right after it
  std::int32_t added_before;  // before it (record 1 only)
  std::int32_t index;         // where it stands among the rows (the next row when it is none)
  std::int32_t different;     // it is a row
  std::int32_t partner;       // the other deck's card aligned with it (0: none)
};

// Every shared value as "name=value" lines, the names as web/protocol.js
// has them ("failed.marker=1").
std::string protocol_table();

}  // namespace deckview

#endif  // DECKVIEW_PROTOCOL_HPP

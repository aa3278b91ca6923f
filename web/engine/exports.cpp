// deckview's exports: the C functions through which the page's worker
// uses the engine (viewer.hpp), compiled with the library to WebAssembly.
//
// What the worker may rely on: each dv_* call returns its answer in the
// structures of protocol.hpp, whose fields web/protocol.js names, with
// texts left in module memory until the next call; the files the engine
// reads are asked of the worker by slot (dv_read_bytes), and the saves'
// output is handed to it in pieces (dv_write_bytes).
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/card_positions.hpp"
#include "cardfile/file_head.hpp"
#include "cardfile/identify.hpp"
#include "cli/common_options.hpp"
#include "protocol.hpp"
#include "sources.hpp"
#include "viewer.hpp"

// The worker's side of the exports (deckview_lib.js): the bytes of file
// `slot` from `offset` on, `length` at most, written at `at` (returns how
// many, fewer only at the file's end); and output bytes handed on.
extern "C" {
std::int32_t dv_read_bytes(int slot, double offset, unsigned char* at, std::int32_t length);
void dv_write_bytes(const char* at, std::int32_t length);
}

namespace {

using deckview::AuditState;
using deckview::Converted;
using deckview::DamagedRow;
using deckview::LineRow;
using deckview::ListState;
using deckview::RecordRow;
using deckview::Span;

// The worker as the engine's host.
class JsHost final : public deckview::Host {
 public:
  std::int32_t read_bytes(deckview::FileSlot slot, std::int64_t offset, unsigned char* at,
                          std::int32_t length) override {
    return dv_read_bytes(slot, static_cast<double>(offset), at, length);
  }
  void write_bytes(const char* at, std::int32_t length) override { dv_write_bytes(at, length); }
};

// A viewer and its host, as the worker holds one.
class Viewer {
 public:
  Viewer(double size, const card_code::CardCode* code, card_layout::Layout layout,
         const card_code::CardCode& layout_code)
      : viewer_(host_, size, code, layout, layout_code) {}
  deckview::Viewer* operator->() { return &viewer_; }

  // What the comparison's questions answer, until the next.
  std::vector<deckview::ChangeRow> change_rows;
  deckview::ChangeCounts change_counts{};
  deckview::RecordChange record_change{};
  std::vector<std::int32_t> strip;
  std::array<std::int32_t, deck_format::kColumns> other_cols{};

 private:
  JsHost host_;
  deckview::Viewer viewer_;
};

}  // namespace

extern "C" {

// Every value the two sides share, as "name=value" lines (protocol.hpp),
// written at `out` when `room` bytes hold them: their length.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_protocol(char* out, std::int32_t room) {
  const std::string table = deckview::protocol_table();
  const auto length = static_cast<std::int32_t>(table.size());
  if (length <= room) std::memcpy(out, table.data(), table.size());
  return length;
}

// What the first cards of a file of `size` bytes are in layout `layout`
// (an index of the layouts; a text file in `code`), decoded from its first
// `n` bytes at `head`: a HeadContent, as file_head::content tells it; -1
// for a layout or a code there is no such.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_content(const unsigned char* head, std::int32_t n, double size,
                                             std::int32_t layout, const char* code) {
  const card_code::CardCode* card_code = card_code::find(code);
  if (card_code == nullptr || layout < 0 ||
      layout >= static_cast<std::int32_t>(card_layout::kLayouts.size())) {
    return -1;
  }
  switch (file_head::content(card_layout::kLayouts[static_cast<std::size_t>(layout)], *card_code,
                             head, static_cast<std::size_t>(n), static_cast<std::int64_t>(size))) {
    case file_head::Content::kNoCard:
      return deckview::kNoCard;
    case file_head::Content::kDeck:
      return deckview::kDeckCards;
    case file_head::Content::kHollerith:
      return deckview::kHollerith;
  }
  return -1;
}

// A viewer for a deck of `size` bytes (a double: sizes past 4 GiB), its
// audit and its listing from record 1 waiting for the read; with a card
// code's name in `code` ("029", "026f", "026c"), read as Hollerith cards in
// that code, with "" as a deck. A card file in layout `layout` (an index of
// the layouts; 0, bin, the deck format) is decoded as it is read, a text
// file in the code named `layout_code`. Returns nullptr for a code or a
// layout there is no such. dv_close() ends it.
EMSCRIPTEN_KEEPALIVE Viewer* dv_open(double size, const char* code, std::int32_t layout,
                                     const char* layout_code) {
  const card_code::CardCode* card_code = nullptr;
  if (*code != '\0') {
    card_code = card_code::find(code);
    if (card_code == nullptr) return nullptr;
  }
  const card_code::CardCode* text_code = card_code::find(layout_code);
  if (text_code == nullptr || layout < 0 ||
      layout >= static_cast<std::int32_t>(card_layout::kLayouts.size())) {
    return nullptr;
  }
  return new Viewer(size, card_code, card_layout::kLayouts[static_cast<std::size_t>(layout)],
                    *text_code);
}
EMSCRIPTEN_KEEPALIVE void dv_close(Viewer* v) {
  delete v;
}

// A new read that reaches record `record`: the offset of the file it starts at.
EMSCRIPTEN_KEEPALIVE double dv_read_from(Viewer* v, std::int32_t record) {
  return static_cast<double>((*v)->read_from(record));
}

// A card file's cards as the read has found them; card_why the trouble of status 1.
EMSCRIPTEN_KEEPALIVE const Converted* dv_card_state(Viewer* v) {
  return &(*v)->card_state();
}
EMSCRIPTEN_KEEPALIVE const char* dv_card_why(Viewer* v) {
  return (*v)->card_why().c_str();
}
EMSCRIPTEN_KEEPALIVE unsigned char* dv_feed_room(Viewer* v, std::int32_t bytes) {
  return (*v)->feed_room(bytes);
}
EMSCRIPTEN_KEEPALIVE int dv_feed(Viewer* v, std::int32_t bytes) {
  return (*v)->feed(bytes) ? 1 : 0;
}
// The milliseconds spent on the read so far: checking, indexing.
EMSCRIPTEN_KEEPALIVE const double* dv_times(Viewer* v) {
  return (*v)->times().data();
}

EMSCRIPTEN_KEEPALIVE const AuditState* dv_audit_state(Viewer* v) {
  return &(*v)->audit_state();
}
// Damaged records from the k-th on, `count` at most: how many, the rows at dv_rows_at.
EMSCRIPTEN_KEEPALIVE const DamagedRow* dv_damaged(Viewer* v, std::int32_t first, std::int32_t count,
                                                  std::int32_t* rows) {
  const std::vector<DamagedRow>& got = (*v)->damaged(first, count);
  *rows = static_cast<std::int32_t>(got.size());
  return got.data();
}

EMSCRIPTEN_KEEPALIVE void dv_list_begin(Viewer* v, std::int32_t rec1, std::int32_t col1, int keep) {
  (*v)->list_begin(rec1, col1, keep != 0);
}
EMSCRIPTEN_KEEPALIVE const ListState* dv_list_state(Viewer* v) {
  return &(*v)->list_state();
}

// The records a request needs, as a Span.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_need_lines(Viewer* v, double first, std::int32_t count,
                                                Span* span) {
  *span = (*v)->need_lines(static_cast<std::int64_t>(first), count);
  return span->last - span->first + 1;
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_need_record(Viewer* v, std::int32_t n, Span* span) {
  *span = (*v)->need_record(n);
  return span->last - span->first + 1;
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_need_line_of_record(Viewer* v, std::int32_t n, Span* span) {
  *span = (*v)->need_line_of_record(n);
  return span->last - span->first + 1;
}
// The slice of the file that holds records first..last.
EMSCRIPTEN_KEEPALIVE void dv_window_slice(Viewer* v, std::int32_t first, std::int32_t last,
                                          deckview::WindowSlice* slice) {
  const card_positions::Slice s = (*v)->window_slice(first, last);
  *slice = {static_cast<std::int32_t>(s.offset & 0xFFFFFFFF),
            static_cast<std::int32_t>(s.offset >> 32), static_cast<std::int32_t>(s.bytes),
            static_cast<std::int32_t>(s.first)};
}
EMSCRIPTEN_KEEPALIVE unsigned char* dv_window_room(Viewer* v, std::int32_t first_record,
                                                   std::int32_t bytes) {
  return (*v)->window_room(first_record, bytes);
}
EMSCRIPTEN_KEEPALIVE void dv_window_filled(Viewer* v, std::int32_t bytes) {
  (*v)->window_filled(bytes);
}

// Listing lines (line numbers cross as doubles: a 64-bit integer would cross
// as two halves): how many, the text at dv_text, the rows at dv_line_rows.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_lines(Viewer* v, double first, std::int32_t count,
                                           int unpacked) {
  return (*v)->lines(static_cast<std::int64_t>(first), count, unpacked != 0);
}
EMSCRIPTEN_KEEPALIVE const LineRow* dv_line_rows(Viewer* v) {
  return (*v)->line_rows().data();
}
EMSCRIPTEN_KEEPALIVE double dv_line_of_record(Viewer* v, std::int32_t n) {
  return static_cast<double>((*v)->line_of_record(n));
}
// Record n: 0 and its row at dv_record_row, its text at dv_text; or the
// failure code of the read.
EMSCRIPTEN_KEEPALIVE int dv_record(Viewer* v, std::int32_t n) {
  return (*v)->show_record(n);
}
EMSCRIPTEN_KEEPALIVE const RecordRow* dv_record_row(Viewer* v) {
  return &(*v)->record_row();
}

// The characters of the Hollerith card last shown by dv_record, column by
// column, UTF-8 (empty for a deck's record).
EMSCRIPTEN_KEEPALIVE const char* dv_card_chars(Viewer* v) {
  return (*v)->card_chars().data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_card_chars_length(Viewer* v) {
  return static_cast<std::int32_t>((*v)->card_chars().size());
}

EMSCRIPTEN_KEEPALIVE const char* dv_text(Viewer* v) {
  return (*v)->text().data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_text_length(Viewer* v) {
  return static_cast<std::int32_t>((*v)->text().size());
}

// deckprint's and deckaudit's standard output for this deck, handed to the
// worker in pieces (dv_write_bytes). Each returns the program's exit status
// for it.
EMSCRIPTEN_KEEPALIVE int dv_export_listing(Viewer* v, std::int32_t rec1, std::int32_t col1,
                                           int unpacked, int keep) {
  return (*v)->export_listing(rec1, col1, unpacked != 0, keep != 0);
}
EMSCRIPTEN_KEEPALIVE int dv_export_audit(Viewer* v) {
  return (*v)->export_audit();
}

// The layouts the library writes, in its order: how many, and the name of
// the k-th (NUL-ended), "" past them.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_layout_count() {
  return static_cast<std::int32_t>(card_layout::kLayouts.size());
}
EMSCRIPTEN_KEEPALIVE const char* dv_layout_name(std::int32_t k) {
  if (k < 0 || k >= dv_layout_count()) return "";
  return card_layout::name(card_layout::kLayouts[static_cast<std::size_t>(k)]).data();
}

// "Save cards as…": the cards `which` names (a SavedCards) in layout
// `layout` (an index of the layouts), as deckconvert -t writes them of the
// file named `name`, handed to the worker in pieces: deckconvert's exit
// status, dv_text its message for 1 and 2.
EMSCRIPTEN_KEEPALIVE int dv_export_cards(Viewer* v, std::int32_t layout, std::int32_t which,
                                         const char* name) {
  if (layout < 0 || layout >= dv_layout_count()) return common_options::kExitTrouble;
  return (*v)->export_cards(card_layout::kLayouts[static_cast<std::size_t>(layout)], which, name);
}

// The open deck compared with File 1 of `size` bytes in layout `layout`
// (an index of the layouts; a text file in `code`), each read in its
// layout as deckdiff --format reads them: deckdiff's exit status (-1 for a
// layout or a code there is no such); dv_text the trouble of status 2.
EMSCRIPTEN_KEEPALIVE int dv_compare(Viewer* v, double size, std::int32_t layout, const char* code,
                                    const char* name, const char* other_name) {
  const card_code::CardCode* card_code = card_code::find(code);
  if (card_code == nullptr || layout < 0 ||
      layout >= static_cast<std::int32_t>(card_layout::kLayouts.size())) {
    return -1;
  }
  return (*v)->compare(static_cast<std::int64_t>(size),
                       card_layout::kLayouts[static_cast<std::size_t>(layout)], *card_code, name,
                       other_name);
}
// What the comparison found of the other file's cards (its damaged cbn columns).
EMSCRIPTEN_KEEPALIVE const Converted* dv_compare_state(Viewer* v) {
  return &(*v)->other_state();
}
// The comparison's counts.
EMSCRIPTEN_KEEPALIVE const deckview::ChangeCounts* dv_change_counts(Viewer* v) {
  v->change_counts = (*v)->changes().counts();
  return &v->change_counts;
}
// The comparison's rows from the k-th on, `count` at most: how many in
// *rows, the rows returned.
EMSCRIPTEN_KEEPALIVE const deckview::ChangeRow* dv_change_rows(Viewer* v, double k,
                                                               std::int32_t count,
                                                               std::int32_t* rows) {
  (*v)->changes().rows_from(static_cast<std::int64_t>(k), count, &v->change_rows);
  *rows = static_cast<std::int32_t>(v->change_rows.size());
  return v->change_rows.data();
}
// What the comparison does with record n of the open deck.
EMSCRIPTEN_KEEPALIVE const deckview::RecordChange* dv_record_change(Viewer* v, std::int32_t n) {
  v->record_change = (*v)->changes().record(n);
  return &v->record_change;
}
// The comparison's rows along the strip of a deck of `records` cards:
// three lanes of *length stretches each (changed, removed, added).
EMSCRIPTEN_KEEPALIVE const std::int32_t* dv_change_strip(Viewer* v, std::int32_t records,
                                                         std::int32_t* length) {
  *length = (*v)->changes().buckets(records, &v->strip);
  return v->strip.data();
}
// Card k of the other deck: its 80 column values, or nullptr when it has none.
EMSCRIPTEN_KEEPALIVE const std::int32_t* dv_other_card(Viewer* v, double k) {
  const unsigned char* record = nullptr;
  if ((*v)->other_card(static_cast<std::int64_t>(k), &record) != 0) return nullptr;
  for (int c = 1; c <= deck_format::kColumns; ++c) {
    v->other_cols[static_cast<std::size_t>(c - 1)] =
        static_cast<std::int32_t>(deck_format::column(record, c));
  }
  return v->other_cols.data();
}
// deckdiff's standard output for the two decks last compared, with
// --hollerith=code unless code is empty, handed to the worker in pieces:
// its exit status.
EMSCRIPTEN_KEEPALIVE int dv_export_compare(Viewer* v, const char* code, const char* name,
                                           const char* other_name) {
  const card_code::CardCode* card_code = nullptr;
  if (*code != '\0') {
    card_code = card_code::find(code);
    if (card_code == nullptr) return common_options::exit_status(true, false);
  }
  return (*v)->export_compare(card_code, name, other_name);
}

// Card files of other layouts. The layouts that the first `n` bytes of a
// file of `size` bytes fit, as file_head::fits tells them, a bit for each
// layout in the order bin, cbn, ebcdic, text (a text file read in card
// code `code`): for a head that is the whole file and that no layout fits
// whole, the layout it fits but for its damage; -1 for a code there is no
// such.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_identify(const unsigned char* head, std::int32_t n,
                                              double size, const char* code) {
  const card_code::CardCode* card_code = card_code::find(code);
  if (card_code == nullptr) return -1;
  const auto bytes = static_cast<std::int64_t>(size);
  const file_head::HeadFits fits = file_head::fits(
      head, static_cast<std::size_t>(std::min<std::int64_t>(n, bytes)), bytes, *card_code);
  std::int32_t mask = 0;
  for (std::size_t l = 0; l < fits.fits.size(); ++l) {
    if (fits.fits[l]) mask |= std::int32_t{1} << l;
  }
  if (mask == 0 && fits.damaged) mask = std::int32_t{1} << static_cast<int>(fits.damaged_layout);
  return mask;
}

// File 2, the file looked at (`size` bytes, a text file read in `code`), identified from its
// start, as deckconvert --identify identifies it, until no layout can fit
// it, its end, or `most` bytes. Returns 0 for no card file, with what
// deckconvert --identify says of it at `out` (`room` bytes with the NUL);
// 1 for a card file, whole or damaged, or one that may yet be past `most`;
// -1 for a code there is no such.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_no_card_file(double size, const char* code, double most,
                                                  char* out, std::int32_t room) {
  const card_code::CardCode* card_code = card_code::find(code);
  if (card_code == nullptr || room < 1) return -1;
  identify::Identifier identifier(*card_code, identify::Counting::kNone);
  std::vector<unsigned char> piece(std::size_t{1} << 16);
  double at = 0;
  while (at < size && !identifier.no_layout_can_fit()) {
    if (at >= most) return 1;
    const auto want = static_cast<std::int32_t>(std::min<double>(piece.size(), size - at));
    const std::int32_t got = dv_read_bytes(deckview::kLookedAt, at, piece.data(), want);
    if (got <= 0) return 1;
    identifier.feed(piece.data(), static_cast<std::size_t>(got));
    at += got;
  }
  const identify::Identity identity = identifier.finish();
  if (identity.card_file) return 1;
  const std::string text = identify::describe(identity);
  const auto length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(room - 1));
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return 0;
}

}  // extern "C"

// deckview's engine: the open deck as one object, a Viewer, which holds
// all the state of its deck (no state outside it; two may be open at
// once) and reads the deck's bytes as its caller hands them over.
//
// The deck's bytes come in one way: the worker reads the user's File once,
// front to back, and hands each piece to feed(). In that one read the
// engine does both passes:
//   - the audit, deckaudit's own record loop (auditor::Auditor), which
//     keeps the damaged records (number and failed checks) for the filter
//     and the overview;
//   - the listing index: an index entry (line number, stream position as
//     getimage_m::next_code() names it) every kSegmentLines lines or so,
//     and at the end of each piece. The start record is read through the
//     image stream, as the listing reads it; from there the images are not
//     decoded but their boundaries walked by their counts
//     (image_walk::Walker), a line an image, and each damaged record the
//     stream reaches adds the lines of its findings as the audit found
//     them, which the listing's record reader would find again.
// The walk reads the pieces in place; what it has not used of a piece (the
// records from its last index entry on) is carried to the front of the
// next. A window of lines, a record or a search far from that read is
// decoded from its own slice: need_*() tells which records it takes, the
// caller reads just those into window_room(), and the decoder starts again
// at the index entry before it.
//
// A deck may also be opened as Hollerith cards in a card code (a file of
// cards that holds no column-binary record): the audit is then deckaudit
// --hollerith's loop, counting as well the records whose marker bits are
// set (a column-binary deck after all), and the listing needs no pass and
// no index, since line k is the card of record start + k, decoded from a
// window by the library's CardCode::put_card.
//
// The saves and the comparison run the programs' own loops (lib/read,
// lib/diff), and deckconvert's conversion (convert::run, for "Save cards
// as…"), on the user's Files, read through the host (sources.hpp), and
// write their exact bytes to it. A stop (a damaged record, a record that
// cannot be read) is a value, never an abort.
#ifndef DECKVIEW_VIEWER_HPP
#define DECKVIEW_VIEWER_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/card_positions.hpp"
#include "cardfile/card_reading.hpp"
#include "cardfile/layout_source.hpp"
#include "change_rows.hpp"
#include "diff/comparison.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "protocol.hpp"
#include "read/GetImage_m.hpp"
#include "read/auditor.hpp"
#include "read/image_walk.hpp"
#include "read/readcb.hpp"
#include "rows.hpp"
#include "sources.hpp"

namespace deckview {

class Viewer final : private auditor::Report {
 public:
  // A deck of `size` bytes, read through `host` (kDeckFile, kOtherFile);
  // with a card `code`, as Hollerith cards in that code. A card file of
  // another `layout` (a text file in `layout_code`) is decoded as its
  // bytes are fed.
  Viewer(Host& host, double size, const card_code::CardCode* code,
         card_layout::Layout layout = card_layout::Layout::kBin,
         const card_code::CardCode& layout_code = card_code::default_code());

  // ---- the one read

  // A new read, which reaches record `record`: the next bytes fed are
  // those of the file from the offset returned on (a card file's from a
  // card boundary before the record).
  std::int64_t read_from(std::int32_t record);

  unsigned char* feed_room(std::int32_t bytes);

  // Takes `bytes` more of the read, written at feed_room(). Returns whether
  // both passes are done, so that the read may stop.
  bool feed(std::int32_t bytes);

  // Milliseconds the engine spent on the read's pieces: checking the
  // records, indexing the listing.
  const std::array<double, 2>& times() const { return times_; }

  // ---- the audit

  const AuditState& audit_state();

  // Damaged records from the k-th on, `count` at most.
  const std::vector<DamagedRow>& damaged(std::int32_t first, std::int32_t count);

  // ---- the listing

  // Starts the listing pass: from code col1 of record rec1, through damage
  // when keep is set. The read must start again at rec1 when it has passed.
  void list_begin(std::int32_t rec1, std::int32_t col1, bool keep);

  const ListState& list_state();

  // ---- windows: the records a request needs, read into window_room()

  Span need_lines(std::int64_t first, std::int64_t count);

  Span need_record(std::int32_t n);

  Span need_line_of_record(std::int32_t n);

  // The bytes of the file that hold records first..last, and the record
  // they begin with: what the caller reads into window_room().
  card_positions::Slice window_slice(std::int32_t first, std::int32_t last) const;
  unsigned char* window_room(std::int32_t first_record, std::int32_t bytes);
  void window_filled(std::int32_t bytes);

  // Listing lines first..first + count - 1 (those indexed, from the window)
  // in the text, each with its line end, with -u expansion when `unpacked`,
  // and a row each. Returns how many lines.
  std::int32_t lines(std::int64_t first, std::int32_t count, bool unpacked);

  // The first listing line that takes codes from record n (from the window
  // of need_line_of_record), or -1 (-1 also while the pass has not reached it).
  std::int64_t line_of_record(std::int32_t n);

  // Record n (from the window of need_record) as deckaudit -f -a shows it,
  // its check messages first, in the text. Returns 0, or the failure code
  // of the read.
  int show_record(std::int32_t n);

  // The characters of the last record shown, column by column, when the
  // deck is read as Hollerith cards (empty otherwise).
  const std::string& card_chars() const;

  // ---- the exports, handed to the worker

  int export_listing(std::int32_t rec1, std::int32_t col1, bool unpacked, bool keep) const;

  int export_audit() const;

  // "Save cards as…": the cards `which` (a SavedCards) names in layout `to`
  // as deckconvert -t writes them, handed to the host, through the
  // library's conversion; a text in the cards' code, else the default. All
  // of them are the file itself read in its layout (deckconvert
  // --format=LAYOUT -t TO FILE); chosen ones are the records as shown, as
  // deckconvert -f bin -t TO converts a deck of them alone. Returns
  // deckconvert's exit status, with 1 and 2 its message ("NAME: card N
  // column C: REASON") in text(); the output is then not whole.
  int export_cards(card_layout::Layout to, std::int32_t which, const char* name);

  // ---- comparing with another deck (File 1), as deckdiff compares them

  // The decks compared, each file read in its layout as the programs read
  // it with --format (the other in `other_layout`, a text file in
  // `other_code`): deckdiff's exit status; the changes in changes(), the
  // other file's cards as it was read in other_state(), and with status 2
  // the trouble in text().
  int compare(std::int64_t other_size, card_layout::Layout other_layout,
              const card_code::CardCode& other_code, const char* name, const char* other_name);
  const ChangeRows& changes() const { return changes_; }
  const Converted& other_state() const { return other_state_; }

  // Card k of the other deck, as the comparison read it: 0 and its record
  // at *record (valid until the next call), or a failure code.
  int other_card(std::int64_t k, const unsigned char** record);

  // The record numbers of the cards `which` names (kDamagedCards: as far as
  // the audit has got).
  std::vector<std::int64_t> chosen_cards(std::int32_t which) const;

  // deckdiff's standard output for the two decks, with --hollerith=code
  // (nullptr: without), the other file read as compare() read it, handed
  // to the worker: its exit status.
  int export_compare(const card_code::CardCode* code, const char* name, const char* other_name);

  // A card file's cards as the read has found them: how many, whether all,
  // what ended them (card_why()), and its damaged cbn columns.
  const Converted& card_state();
  const std::string& card_why() const { return card_why_; }

  const std::string& text() const;
  const std::vector<LineRow>& line_rows() const;
  const RecordRow& record_row() const;

 private:
  // auditor::Report: a damaged record, kept for the filter and the overview.
  bool record(const unsigned char* /*record*/, std::int32_t n,
              const auditor::Findings& findings) override;

  // Hollerith cards: the records first..last of the read whose marker bits
  // are set, as a column-binary record's are.
  void count_column_binary(std::int64_t first, std::int64_t last);

  // Hollerith cards: the listing is every record from rec1 to the end of the
  // file, one line each, known without a pass; it ends as deckprint's does,
  // at a record cut short or a start record past the end.
  void cards_begin(std::int32_t rec1);

  // Listing lines first..first + count - 1 of Hollerith cards, from the window.
  std::int32_t card_lines(std::int64_t first, std::int32_t count);

  // Hollerith card n as deckaudit --hollerith -f -a shows it, its column
  // messages first, in the text; its characters in card_chars_.
  int show_card(std::int32_t n, const unsigned char* bytes);

  void finish_audit();

  // The read of a card file: its next `bytes` decoded, and the records made
  // taken as a deck's are.
  bool feed_cards(std::size_t bytes);
  // The slice of a card file at `bytes` (`n` of them, from boundary
  // `start`) decoded on its own into `out`, `most` records at most: how
  // many.
  std::int64_t decode_slice(const unsigned char* bytes, std::size_t n,
                            const card_positions::Slice& start, std::int64_t most,
                            unsigned char* out, card_layout::Layout layout,
                            const card_code::CardCode& code, std::int64_t size);
  // The audit and the listing pass over the records of the read in hand.
  bool take_records(bool at_end);
  // Hollerith cards: the listing's lines as the cards known grow.
  void cards_grown();

  // Whether a piece reaches the end of the deck.
  bool end_of(const Piece& piece) const;

  // The piece's records, as a record source of pieces serves them.
  static iolayer::Supplied records_of(const Piece& piece, bool at_end);

  // The piece's records as the deck's for the next open of the stream.
  void supply(const Piece& piece, bool at_end);

  Span span(std::int64_t first, std::int64_t last) const;

  // The index entry at or before listing line `line`.
  std::size_t entry_before(std::int64_t line) const;

  // The first index entry whose next image begins at record n or later: an
  // image before the one before it ends before record n.
  std::vector<Entry>::const_iterator entry_reaching(std::int32_t n) const;

  // Opens the stream at index entry k, its findings reported as the caller
  // set report_. The findings of the start record count only at the
  // listing's own start; elsewhere they were said before.
  readcb_m::Stop open_at(std::size_t k);

  void close_stream();

  // The listing pass over the records in hand. The start record is read
  // as the listing reads it, through the stream; from there the images'
  // boundaries are walked in the records themselves (image_walk), counting
  // one line an image, and each damaged record the stream reaches counts
  // the lines its findings make, as the audit found them (the audit has
  // checked every record in hand before this pass: the listing's checks of
  // a record after the start are the audit's, since both expect the number
  // after the record before). The walk waits at the first image that needs
  // a record not yet in hand; `at_end`: no more records will come.
  void index_listing(std::int64_t last, bool at_end);

  // An index entry at code `at` of the stream, counted from the first code
  // of record `base`: the place of the image that begins there, as
  // ImageStream::next_code() names it. An image that begins with a record
  // whose findings are still to be counted stands after the record before,
  // so that a restart there reads and reports it.
  void note_place(std::int64_t base, std::int64_t at);

  // The listing stops at damaged record n, which failed `failed`: the first
  // of its failed checks ends it, as the reader ends a run.
  void note_damage_stop(std::int64_t n, unsigned failed);

  void note_stop(const readcb_m::Stop& stop);

  Host& host_;
  std::int64_t size_;     // the deck's bytes
  std::int64_t records_;  // its whole records

  // The decks compared, as the programs read them (each file in its
  // layout), the other deck's text in `other_code`.
  int compared(const comparison::Options& options, const card_code::CardCode& other_code,
               iolayer::Writer& out);

  // A text file's code: the cards' own, else the one the programs take.
  const card_code::CardCode& text_code() const;

  ChangeRows changes_;  // the last comparison's changes
  // The other deck: its file, its layout, and its cards' boundaries.
  std::int64_t other_size_ = 0;
  card_layout::Layout other_layout_ = card_layout::Layout::kBin;
  const card_code::CardCode* other_code_ = &card_code::default_code();
  std::optional<card_positions::CardPositions> other_positions_;
  Converted other_state_{};
  std::vector<unsigned char> other_raw_;
  std::vector<unsigned char> other_records_;
  const card_code::CardCode* code_;         // Hollerith cards in this code; nullptr: a deck
  card_layout::Layout layout_;              // the file's layout
  const card_code::CardCode* layout_code_;  // a text file's code
  card_positions::CardPositions positions_;
  card_reading::CardReading reading_;              // the read's, for a card file
  std::vector<unsigned char> raw_;                 // the read's piece of a card file
  std::vector<unsigned char> window_raw_;          // a window's slice of a card file
  std::vector<card_layout::Damage> damage_;        // of the records decoded last
  std::vector<card_layout::Damage> slice_damage_;  // of a slice's
  std::int64_t raw_offset_ = 0;                    // where the next piece fed begins
  bool cards_done_ = false;                        // the read has found every card
  card_layout::Fault fault_;                       // what ended the cards, if anything
  Converted card_state_{};
  std::string card_why_;
  std::int64_t column_binary_ = 0;  // Hollerith cards: records with the marker bits set
  std::int32_t card_start_ = 1;     // Hollerith cards: the listing's first record
  std::string card_chars_;

  Piece read_;    // the one read: the piece in hand, after what was carried
  Piece window_;  // a window's own slice

  auditor::Auditor auditor_;
  std::int64_t audit_next_ = 1;
  bool audit_done_ = false;
  std::vector<DamagedRow> damaged_;
  std::int64_t marker_failures_ = 0;
  std::int32_t tail_bytes_ = 0;
  std::int32_t audit_error_ = 0;

  std::array<double, 2> times_{};

  bool keep_ = false;
  image_walk::Walker walker_;
  bool walking_ = false;         // the start record is read: the walk goes on from the last entry
  std::int64_t counted_ = 0;     // the last record whose findings the listing has counted
  std::size_t next_damage_ = 0;  // the first damaged record after it, in damaged_
  // Findings counted for the image the walk stands at, which has not been
  // walked yet: their lines and what counted_ and next_damage_ were before.
  struct Pending {
    std::int64_t lines = 0;
    std::int64_t counted = 0;
    std::size_t next_damage = 0;
  };
  Pending pending_;
  std::vector<Entry> index_{{0, 1, 1}};
  std::int64_t lines_ = 0;
  bool list_done_ = false;
  std::int32_t end_ = kEndMark;
  std::int32_t end_record_ = 0;
  std::int32_t end_code_ = 0;
  std::int32_t last_record_ = 0;

  std::array<char, getimage_m::kLineRoom> image_{};

  iolayer::Writer writer_{-1};  // a record's text, into text_

  // The deck's reading core: the records in hand, a reader reporting rows,
  // the image stream.
  iolayer::RecordPieces pieces_;
  RowReport report_;
  readcb_m::Reader reader_{pieces_, report_};
  getimage_m::ImageStream images_{reader_};

  std::string text_;
  std::vector<LineRow> rows_lines_;
  std::vector<DamagedRow> rows_damaged_;
  RecordRow record_{};
  AuditState audit_state_{};
  ListState list_state_{};
};

}  // namespace deckview

#endif  // DECKVIEW_VIEWER_HPP

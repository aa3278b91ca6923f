// A record source that reads a card file of any layout: it takes the
// file's bytes from another record source (a RecordFile, or records in
// memory) and serves the cards as the deck format's 160-byte records, so
// that the record reader, the listing and the audit read cbn, ebcdic and
// text files as they read a deck.
//
// The bytes are decoded front to back, kBatch records at a time, by the
// reading every reader of a card file shares (card_reading.hpp; no
// allocation or system call per record; whole bin records are served from
// the byte source's buffer as they stand, not copied); a record before
// those in hand is
// served by reading the file again from its start (on a stream, while its
// input keeps the bytes from the start: iolayer::Input). Callers may rely on:
//   - cbn columns with even parity or a card mark out of place are read as
//     their bytes stand, and are counted (damage(), damage_of());
//   - a file that ends inside a card reads, at that card, as kShortTail with
//     tail_bytes() the bytes of it; a line of text that is no card reads as
//     kNotACard; fault() tells where and why;
//   - bin and ebcdic cards have nothing to check but their length: on a
//     byte source that knows its length (a regular file), the cards before
//     a record read far ahead are passed over unread (passes_over());
//   - the source owns nothing but its buffers: the byte source is the
//     caller's, opened and closed through this one.
#ifndef DECK_LAYOUT_SOURCE_HPP
#define DECK_LAYOUT_SOURCE_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/card_positions.hpp"
#include "cardfile/card_reading.hpp"
#include "cardfile/identify.hpp"
#include "iolayer/record_file.hpp"

namespace layout_source {

// Damaged cbn columns read so far, as every reader of a card file counts
// them (card_reading.hpp).
using card_reading::DamageSeen;
using card_reading::Tally;
using card_reading::tally;

class LayoutSource final : public iolayer::RecordSource {
 public:
  static constexpr std::int64_t kBatch = 2048;  // 320 KiB of records, as a RecordFile's chunk

  // `bytes`: where the file's bytes come from; `code`: a text file's code.
  LayoutSource(iolayer::RecordSource& bytes, card_layout::Layout layout,
               const card_code::CardCode& code);
  LayoutSource(const LayoutSource&) = delete;
  LayoutSource& operator=(const LayoutSource&) = delete;
  ~LayoutSource() = default;

  int open(std::string_view name) override;
  int read(std::int64_t n, const unsigned char** record) override;
  const unsigned char* peek(std::int64_t n, std::int64_t* count) const override;
  int close() override;
  int tail_bytes() const override { return tail_bytes_; }

  card_layout::Layout layout() const { return layout_; }
  // Notes the card boundaries of the read into *positions (the caller's),
  // as a reader that reads the file front to back notes them, so that a
  // card far from a later read can be decoded from its own slice.
  void note_positions(card_positions::CardPositions* positions) { positions_ = positions; }
  const DamageSeen& damage() const { return reading_.damage(); }
  // The damage of record n when it is in hand, else nullptr.
  const card_layout::Damage* damage_of(std::int64_t n) const;
  // What stopped the reading: a card cut short or a line that is no card.
  const card_layout::Fault& fault() const { return reading_.fault(); }
  const card_code::CardCode& code() const { return *code_; }
  // The cards decoded or passed over so far; once a read has met the end,
  // the file's whole cards.
  std::int64_t cards() const { return reading_.cards(); }
  // While open: whether a read of a record ahead passes over the cards
  // before it unread (bin and ebcdic on a byte source that knows its length).
  bool passes_over() const;

 private:
  int restart();
  void pass_over(std::int64_t n);
  void fill();

  iolayer::RecordSource& bytes_;
  card_layout::Layout layout_;
  const card_code::CardCode* code_;
  card_reading::CardReading reading_;
  std::string name_;
  bool open_ = false;
  std::unique_ptr<unsigned char[]> records_;
  std::unique_ptr<card_layout::Damage[]> damages_;
  // The records in hand: records_, or whole bin records in the byte
  // source's own buffer (undamaged_ their damage).
  const unsigned char* data_ = nullptr;
  card_layout::Damage undamaged_;
  std::int64_t first_ = 1;  // the number of the first record in hand
  std::int64_t count_ = 0;  // records in hand
  int stop_ = 0;            // after the records in hand: the failure code, 0 while more may come
  int tail_bytes_ = 0;
  // The bytes of the byte source in hand, not yet decoded.
  const unsigned char* in_ = nullptr;
  std::size_t in_left_ = 0;
  std::int64_t next_in_ = 1;  // the byte source's next record
  bool in_end_ = false;       // the byte source has no more after in_
  std::size_t skip_ = 0;      // bytes of the next piece read that pass_over() passes
  card_positions::CardPositions* positions_ = nullptr;
};

// What stopped a layout source, as a message gives it after the file's
// name: "card N column C: REASON".
std::string fault_text(const LayoutSource& source);

// Reads the whole file from `bytes` (opened on `name` here, and closed) and
// identifies its layout, a text file read in `code`. Returns 0 and
// *identity, or the failure code of the open or a read.
int identify_file(iolayer::RecordSource& bytes, std::string_view name,
                  const card_code::CardCode& code, identify::Identity* identity);

// The card layout that --format=LAYOUT names: one of card_layout::kNames, or
// "auto" (identify the file). Without the option: bin, the deck format.
struct FormatChoice {
  card_layout::Layout layout = card_layout::Layout::kBin;
  bool identify = false;  // --format=auto
  std::string error;      // a name that is no layout: the message
  bool plain() const { return layout == card_layout::Layout::kBin && !identify; }
};

// A card file as the programs read it with --format=LAYOUT: bin from the
// deck file itself, as without the option; any other layout through a
// LayoutSource; auto, the layout identified first. The file is opened once
// (iolayer::Input): a regular file is identified and then read by offset;
// any other input keeps what identification read, and the records are read
// from those bytes first, then from the rest of the stream.
class FileReading {
 public:
  FileReading();
  FileReading(const FileReading&) = delete;
  FileReading& operator=(const FileReading&) = delete;
  ~FileReading() = default;

  // Reads the file that `other` reads, as one stream read once (two names
  // of one pipe, iolayer::same_stream). Before either is settled or read.
  void share(FileReading& other);

  // Settles the layout: as chosen, or by identifying the file. Returns 0,
  // or the failure code of reading the file to identify it; a file that is
  // no card file is 0 with identity().card_file false.
  int settle(const FormatChoice& choice, std::string_view file, const card_code::CardCode& code);
  // The identity found with auto.
  const identify::Identity& identity() const { return identity_; }
  // Where the records come from: the file, or the layout source over it.
  iolayer::RecordSource& source();
  // The layout source, nullptr for bin.
  const LayoutSource* layout_source() const { return layout_.get(); }

 private:
  iolayer::Input input_;
  iolayer::Input* in_ = &input_;  // input_, or the one shared
  std::unique_ptr<iolayer::RecordFile> file_;
  std::unique_ptr<LayoutSource> layout_;
  identify::Identity identity_;
};

}  // namespace layout_source

#endif  // DECK_LAYOUT_SOURCE_HPP

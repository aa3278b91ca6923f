// The record audit: deckaudit's record loop, its checks and what it
// writes of a record, for the program and for the viewer.
//
// An Auditor takes records in blocks, front to back, checks each and tells
// a Report what it found; the caller owns both, so any number of audits may
// run at once. The writers append whole lines to the writer handed in.
#ifndef DECK_AUDITOR_HPP
#define DECK_AUDITOR_HPP

#include <cstdint>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "encode/sequence_field.hpp"
#include "format/deck_format.hpp"
#include "iolayer/writer.hpp"
#include "record/recordformat.hpp"

namespace auditor {

// The three checks of one record: the failed ones as a sum of
// deck_format::kMarkerFailed, kChecksumFailed and kSequenceFailed, and the
// sequence check's numbers. `expected` is advanced as the sequence check
// advances it (recordformat::sequence_check).
struct Findings {
  unsigned failed = 0;
  recordformat::Sequence sequence{};
  // With a card code, in place of the three checks: the columns that are
  // no character of it.
  std::int32_t no_character = 0;
  // Read from a cbn file: its damaged columns (parity, a card mark out of
  // place), reported before the other findings; nullptr when none.
  const card_layout::Damage* columns = nullptr;
  // With a card code and a sequence check: the card's sequence field
  // against the one before (--sequence).
  encoder::SequenceCheck::Order field = encoder::SequenceCheck::Order::kFollows;

  bool damaged() const {
    return failed != 0 || no_character != 0 || columns != nullptr ||
           field != encoder::SequenceCheck::Order::kFollows;
  }
};
Findings check(const unsigned char* record, std::int32_t& expected);

// A Hollerith card's check: how many of its columns are no character of
// the code.
Findings check_card(const unsigned char* record, const card_code::CardCode& code);

// Writes the message line of each check that failed, in deckaudit's order.
void write_messages(iolayer::Writer& out, std::int32_t n, const Findings& findings);

// Writes a line for each column of Hollerith card n that is no character of
// the code ("Record N column C: punches P are no character of CODE").
void write_card_messages(const unsigned char* record, std::int32_t n,
                         const card_code::CardCode& code, iolayer::Writer& out);

// Writes a line for each damaged column of record n ("Record N column C:
// parity", "... card mark out of place").
void write_column_damage(iolayer::Writer& out, std::int32_t n, const card_layout::Damage& damage);

// Writes the card's 80 characters by the code as one row (-a), trailing
// blanks kept so that the row lines up with the columns.
void write_card(iolayer::Writer& out, const unsigned char* record, const card_code::CardCode& code);

// Writes the dump of record n as deckaudit shows a record it reports: the
// header line, with `chars` the character rows (the card's characters by
// `code` when one is given), and the octal columns.
void write_dump(iolayer::Writer& out, const unsigned char* record, std::int32_t n, bool chars,
                const card_code::CardCode* code);

// The audit's reporter: where an audit tells what it found, each record
// that failed a check, and with `all` every record. Returns false to end the
// audit there. deckaudit's own (PrintedReport) writes the messages and dumps;
// the viewer's keeps rows.
class Report {
 public:
  virtual bool record(const unsigned char* record, std::int32_t n, const Findings& findings) = 0;

 protected:
  ~Report() = default;
};

// deckaudit's record loop over records handed to it in blocks, front to
// back: the program hands it the chunks of the file, the viewer the pieces
// of the user's File as they arrive.
class Auditor {
 public:
  // With `check` unset no checks are made (-q); with `all` every record is
  // reported, not only the damaged ones (-f); with a card `code` the cards
  // are checked against it instead of the three checks (--hollerith), and
  // with `sequence` too their sequence fields (--sequence).
  Auditor(Report& report, bool check, bool all, const card_code::CardCode* code = nullptr,
          encoder::SequenceCheck* sequence = nullptr)
      : report_(report), check_(check), all_(all), code_(code), sequence_(sequence) {}

  // Examines `count` records at `bytes`, numbered from `first` (the one
  // after the last block's). With `damage` (one for each record), a record
  // with damaged columns is damaged, with or without checks. Returns false
  // when the report ended the audit.
  //
  // The records that report nothing (sound, and neither `all` nor damage
  // given) are passed over many at a time, by the vector paths of the
  // checks (recordformat::sound_records, CardCode::character_cards); each
  // other record goes through the checks one at a time. The report hears
  // exactly what the per-record checks would tell it, in the same order.
  // The sequence field of the cards of such a run is checked card by card
  // as the run is passed over (sequence_run).
  bool block(const unsigned char* bytes, std::int32_t first, std::int64_t count,
             const card_layout::Damage* damage = nullptr);

  // Whether a record has failed a check so far.
  bool damaged() const { return damaged_; }

 private:
  // How many records from `bytes` on pass the checks, advancing the
  // expected sequence number past them; the index of the first that fails.
  std::int64_t sound_run(const unsigned char* bytes, std::int64_t count);

  // With a sequence check: the fields of `count` cards of a sound run,
  // numbered from `first`; a card out of sequence is reported there, with
  // nothing else to say of it. Returns false when the report ended the
  // audit.
  bool sequence_run(const unsigned char* bytes, std::int64_t first, std::int64_t count);

  Report& report_;
  bool check_;
  bool all_;
  const card_code::CardCode* code_;
  encoder::SequenceCheck* sequence_;
  std::int32_t expected_ = 0;
  bool damaged_ = false;
};

// deckaudit's own report: the messages of the failed checks, and the dump
// of each record reported, on `out`. With a card code the messages name the
// columns that are no character of it, and the character row is the card's
// characters by the code; with `sequence` (the auditor's) a card out of
// sequence has its message too.
class PrintedReport final : public Report {
 public:
  PrintedReport(iolayer::Writer& out, bool chars, const card_code::CardCode* code,
                const encoder::SequenceCheck* sequence = nullptr)
      : out_(out), chars_(chars), code_(code), sequence_(sequence) {}
  bool record(const unsigned char* record, std::int32_t n, const Findings& findings) override;

 private:
  iolayer::Writer& out_;
  bool chars_;
  const card_code::CardCode* code_;
  const encoder::SequenceCheck* sequence_;
};

}  // namespace auditor

#endif  // DECK_AUDITOR_HPP

// The record reader: a deck read one record at a time, every record checked.
//
// A Reader takes its records from a record source (a deck file, or records
// in memory) and tells what it finds to a reporter; both belong to the
// caller, as does the Reader itself, so any number of decks may be read at
// once. opencb opens the deck and fixes the first record to read; readcb
// reads the next record, reports its octal dump when DUMP is set, makes the
// marker, checksum and sequence checks and delivers the record's 156
// character codes; closecb closes the deck.
//
// A damaged record goes to the reporter: each failed check, as it is found,
// with the record (deckprint's reporter writes the message line and the
// octal dump). With a status argument the reader then stores the record
// status and carries on; without one it ends the run after the first failed
// check by returning a Stop, unless KEEP is set. A failed open, read or
// close without a status returns a Stop too, KEEP or not. Nothing is thrown.
//
// Record status: 0 sound, -1 marker check failed, -2 checksum check failed,
// -3 sequence check failed (the last failed check wins); any other value is
// the record source's failure code, never -1, -2 or -3.
//
// Record numbers are 32-bit: a record after the last of them
// (iolayer::kLastNumbered) is not read but refused, as a read failure with
// the code iolayer::kPastLimit.
#ifndef DECK_READCB_HPP
#define DECK_READCB_HPP

#include <cstdint>
#include <optional>
#include <string_view>

#include "format/deck_format.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "record/recordformat.hpp"

namespace readcb_m {

using deck_format::kChecksumFailed;
using deck_format::kMarkerFailed;
using deck_format::kSequenceFailed;

// How a run ended early, as a value handed back to the caller; kNone: it
// did not. Only a program's main turns it into a report and an exit status.
struct Stop {
  enum class Kind {
    kNone,
    kDamagedRecord,  // record `record` failed a check; its report is out
    kOpenFailed,     // the deck could not be opened: `code`
    kReadFailed,     // record `record` could not be read: `code`
    kCloseFailed,    // the deck could not be closed: `code`
  };
  Kind kind = Kind::kNone;
  std::int64_t record = 0;  // kReadFailed: one past the last number, at the limit
  int code = 0;

  explicit operator bool() const { return kind != Kind::kNone; }
};

// Who is told what the reader finds. Each call comes at the moment the
// finding is made, in the order the reader works.
class Reporter {
 public:
  // Record n was read and DUMP is set: before its checks.
  virtual void dumped(std::int32_t n, const unsigned char* record) = 0;
  // Record n failed `check` (one of kMarkerFailed, kChecksumFailed,
  // kSequenceFailed; `sequence` holds the sequence check's numbers).
  virtual void failed(std::int32_t n, unsigned check, const recordformat::Sequence& sequence,
                      const unsigned char* record) = 0;
  // Record n could not be read: `code`. Only reads without a status argument
  // are reported; one with a status is the caller's to judge.
  virtual void unreadable(std::int64_t /*n*/, int /*code*/) {}

 protected:
  Reporter() = default;
  ~Reporter() = default;
  Reporter(const Reporter&) = default;
  Reporter& operator=(const Reporter&) = default;
};

// deckprint's reporter: the dump of a record read with DUMP, and for each
// failed check its message line and the record's octal dump, on `out`.
class WrittenReport final : public Reporter {
 public:
  explicit WrittenReport(iolayer::Writer& out) : out_(out) {}
  void dumped(std::int32_t n, const unsigned char* record) override;
  void failed(std::int32_t n, unsigned check, const recordformat::Sequence& sequence,
              const unsigned char* record) override;

 private:
  iolayer::Writer& out_;
};

class Reader {
 public:
  Reader(iolayer::RecordSource& source, Reporter& reporter)
      : source_(source), reporter_(reporter) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Report the octal column dump of every record read, before its checks.
  bool DUMP = false;

  // Read on through damage: a damaged record read without a status is
  // reported as with one (each failed check) and its codes are delivered;
  // the run goes on. Only damage is passed, never a record that cannot be
  // read. Like DUMP, every readcb looks at it afresh; kept() tells what it
  // let through.
  bool KEEP = false;

  // Opens FILE (without trailing blanks) on the source; the next readcb
  // reads record REC1 (1 when absent). The expected sequence number starts
  // again.
  [[nodiscard]] Stop opencb(std::string_view FILE, std::int32_t* IOSTAT = nullptr,
                            std::optional<std::int32_t> REC1 = std::nullopt);

  // Reads and checks the next record; BUF (156 bytes) receives its codes,
  // 0..63, whenever the record could be read. A failed read leaves BUF alone.
  [[nodiscard]] Stop readcb(unsigned char* BUF, std::int32_t* IOSTAT = nullptr);

  // Reads the next records, `most` of them at most, as long as reading them
  // has nothing to show: each is in hand already (no I/O), passes every
  // check, and DUMP is off. Such a read reports nothing and cannot fail, so
  // taking it early is the same as taking it later with readcb; the record
  // and sequence numbers advance as readcb would advance them. CHARS
  // receives the codes of the records taken as display characters (code +
  // 32), 156 a record. Returns how many were taken.
  std::int32_t readquiet(char* CHARS, std::int32_t most);

  // Goes on as if every record up to `last` had been read and had passed
  // its checks (others read them): the next readcb reads record last + 1,
  // its sequence number expected after record last's. Reads record last
  // from the source for its number and reports nothing; false when it
  // cannot be read. requires: an open deck, last >= the record read last.
  bool skip_to(std::int32_t last);

  // Closes the deck; the next opencb starts afresh.
  [[nodiscard]] Stop closecb(std::int32_t* IOSTAT = nullptr);

  // The number of the record read last (0 before the first read).
  std::int32_t last_record() const { return FILEPOS; }

  // The checks that the record read last failed, as a sum of kMarkerFailed,
  // kChecksumFailed and kSequenceFailed: 0 when it passed them all or could
  // not be read. Without a status argument the run ends at the first
  // failure, so only that one is recorded.
  unsigned last_failures() const { return FAILED; }

  // The damaged records that KEEP let through since opencb: how many, and
  // the number of the first (0 when none). A record read with a status is
  // the caller's to judge and is not counted.
  struct Kept {
    std::int64_t count = 0;
    std::int32_t first = 0;
  };
  Kept kept() const { return KEPT; }

  iolayer::RecordSource& source() const { return source_; }

 private:
  bool setstat(std::int32_t* IOSTAT, std::int32_t SET) const;

  iolayer::RecordSource& source_;
  Reporter& reporter_;
  std::int32_t FILEPOS = 0;  // record read last; the next readcb reads FILEPOS + 1
  std::int32_t SEQNO = 0;    // expected sequence number after the last record read
  unsigned FAILED = 0;       // checks failed by the record read last
  Kept KEPT;                 // damaged records read on through under KEEP
};

}  // namespace readcb_m

#endif  // DECK_READCB_HPP

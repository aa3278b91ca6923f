// The record reader: a deck read one record at a time, every record checked.
//
// opencb opens a deck on a unit and fixes the first record to read; readcb
// reads the next record, writes the octal dump when DUMP is set, makes the
// marker, checksum and sequence checks and delivers the record's 156
// character codes; closecb closes the deck. One deck is open at a time: the
// record number and the expected sequence number belong to the module.
//
// A damaged record is reported on standard output (iolayer::out()) by its
// message line and octal dump. With a status argument the reader then stores
// the record status and carries on; without one it ends the run by throwing
// iolayer::Stop (kind kDamagedRecord) after the first failed check, unless
// KEEP is set. A failed open, read or close without a status throws
// iolayer::Stop too, KEEP or not.
//
// Record status: 0 sound, -1 marker check failed, -2 checksum check failed,
// -3 sequence check failed (the last failed check wins); any other value is
// the I/O layer's failure code, never -1, -2 or -3.
#ifndef DECK_READCB_HPP
#define DECK_READCB_HPP

#include <cstdint>
#include <optional>
#include <string_view>

namespace readcb_m {

// Write the octal column dump of every record read, before its checks.
extern bool DUMP;

// Read on through damage: a damaged record read without a status is reported
// as with one (each failed check's message line, each followed by the octal
// dump) and its codes are delivered; the run goes on. Only damage is passed,
// never a record that cannot be read. Like DUMP, every readcb looks at it
// afresh; kept() tells what it let through.
extern bool KEEP;

// Opens FILE (without trailing blanks) on UNIT; the next readcb reads record
// REC1 (1 when absent). The expected sequence number starts again.
void opencb(std::string_view FILE, std::int32_t UNIT, std::int32_t* IOSTAT = nullptr,
            std::optional<std::int32_t> REC1 = std::nullopt);

// Reads and checks the next record; BUF (156 bytes) receives its codes,
// 0..63, whenever the record could be read. A failed read leaves BUF alone.
void readcb(std::int32_t UNIT, unsigned char* BUF, std::int32_t* IOSTAT = nullptr);

// Reads the next records, `most` of them at most, as long as reading them
// has nothing to show: each is in hand already (no I/O), passes every check,
// and DUMP is off. Such a read writes nothing and cannot fail, so taking it
// early is the same as taking it later with readcb; the record and sequence
// numbers advance as readcb would advance them. CHARS receives the codes of
// the records taken as display characters (code + 32), 156 a record.
// Returns how many were taken. The caller's next readcb then meets the
// record that stopped this when it needs it, with its dump, messages and
// stop at that very moment.
std::int32_t readquiet(std::int32_t UNIT, char* CHARS, std::int32_t most);

// Closes the deck; the next opencb starts afresh.
void closecb(std::int32_t UNIT, std::int32_t* IOSTAT = nullptr);

// The number of the record read last (0 before the first read).
std::int32_t last_record();

// The checks that the record read last failed, as a sum of these flags: 0
// when it passed them all or could not be read. A caller that accepts a
// record for one failure (the image stream, a start record out of sequence)
// learns here whether it failed others too. Without a status argument the
// run ends at the first failure, so only that one is recorded.
inline constexpr unsigned kMarkerFailed = 1;
inline constexpr unsigned kChecksumFailed = 2;
inline constexpr unsigned kSequenceFailed = 4;
unsigned last_failures();

// Who is told, as values, what the reader has just written about a damaged
// record: after each failed check's message line, and again after the dump
// that follows it, the record's number and which of the two it was. A
// caller that shows the lines apart (the viewer) learns so which record and
// what each line is about without reading the text again. Nobody by
// default; listen(nullptr, nullptr) stops it.
enum class Said { kMessage, kDump };
using Listener = void (*)(void* context, std::int32_t record, Said what);
void listen(Listener listener, void* context);

// The damaged records that KEEP let through since opencb: how many, and the
// number of the first (0 when none). A record read with a status is the
// caller's to judge and is not counted.
struct Kept {
  std::int64_t count = 0;
  std::int32_t first = 0;
};
Kept kept();

}  // namespace readcb_m

#endif  // DECK_READCB_HPP

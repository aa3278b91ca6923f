// A plain reference of deckprint's listing, for differential tests of the
// fast path (listing::run and the decoder, expansion and record reader it
// drives).
//
// Everything here is written straight from the algorithms, one record, one
// code and one character at a time, and shares no decoding code with lib/:
// its own record access over the deck bytes in memory, column extraction,
// checks in their order, sequence numbers, stream position, image decoding,
// packed line expansion and listing loop. Only the message lines and the
// octal column dump (recordformat) and the number fields of the mapping
// diagnostic (iolayer::put_octal, put_decimal) are borrowed: they are tested
// on their own. Nothing is fast here, on purpose.
//
// The program's own choices are followed where the format leaves them open:
// an image longer than 80 positions takes every announced code, lists its
// first 80 and counts as cut; with -u the expansion sees the current image
// only and the line is trimmed of trailing blanks; a start record is read
// with a status and accepted when sound or only out of sequence (with -k
// whatever it fails); a start position below 1 counts as 1. With -k a damaged
// record after the start is reported as with a status and read on through.
#ifndef DECK_TESTS_REFERENCE_LISTING_HPP
#define DECK_TESTS_REFERENCE_LISTING_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iolayer/iolayer.hpp"

namespace reference {

inline constexpr int kRecordBytes = 160;
inline constexpr int kCodes = 156;
inline constexpr int kImageLength = 80;

// How a run ends early, as the program's stop tells it.
struct Stopped {
  enum class Kind {
    kDamagedRecord,  // a check failed; message and dump are out
    kReadFailed,     // record `record` cannot be read: `code`
  };
  Kind kind;
  std::int64_t record;
  int code;  // read failures: iolayer::kBadRecord, kPastEnd or kShortTail
};

// Reading record n of the deck bytes: 0, or the I/O layer's code for a
// record that is not there (below 1, the short piece after the last whole
// record, or past the end).
int read_status(std::string_view deck, std::int64_t n);

// The record reader and the image stream over a deck held in memory. A stop
// is thrown as Stopped.
class ImageStream {
 public:
  ImageStream(std::string_view deck, bool dump, bool keep, iolayer::Writer& out)
      : deck_(deck), dump_(dump), keep_(keep), out_(out) {}

  // Opens the stream at code COL1 of record REC1; the start record is read
  // and checked at once. Throws Stopped when it is not accepted.
  void openimages(std::int32_t REC1, std::int32_t COL1);
  // Whether the accepted start record failed the marker or checksum check.
  bool start_damaged() const { return start_damaged_; }
  // With keep: the damaged records read on through after the start record,
  // and the number of the first.
  std::int64_t kept() const { return kept_; }
  std::int64_t first_kept() const { return first_kept_; }

  // Decodes the next image. FLAG receives its full length (0 at the end
  // mark), which may exceed 80; only IMAGE positions 1..80 are written, the
  // rest of the image's codes are taken and dropped.
  void getimage(std::array<char, kImageLength>& IMAGE, std::int64_t& FLAG,
                std::optional<char> INSERT = std::nullopt);

  // Where the next image begins, between images: its first code counted
  // from the first code of record `from` (0-based). The stream has used
  // CURPOS_ codes of the record read last.
  std::int64_t next_code_from(std::int64_t from) const {
    return (FILEPOS_ - from) * kCodes + std::min<std::int64_t>(CURPOS_, kCodes);
  }

 private:
  // Returns the record status when `with_status`; otherwise a failed read or
  // (without keep) the first failed check throws Stopped.
  int readcb(bool with_status);
  int get();

  std::string_view deck_;
  bool dump_;
  bool keep_;
  iolayer::Writer& out_;
  std::int64_t FILEPOS_ = 0;
  int SEQNO_ = 0;
  std::array<int, kCodes + 1> BUF_{};  // 1-based, as the positions are counted
  std::int64_t CURPOS_ = 999;
  bool marker_or_checksum_failed_ = false;  // by the record read last
  bool start_damaged_ = false;
  std::int64_t kept_ = 0;
  std::int64_t first_kept_ = 0;
};

// Expands the packed line INBUF into every position of OUTBUF; the mapping
// diagnostic of a count character without a count goes to `out`.
void unpack(std::string_view INBUF, std::span<char> OUTBUF, std::optional<char> INSERT,
            iolayer::Writer& out);

struct Settings {
  std::int32_t REC1 = 1;
  std::int32_t COL1 = 1;
  bool DUMP = false;
  bool DOUNPACK = false;
  bool KEEP = false;
};

struct Cut {
  std::int64_t image;   // its number in the listing
  std::int64_t length;  // its real length
  std::size_t at;       // bytes of output written before the report
};

struct Listing {
  enum class Outcome { kEndMark, kDamagedRecord, kReadFailed };
  Outcome outcome = Outcome::kEndMark;
  std::int64_t record = 0;  // the damaged or unreadable record
  int code = 0;             // for kReadFailed
  std::int64_t images = 0;
  std::vector<Cut> cuts;
  std::string out;  // standard output
  // The start record was accepted (out of sequence) although it failed the
  // marker or checksum check.
  bool start_damaged = false;
  // With -k: the damaged records listed through after the start record.
  std::int64_t kept = 0;
  std::int64_t first_kept = 0;
};

// The whole listing of a deck, as deckprint lists it after its command line
// gave these settings.
Listing list(std::string_view deck, const Settings& settings);

}  // namespace reference

#endif  // DECK_TESTS_REFERENCE_LISTING_HPP

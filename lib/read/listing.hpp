// deckprint's listing loop: the images of a deck, or its records as
// Hollerith cards, written on a writer the caller owns, for the program and
// for the viewer.
//
// run() returns what happened as a value; only the program turns it into
// messages on standard error and an exit status.
#ifndef DECK_LISTING_HPP
#define DECK_LISTING_HPP

#include <cstdint>
#include <functional>
#include <string>

#include "cardcode/card_code.hpp"
#include "cardfile/card_hint.hpp"
#include "cardfile/layout_source.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"

namespace listing {

// Where a listing of images may be taken over by others (parallel_listing):
// the deck file, its start record (read and accepted) and the index of the
// next code in it, 0..156, and whether the lines are expanded (-u).
struct RegionStart {
  std::string_view file;
  std::int32_t record = 1;
  std::int32_t code = 0;
  bool unpack = false;
};

// What they did: `images` lines written, and the code where the listing
// goes on, counted from the first code of the start record (0-based). The
// lines are exactly those the listing itself writes for the images before
// that code, and reading the records that hold them shows nothing; the
// image at it is one they leave (damage, a cut, the end mark, the deck's
// end). images == 0 and code == RegionStart::code: nothing done.
struct RegionEnd {
  std::int64_t images = 0;
  std::int64_t code = 0;
};

// Where a Hollerith listing may be taken over: the deck file (open and
// read again by name), the first record to list and the card code.
struct CardsStart {
  std::string_view file;
  std::int64_t record = 1;
  const card_code::CardCode* code = nullptr;
};

// What was done: the `cards` records from CardsStart::record on listed,
// each line exactly as the listing writes it, all of them whole records
// of the file numbered at most iolayer::kLastNumbered; the columns among
// them that are no character of the code, and the first such (record 0
// when none). cards == 0: nothing done. The listing goes on from the
// record after them and meets the file's end or trouble itself.
struct CardsEnd {
  std::int64_t cards = 0;
  std::int64_t no_character = 0;
  std::int32_t first_no_character_record = 0;
  int first_no_character_column = 0;
};

// The most bytes of one card's line: its characters, one spare byte for
// put_card's 4-byte copies, the line end.
inline constexpr std::size_t kCardLineBytes = card_code::kMaxCardBytes + 2;

// Writes `count` records at `records`, numbered from `first`, as cards of
// `code` at p, a line each (trailing blanks dropped), and returns the end;
// adds them to *seen (their count, their columns that are no character
// and, when it has none yet, the first such). The one loop of both
// listings, so that the card's decoding is inlined into it.
// requires: room for count * kCardLineBytes bytes at p, and 80 more.
char* put_cards(const card_code::CardCode& code, const unsigned char* records, std::int64_t count,
                std::int64_t first, char* p, CardsEnd* seen);

// Lists a region of a deck file's images, or of its records as Hollerith
// cards, other than one after another.
class Region {
 public:
  virtual RegionEnd list(const RegionStart& start, iolayer::Writer& out) = 0;
  virtual CardsEnd list_cards(const CardsStart& start, iolayer::Writer& out) = 0;

 protected:
  Region() = default;
  ~Region() = default;
  Region(const Region&) = default;
  Region& operator=(const Region&) = default;
};

// What a listing reads and how it writes it (deckprint's options -r, -c,
// -d, -k, -u, --hollerith, --format and its deck).
struct Options {
  std::int32_t REC1 = 1;  // -r: first record to read
  std::int32_t COL1 = 1;  // -c: position of the first code in that record
  bool DUMP = false;      // -d: octal dump of every record read
  bool KEEP = false;      // -k: list on through damaged records, reporting each
  bool DOUNPACK = false;  // -u: expand each image as a packed line
  // --hollerith: list each record as a Hollerith card, its columns as
  // characters of this code; nullptr: the deck's card images.
  const card_code::CardCode* HOLLERITH = nullptr;
  std::string FILE;  // the deck file without trailing blanks
  // --format: the card file's layout (bin, the deck format, when absent).
  layout_source::FormatChoice FORMAT;
  // Lists what it can of a deck file's images, or with HOLLERITH of its
  // cards, first (not with DUMP or with FORMAT, nor from a source that
  // cannot be read again); nullptr: one after another.
  Region* region = nullptr;
};

struct Result {
  enum class Outcome {
    kEndMark,        // the listing reached the end mark
    kDamagedRecord,  // stopped at damaged record `record`
    kOpenFailed,     // the deck could not be opened: `code`
    kReadFailed,     // record `record` could not be read: `code`; iolayer::kPastLimit:
                     // the deck goes on after the last 32-bit record number
    kWriteFailed,    // standard output failed: `code` is the errno
  };
  Outcome outcome = Outcome::kEndMark;
  std::int64_t record = 0;
  int code = 0;
  std::int64_t images = 0;      // images listed
  std::int64_t cut_images = 0;  // of those, cut to 80 positions
  // The start record is accepted out of sequence whatever else it fails; the
  // other checks it failed (deck_format::kMarkerFailed, kChecksumFailed), whose
  // messages and dumps stand before the listing. 0 when it passed them.
  unsigned start_failures = 0;
  // With -k: the damaged records after the start record that the listing
  // went through (their messages and dumps are in it), and the first of them.
  std::int64_t kept = 0;
  std::int32_t first_kept = 0;
  // With --hollerith: how many columns were no character of the code, and
  // where the first of them was (0 and 0 when none).
  std::int64_t no_character = 0;
  std::int32_t first_no_character_record = 0;
  int first_no_character_column = 0;
  // At the end mark (not with HOLLERITH): the whole records after the one
  // that holds it, which the listing did not reach; -1 when the source
  // cannot tell (a terminal, a device, records in memory).
  std::int64_t after_end_mark = 0;
  bool more_after_end_mark = false;  // more than after_end_mark: a stream not read to its end
  // After damage (not with HOLLERITH or FORMAT): what the records in hand
  // from REC1 on look like instead, when they leave no doubt.
  card_hint::Hint hint;
};

// The line after a listing whose deck goes on after the end mark, after
// "FILE: ": "12 records after the end mark were not listed". requires:
// count > 0.
std::string unlisted_text(std::int64_t count, bool more);

// Called for an image cut to 80 positions: its number in the listing and its
// real length. The writer is flushed before the call.
using CutReport = std::function<void(std::int64_t image, std::int32_t length)>;

// Lists the deck named in options.FILE on `out` until the end mark; with
// HOLLERITH every record from REC1 to the end of the file, one line each
// (the images' outcome kEndMark then stands for the end of the file).
// `out` is flushed at the end.
Result run(const Options& options, iolayer::Writer& out, const CutReport& on_cut = {});

// The same, reading the deck from `deck` (opened here with options.FILE as
// its name): a deck file, or records the caller serves its own way.
Result run(const Options& options, iolayer::RecordSource& deck, iolayer::Writer& out,
           const CutReport& on_cut = {});

}  // namespace listing

#endif  // DECK_LISTING_HPP

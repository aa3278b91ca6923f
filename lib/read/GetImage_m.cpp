#include "read/GetImage_m.hpp"

#include <algorithm>
#include <cstring>

#include "iolayer/numbers.hpp"
#include "record/recordformat.hpp"

namespace getimage_m {

namespace {

constexpr std::int32_t kCodes = deck_format::kCodes;
constexpr char kFirstChar = static_cast<char>(deck_format::kFirstChar);
// Every count is below 64: a run of fill or of significant codes is one
// store or copy of this many bytes, the slack after the line taking the rest.
constexpr std::size_t kRunBytes = 64;

// Codes 0..63 of n records at win[at] to their characters.
void to_chars(char* win, std::int32_t at, std::int32_t n) {
  for (std::int32_t k = at; k < at + n; ++k) win[k] = static_cast<char>(win[k] + kFirstChar);
}

// Decodes groups from c into o while they lie wholly in the codes in hand
// (c <= last), n of them at most; c, o and n move on. This is the hot loop:
// no test per code and no loop per run, and, inlined, its state stays in
// registers. Every count is below 64: a run is one 64-byte store or copy.
inline void whole_groups(const char*& c, const char* last, char*& o, std::int32_t& n,
                         char MYINSERT) {
  while (n > 0 && c <= last) {
    const auto RC = static_cast<unsigned char>(c[0] - kFirstChar);
    const auto SC = static_cast<unsigned char>(c[1] - kFirstChar);
    std::memset(o, MYINSERT, kRunBytes);
    o += RC;
    std::memcpy(o, c + 2, kRunBytes);
    o += SC;
    c += 2 + SC;
    --n;
  }
}

}  // namespace

static_assert(kLineRoom >= kMaxImage + 64);

// The codes in hand are the current record's and those of the sound
// records read ahead of need after it, turned from codes into characters
// (code + 32) once, as each arrives, so a significant run is a plain copy;
// a count is its character minus 32.
//
// Reading ahead is invisible: only records that are in hand already, sound
// and not to be dumped are taken early (Reader::readquiet), and reading
// those reports nothing. Every other record is read with readcb when the
// stream needs its first code, exactly as one code at a time would.
//
// The stream is about to need codes past those in hand, or may soon. Drops
// the characters before `keep` (moving the rest to the front) and returns
// how many were dropped, so that callers can move their positions with
// them. Then takes the records that can be taken without a trace; with
// `read` set and none taken so, reads the next record with readcb, which
// reports what it finds and may stop the stream (stop_).
std::int32_t ImageStream::take_records(std::int32_t keep, bool read) {
  keep = std::min(keep, END);
  std::memmove(WIN, WIN + keep, static_cast<std::size_t>(END - keep));
  END -= keep;
  const std::int32_t before = END;
  auto take_quietly = [this] {
    END += kCodes * reader_.readquiet(WIN + END, (kWindow - END) / kCodes);
  };
  take_quietly();
  if (END == before && read) {
    stop_ = reader_.readcb(reinterpret_cast<unsigned char*>(WIN + END));
    if (stop_) return keep;
    to_chars(WIN, END, kCodes);
    END += kCodes;
    take_quietly();
  }
  return keep;
}

// One image, from CURPOS on, into line (room for kLineRoom), reading records
// with readcb where the stream needs them. Returns its length, or -1 when
// a record read for it stopped the stream.
std::int32_t ImageStream::decode(char* line, char MYINSERT) {
  std::int32_t q = CURPOS;
  // More codes in hand; with `read` at least one more record, or a stop.
  auto more = [this, &q](bool read) { q -= take_records(q, read); };
  // The next code; after a stop, none (the caller checks stop_).
  auto get = [&]() -> std::int32_t {
    if (q >= END) {
      more(true);
      if (stop_) return 0;
    }
    return WIN[q++] - kFirstChar;
  };

  std::int32_t left = get();  // the group count, then the groups still to decode
  if (stop_) return -1;
  char* o = line;
  while (left > 0) {
    if (whole_group_at(q)) {
      const char* c = WIN + q;
      whole_groups(c, last_whole_group(), o, left, MYINSERT);
      q = static_cast<std::int32_t>(c - WIN);
      if (left == 0) break;
    }
    more(false);
    if (whole_group_at(q)) continue;
    // The group may run past the codes in hand: field by field, with the
    // record reads where the stream needs them.
    const std::int32_t RC = get();
    if (stop_) return -1;
    std::memset(o, MYINSERT, kRun);
    o += RC;
    std::int32_t SC = get();
    if (stop_) return -1;
    while (SC > 0) {
      if (q >= END) {
        more(true);
        if (stop_) return -1;
      }
      const std::int32_t n = std::min(SC, END - q);
      std::memcpy(o, WIN + q, kRun);
      q += n;
      o += n;
      SC -= n;
    }
    --left;
  }
  CURPOS = q;
  return static_cast<std::int32_t>(o - line);
}

Stop ImageStream::openimages(std::string_view FILE, std::int32_t* IOSTAT,
                             std::optional<std::int32_t> REC1, std::optional<std::int32_t> COL1) {
  // A start position alone reads record 1, so that it names a code of the deck.
  if (COL1 && !REC1) REC1 = 1;
  END = 0;
  CURPOS = 0;
  CUT = 0;
  stop_ = {};
  stop_ = reader_.opencb(FILE, IOSTAT, REC1);
  if (stop_ || !REC1) return stop_;
  stop_ = reader_.readcb(reinterpret_cast<unsigned char*>(WIN), &MYSTAT);
  // Out of sequence is accepted: a deck listed from the middle is rarely
  // numbered from there. Reading on through damage accepts every check.
  const bool accepted = MYSTAT == 0 || MYSTAT == -3 || (reader_.KEEP && MYSTAT >= -2 && MYSTAT < 0);
  if (!accepted) {
    if (IOSTAT != nullptr) {
      *IOSTAT = MYSTAT;
      return stop_;
    }
    const bool damaged = MYSTAT == -1 || MYSTAT == -2;
    stop_ = {damaged ? Stop::Kind::kDamagedRecord : Stop::Kind::kReadFailed, *REC1, MYSTAT};
    return stop_;
  }
  END = kCodes;
  to_chars(WIN, 0, kCodes);
  // Past the record's last code the stream begins with the next record.
  if (COL1) CURPOS = std::clamp(*COL1, 1, kCodes + 1) - 1;
  return stop_;
}

Lines ImageStream::getlines(char* out, std::size_t room, std::uint8_t* lengths) {
  Lines lines{out, 0, false};
  if (room < kLineRoom + 1 || stop_) return lines;
  char* o = out;
  char* const last_line = out + room - (kLineRoom + 1);  // the last place a line surely fits
  std::int32_t q = CURPOS;
  bool done = false;  // the end mark, a full output or a cut image
  while (!done) {
    if (whole_group_at(q + 1)) {
      const char* c = WIN + q;
      const char* const last = last_whole_group() - 1;  // room for a group count and a group
      // Image after image while the next one surely begins in the codes in hand.
      while (c <= last) {
        if (o > last_line) {
          done = true;
          break;
        }
        const char* const image = c;
        char* const line = o;
        std::int32_t left = *c++ - kFirstChar;
        whole_groups(c, last + 1, o, left, ' ');
        const auto length = o - line;
        if (left > 0 || length > kImageLength) {
          // Codes past those in hand, or a cut: not here.
          done = left == 0;
          c = image;
          o = line;
          break;
        }
        if (length == 0) {  // the end mark, or an image of empty groups
          lines.end_mark = true;
          done = true;
          break;
        }
        *o++ = '\n';
        if (lengths != nullptr) lengths[lines.images] = static_cast<std::uint8_t>(length);
        ++lines.images;
      }
      q = static_cast<std::int32_t>(c - WIN);
    }
    if (done) break;
    // Too few codes in hand for the next image: take more, when that can be
    // done without a trace.
    const std::int32_t before = END - q;
    q -= take_records(q, false);
    if (END - q == before) break;
  }
  CURPOS = q;
  CUT = 0;
  lines.end = o;
  return lines;
}

Stop ImageStream::getimage(char* IMAGE, std::int32_t& FLAG, std::optional<char> INSERT) {
  FLAG = 0;
  CUT = 0;
  if (stop_) return stop_;
  // The image is put together in a local line long enough for the longest
  // image the counts can announce, and copied out once: runs need no test
  // against the 80 positions, and positions past FLAG stay untouched.
  char line[kLineRoom];
  std::int32_t length = decode(line, INSERT.value_or(' '));
  if (length < 0) return stop_;
  if (length > kImageLength) {
    CUT = length;
    length = kImageLength;
  }
  iolayer::copy_short(IMAGE, line, static_cast<std::size_t>(length));
  FLAG = length;  // 0 for the end mark, and for an image whose groups are all empty
  return stop_;
}

Position ImageStream::next_code() const {
  // The codes in hand run to the end of the record read last: the next one
  // lies `left` codes before that end.
  const std::int32_t left = END - CURPOS;
  const std::int32_t last = reader_.last_record();
  if (left <= 0) return {last, kCodes + 1};
  return {last - (left - 1) / kCodes, kCodes - (left - 1) % kCodes};
}

Stop ImageStream::skip_to(std::int64_t code) {
  const std::int32_t start = reader_.last_record();
  const auto record = static_cast<std::int32_t>(start + code / kCodes);
  const auto at = static_cast<std::int32_t>(code % kCodes);
  if (record == start) {  // still in the start record, which is in hand
    CURPOS = at;
    return stop_;
  }
  // The record before it read last; the record that holds the code read
  // now when the stream is inside it (it is sound: nothing is shown).
  END = 0;
  CURPOS = 0;
  if (!reader_.skip_to(record - 1)) {
    stop_ = {Stop::Kind::kReadFailed, record - 1, iolayer::kPastEnd};
    return stop_;
  }
  if (at == 0) return stop_;
  stop_ = reader_.readcb(reinterpret_cast<unsigned char*>(WIN));
  if (stop_) return stop_;
  to_chars(WIN, 0, kCodes);
  END = kCodes;
  CURPOS = at;
  return stop_;
}

Stop ImageStream::closeimages(std::int32_t* IOSTAT) {
  const Stop stop = reader_.closecb(IOSTAT);
  END = 0;
  CURPOS = 0;
  return stop;
}

}  // namespace getimage_m

#include "read/listing.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "iolayer/arguments.hpp"
#include "iolayer/record_file.hpp"
#include "read/GetImage_m.hpp"
#include "read/Unpack_m.hpp"
#include "read/readcb.hpp"
#include "record/recordformat.hpp"

namespace listing {

namespace {

// One listing line: the image (its FLAG characters), or with -u its
// expansion without trailing blanks. The image's storage has 66 spare bytes
// past it, for the expansion's whole-piece copies.
void put_line(iolayer::Writer& out, std::string_view image, bool unpacked) {
  if (!unpacked) {
    char* p = out.reserve(getimage_m::kImageLength + 1);
    std::memcpy(p, image.data(), image.size());
    p[image.size()] = '\n';
    out.commit(p + image.size() + 1);
    return;
  }
  // unpack sees this image only. Blanks after it, as in a blank-padded
  // buffer, would expand to nothing but blanks: fill is blank here. An image
  // holds only characters that have a count, so the fast expansion, straight
  // into the output buffer, does it; the ordinary one, whose diagnostic
  // would write to standard output itself, stays for anything else.
  char* p = out.reserve(unpack_m::kLineLength + 64 + 1);
  std::int32_t n = unpack_m::unpack_line(image.data(), image.size(), p);
  if (n < 0) {
    std::array<char, unpack_m::kLineLength> UBUF;
    std::size_t written = 0;
    unpack_m::unpack(out, image, UBUF, std::nullopt, &written);
    const std::string_view line = iolayer::trim_trailing(std::string_view(UBUF.data(), written));
    p = out.reserve(unpack_m::kLineLength + 1);
    std::memcpy(p, line.data(), line.size());
    n = static_cast<std::int32_t>(line.size());
  }
  p[n] = '\n';
  out.commit(p + n + 1);
}

// Images decoded many at a time for -u, before their expansion.
constexpr std::size_t kBatch = 16 * 1024;

// The end of a run: standard output flushed, its failure the outcome.
Result& flushed(Result& result, iolayer::Writer& out) {
  if (!out.flush()) {
    result.outcome = Result::Outcome::kWriteFailed;
    result.code = out.error();
  }
  return result;
}

// Whether the run met damage: a damaged record that stopped it or that it
// went through, an image cut, or a deck that ends before its end mark.
bool damaged(const Result& r) {
  const bool ended = r.outcome == Result::Outcome::kReadFailed &&
                     (r.code == iolayer::kPastEnd || r.code == iolayer::kShortTail);
  return r.outcome == Result::Outcome::kDamagedRecord || ended || r.start_failures != 0 ||
         r.kept != 0 || r.cut_images != 0;
}

// Every record from REC1 on as a Hollerith card, one line each: first what
// the region lists, then the rest here. The records in hand are decoded
// straight into the output buffer, a whole chunk of the file at a time.
Result list_cards(const Options& options, iolayer::RecordSource& deck, iolayer::Writer& out) {
  Result result;
  const card_code::CardCode& code = *options.HOLLERITH;
  if (const int rc = deck.open(options.FILE); rc != 0) {
    result.outcome = Result::Outcome::kOpenFailed;
    result.code = rc;
    return flushed(result, out);
  }
  std::int64_t n = options.REC1;
  CardsEnd seen;
  if (options.region != nullptr && !options.DUMP && options.FORMAT.plain() && deck.rereadable()) {
    seen = options.region->list_cards({options.FILE, n, &code}, out);
    n += seen.cards;
  }
  recordformat::Columns cols;
  for (;;) {
    const unsigned char* record = nullptr;
    int rc = deck.read(n, &record);
    // Record numbers are 32-bit: a record after the last one is one too many.
    if (rc == 0 && n > iolayer::kLastNumbered) rc = iolayer::kPastLimit;
    if (rc != 0) {
      // The end of the file ends the listing; the start record must be there.
      if (rc != iolayer::kPastEnd || n == options.REC1) {
        result.outcome = Result::Outcome::kReadFailed;
        result.record = n;
        result.code = rc;
      }
      break;
    }
    std::int64_t count = 0;
    record = deck.peek(n, &count);
    count = std::min(count, iolayer::kLastNumbered - n + 1);
    // With -d a card's dump goes first, through the writer, so one card a
    // reservation; else as many as one holds.
    constexpr std::int64_t kAtOnce = iolayer::Writer::kMaxReserve / kCardLineBytes;
    for (std::int64_t k = 0; k < count;) {
      if (options.DUMP) {
        recordformat::getcols(record, cols);
        recordformat::dumpcols(out, cols);
      }
      const std::int64_t last = options.DUMP ? k + 1 : std::min(count, k + kAtOnce);
      char* p = out.reserve(static_cast<std::size_t>(last - k) * kCardLineBytes);
      out.commit(put_cards(code, record, last - k, n + k, p, &seen));
      record += (last - k) * iolayer::kRecordBytes;
      k = last;
    }
    if (out.failed()) break;
    n += count;
  }
  result.images = seen.cards;
  result.no_character = seen.no_character;
  result.first_no_character_record = seen.first_no_character_record;
  result.first_no_character_column = seen.first_no_character_column;
  return flushed(result, out);
}

// The images of an open stream, listed until the end mark or a stop, which
// is returned.
readcb_m::Stop list_images(const Options& options, getimage_m::ImageStream& images,
                           iolayer::Writer& out, const CutReport& on_cut, Result* result) {
  // Most images are decoded many at a time, straight into the output
  // buffer (with -u into LINES, and expanded from there): nothing can write
  // to standard output while that runs. The rest, an image that needs a
  // record read that may show something or one cut to 80 positions, go
  // the ordinary way, one at a time, through BUF.
  std::array<char, kBatch + 128> LINES;
  std::array<std::uint8_t, kBatch / 2> LENGTHS;
  std::array<char, getimage_m::kLineRoom> BUF;
  std::int32_t FLAG = 0;
  for (;;) {
    if (options.DOUNPACK) {
      const getimage_m::Lines lines = images.getlines(LINES.data(), kBatch, LENGTHS.data());
      // The lines go out a reservation's worth at a time; a line that the
      // fast expansion refuses (none can be) goes the ordinary way.
      const char* at = LINES.data();
      constexpr std::int64_t kAtOnce = iolayer::Writer::kMaxReserve / unpack_m::kLineOut;
      for (std::int64_t k = 0; k < lines.images && !out.failed();) {
        const std::int64_t n = std::min(lines.images - k, kAtOnce);
        char* p = out.reserve(static_cast<std::size_t>(n) * unpack_m::kLineOut);
        const std::int64_t done = unpack_m::unpack_lines(&at, LENGTHS.data() + k, n, &p);
        out.commit(p);
        k += done;
        if (done < n) {
          const std::size_t length = LENGTHS[static_cast<std::size_t>(k)];
          put_line(out, std::string_view(at, length), true);
          at += length + 1;
          ++k;
        }
      }
      result->images += lines.images;
      if (lines.end_mark || out.failed()) return {};
      if (lines.images > 0) continue;
    } else {
      char* at = out.reserve(getimage_m::kLineRoom + 1);
      const getimage_m::Lines lines = images.getlines(at, out.room());
      out.commit(lines.end);
      result->images += lines.images;
      if (lines.end_mark || out.failed()) return {};
      if (lines.images > 0) continue;
    }
    if (const readcb_m::Stop stop = images.getimage(BUF.data(), FLAG)) return stop;
    if (FLAG == 0) return {};
    ++result->images;
    if (images.cut_length() != 0) {
      ++result->cut_images;
      if (on_cut) {
        out.flush();
        on_cut(result->images, images.cut_length());
      }
    }
    put_line(out, std::string_view(BUF.data(), static_cast<std::size_t>(FLAG)), options.DOUNPACK);
    if (out.failed()) return {};
  }
}

}  // namespace

char* put_cards(const card_code::CardCode& code, const unsigned char* records, std::int64_t count,
                std::int64_t first, char* p, CardsEnd* seen) {
  // A card's count in a local, 0 for nearly every card: *seen, which the
  // lines' stores through p may alias, is touched only for the others.
  for (std::int64_t k = 0; k < count; ++k, records += iolayer::kRecordBytes) {
    std::int64_t bad = 0;
    p = code.put_card(p, records, &bad);
    *p++ = '\n';
    if (bad != 0) [[unlikely]] {
      seen->no_character += bad;
      if (seen->first_no_character_record == 0) {
        seen->first_no_character_record = static_cast<std::int32_t>(first + k);
        seen->first_no_character_column = code.first_no_character(records);
      }
    }
  }
  seen->cards += count;
  return p;
}

Result run(const Options& options, iolayer::Writer& out, const CutReport& on_cut) {
  iolayer::RecordFile deck;
  return run(options, deck, out, on_cut);
}

Result run(const Options& options, iolayer::RecordSource& deck, iolayer::Writer& out,
           const CutReport& on_cut) {
  if (options.HOLLERITH != nullptr) return list_cards(options, deck, out);
  Result result;
  readcb_m::WrittenReport report(out);
  readcb_m::Reader reader(deck, report);
  reader.DUMP = options.DUMP;
  reader.KEEP = options.KEEP;
  getimage_m::ImageStream images(reader);
  readcb_m::Stop stop = images.openimages(options.FILE, nullptr, options.REC1, options.COL1);
  if (!stop) {
    result.start_failures =
        reader.last_failures() & (readcb_m::kMarkerFailed | readcb_m::kChecksumFailed);
    if (options.region != nullptr && !options.DUMP && options.FORMAT.plain() && deck.rereadable()) {
      const getimage_m::Position at = images.next_code();
      const RegionEnd done =
          options.region->list({options.FILE, at.record, at.code - 1, options.DOUNPACK}, out);
      result.images += done.images;
      if (done.code != at.code - 1) stop = images.skip_to(done.code);
    }
    if (!stop) stop = list_images(options, images, out, on_cut, &result);
  }
  result.record = stop.record;
  result.code = stop.code;
  switch (stop.kind) {
    case readcb_m::Stop::Kind::kNone:
      break;
    case readcb_m::Stop::Kind::kDamagedRecord:
      result.outcome = Result::Outcome::kDamagedRecord;
      break;
    case readcb_m::Stop::Kind::kOpenFailed:
      result.outcome = Result::Outcome::kOpenFailed;
      break;
    case readcb_m::Stop::Kind::kReadFailed:
    case readcb_m::Stop::Kind::kCloseFailed:
      result.outcome = Result::Outcome::kReadFailed;
      break;
  }
  const readcb_m::Reader::Kept kept = reader.kept();
  result.kept = kept.count;
  result.first_kept = kept.first;
  // The listing goes out before anything more is read.
  flushed(result, out);
  if (result.outcome == Result::Outcome::kEndMark) {
    // The end mark is the code before the next one.
    const getimage_m::Position next = images.next_code();
    result.after_end_mark = deck.records_after(next.code == 1 ? next.record - 1 : next.record,
                                               &result.more_after_end_mark);
  }
  if (damaged(result) && options.FORMAT.plain()) {
    std::int64_t count = 0;
    const unsigned char* records = deck.peek(options.REC1, &count);
    // The file's last piece, when the run ended there, right after them.
    const bool tail = result.code == iolayer::kShortTail && deck.tail() != nullptr &&
                      options.REC1 + count == result.record;
    if (records != nullptr || tail) {
      card_hint::Evidence evidence;
      evidence.records(records, count);
      if (tail) evidence.tail(deck.tail(), static_cast<std::size_t>(deck.tail_bytes()));
      result.hint = evidence.judge();
    }
  }
  return result;
}

std::string unlisted_text(std::int64_t count, bool more) {
  if (more)
    return "more than " + std::to_string(count) + " records after the end mark were not listed";
  return std::to_string(count) + (count == 1 ? " record after the end mark was not listed"
                                             : " records after the end mark were not listed");
}

}  // namespace listing

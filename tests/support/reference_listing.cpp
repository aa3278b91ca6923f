/*
 * Decodes a deck held in memory into its listing, one code at a time. list opens the stream with
 * openimages, which reads and checks the start record, then calls getimage until it reports length
 * 0. getimage takes its codes from get, which has readcb load the next record once the 156 codes
 * in hand are used up. openimages must come first, since it sets the record position, the expected
 * sequence number and the code position that the others advance. A stop is thrown as Stopped and
 * caught in list, so what was written before it stays in the listing.
 */
#include "reference_listing.hpp"

#include <algorithm>
#include <memory>

#include "record/recordformat.hpp"

namespace reference {

namespace {

// Column 1 combines the marker bits (03000), the flag that a checksum is present (0400) and the
// sequence number in its low eight bits.
constexpr int CBMASK = 03000;
constexpr int CKMASK = 0400;

// The 80 column values of a record, numbered 1..80 (index 0 unused): column
// k is word k, low byte first, shifted right by 4.
std::array<int, 81> column_values(std::string_view record) {
  std::array<int, 81> cols{};
  for (int k = 1; k <= 80; ++k) {
    const int low = static_cast<unsigned char>(record[static_cast<std::size_t>(2 * k - 2)]);
    const int high = static_cast<unsigned char>(record[static_cast<std::size_t>(2 * k - 1)]);
    // The division drops the low 4 bits. Bytes 16 and 96 give 16 + 256 * 96 = 24592, and 24592 /
    // 16 = 1537, octal 3001: marker set, sequence number 1.
    cols[static_cast<std::size_t>(k)] = (low + 256 * high) / 16;
  }
  return cols;
}

void dump(iolayer::Writer& out, const std::array<int, 81>& cols) {
  recordformat::Columns values;
  for (std::size_t k = 1; k <= 80; ++k) values[k - 1] = cols[k];
  recordformat::dumpcols(out, values);
}

// The count of each character code, blank to underscore.
constexpr std::array<int, 64> TAB = {
    5,  45, 62, 3,  39, 42, 38, 58, 41, 32, 40, 34, 46, 33, 61, 60,  // codes 0..15
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 43, 59, 35, 36, 37, 44,  // 16..31
    0,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,  // 32..47
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 1,  47, 2,  4,  63,  // 48..63
};

// The code of a character: its value as an unsigned byte minus 32.
int code_of(char c) {
  // Without the cast, a byte above 127 would turn negative where char is signed. 'A' gives 33 and
  // a newline gives -22, so callers check the range before they index TAB.
  return static_cast<unsigned char>(c) - 32;
}

void write_number(iolayer::Writer& out, std::int64_t value) {
  char field[24];
  out.write(std::string_view(field,
                             static_cast<std::size_t>(iolayer::put_decimal(field, value) - field)));
}

void write_code(iolayer::Writer& out, int code) {
  char field[24];
  out.write(std::string_view(
      field, static_cast<std::size_t>(iolayer::put_octal(field, code, 3, 2) - field)));
}

// The mapping diagnostic for the count character at position I of INBUF,
// J positions having been written.
void diagnose(std::string_view INBUF, std::int64_t I, std::int64_t J, iolayer::Writer& out) {
  out.write("<<< No count mapping for ");
  write_code(out, code_of(INBUF[static_cast<std::size_t>(I - 1)]));
  out.write(" in column ");
  write_number(out, I);
  out.write(" of input and column ");
  write_number(out, J + 1);
  out.write(" of output.\n");
  std::size_t L = INBUF.size();
  while (L > 0 && INBUF[L - 1] == ' ') --L;
  for (std::size_t i = 0; i < L; ++i) {
    out.write("  ");
    out.put(INBUF[i]);
    if (i % 16 == 15 || i == L - 1) out.put('\n');
  }
  for (std::size_t i = 0; i < L; ++i) {
    write_code(out, code_of(INBUF[i]));
    if (i % 16 == 15 || i == L - 1) out.put('\n');
  }
}

// Returns -1 after the diagnostic. The counting loops in unpack then run zero times, so the walk
// goes on as if the count were 0.
int map(std::string_view INBUF, std::int64_t I, std::int64_t J, iolayer::Writer& out) {
  const int code = code_of(INBUF[static_cast<std::size_t>(I - 1)]);
  if (code >= 0 && code <= 63) return TAB[static_cast<std::size_t>(code)];
  diagnose(INBUF, I, J, out);
  return -1;
}

}  // namespace

// A deck of 400 bytes has 2 whole records and 80 bytes over: record 2 gives 0, record 3 kShortTail
// and record 4 kPastEnd.
int read_status(std::string_view deck, std::int64_t n) {
  if (n < 1) return iolayer::kBadRecord;
  const auto whole = static_cast<std::int64_t>(deck.size() / kRecordBytes);
  if (n <= whole) return 0;
  if (n == whole + 1 && deck.size() % kRecordBytes != 0) return iolayer::kShortTail;
  return iolayer::kPastEnd;
}

int ImageStream::readcb(bool with_status) {
  // The position moves before the read, so a failed read leaves it on the record that was tried,
  // the one Stopped names.
  FILEPOS_ = FILEPOS_ + 1;
  const int read = read_status(deck_, FILEPOS_);
  if (read != 0) {
    if (with_status) return read;
    throw Stopped{Stopped::Kind::kReadFailed, FILEPOS_, read};
  }
  const std::string_view record =
      deck_.substr(static_cast<std::size_t>((FILEPOS_ - 1) * kRecordBytes), kRecordBytes);
  const std::array<int, 81> COLS = column_values(record);
  if (dump_) dump(out_, COLS);
  int status = 0;
  marker_or_checksum_failed_ = false;
  // After each failed check: its message, the dump, then the status, the
  // stop, or with keep the next check.
  auto failed = [&](int SET) {
    dump(out_, COLS);
    if (!with_status && !keep_) throw Stopped{Stopped::Kind::kDamagedRecord, FILEPOS_, SET};
    // A later failure replaces an earlier one. A start record that fails both the marker and the
    // sequence check returns -3, which openimages accepts; marker_or_checksum_failed_ still
    // remembers the marker.
    status = SET;
  };
  const auto N = static_cast<std::int32_t>(FILEPOS_);
  if ((COLS[1] & CBMASK) != CBMASK) {
    recordformat::marker_message(out_, N);
    marker_or_checksum_failed_ = true;
    failed(-1);
  }
  if ((COLS[1] & CKMASK) == CKMASK) {
    int CKSUM = 0;
    // Column 2 holds the exclusive or of columns 3 to 80, so including it must give 0. With 5 and
    // 3 as the only nonzero data columns, column 2 is 6, and 6 ^ 5 ^ 3 = 0.
    for (std::size_t k = 2; k <= 80; ++k) CKSUM ^= COLS[k];
    if (CKSUM != 0) {
      recordformat::checksum_message(out_, N);
      marker_or_checksum_failed_ = true;
      failed(-2);
    }
  }
  const int T = COLS[1] & 0377;
  SEQNO_ = (SEQNO_ + 1) % 256;
  if (T != SEQNO_) {
    recordformat::sequence_message(out_, N, SEQNO_, T);
    // Counting goes on from the number found, so one gap is reported once: after finding 7, the
    // next record is expected to carry 8. This must precede failed, which may throw.
    SEQNO_ = T;
    failed(-3);
  }
  if (status != 0 && !with_status) {
    kept_ = kept_ + 1;
    if (kept_ == 1) first_kept_ = FILEPOS_;
  }
  for (std::size_t k = 3; k <= 80; ++k) {
    // Each column holds two codes, the high one first: 1537 gives 24 and 1. Column 3 fills
    // positions 1 and 2, column 80 positions 155 and 156.
    BUF_[2 * k - 5] = COLS[k] / 64;
    BUF_[2 * k - 4] = COLS[k] % 64;
  }
  return status;
}

void ImageStream::openimages(std::int32_t REC1, std::int32_t COL1) {
  FILEPOS_ = std::int64_t{REC1} - 1;
  // Sequence number 1 is expected whichever record comes first. Starting at a record numbered 5
  // therefore fails the sequence check, which is why -3 does not stop the opening below.
  SEQNO_ = 0;
  const int MYSTAT = readcb(true);
  const bool damage = MYSTAT == -1 || MYSTAT == -2 || MYSTAT == -3;
  if (MYSTAT != 0 && MYSTAT != -3 && !(keep_ && damage)) {
    const bool damaged = MYSTAT == -1 || MYSTAT == -2;
    throw Stopped{damaged ? Stopped::Kind::kDamagedRecord : Stopped::Kind::kReadFailed, REC1,
                  MYSTAT};
  }
  start_damaged_ = marker_or_checksum_failed_;
  // CURPOS_ counts the codes already used. COL1 = 5 gives 4, so get returns code 5 next; COL1 =
  // 157 gives 156, so get first reads the following record.
  CURPOS_ = std::int64_t{std::max(COL1, 1)} - 1;
}

int ImageStream::get() {
  if (CURPOS_ > kCodes - 1) {
    readcb(false);
    CURPOS_ = 0;
  }
  CURPOS_ = CURPOS_ + 1;
  return BUF_[static_cast<std::size_t>(CURPOS_)];
}

void ImageStream::getimage(std::array<char, kImageLength>& IMAGE, std::int64_t& FLAG,
                           std::optional<char> INSERT) {
  const char MYINSERT = INSERT.value_or(' ');
  const int GC = get();
  FLAG = GC;
  if (GC == 0) return;
  FLAG = 0;
  // Codes 1, 2, 3, 33, 34, 35 mean one group of two fills and three characters: two blanks, then
  // ABC, with FLAG = 5.
  for (int IG = 1; IG <= GC; ++IG) {
    const int RC = get();
    for (int IR = 1; IR <= RC; ++IR) {
      FLAG = FLAG + 1;
      if (FLAG <= kImageLength) IMAGE[static_cast<std::size_t>(FLAG - 1)] = MYINSERT;
    }
    const int SC = get();
    for (int IS = 1; IS <= SC; ++IS) {
      FLAG = FLAG + 1;
      // The code is taken even past position 80; otherwise the next image would start in the
      // middle of this one.
      const int CH = get();
      if (FLAG <= kImageLength)
        IMAGE[static_cast<std::size_t>(FLAG - 1)] = static_cast<char>(CH + 32);
    }
  }
}

void unpack(std::string_view INBUF, std::span<char> OUTBUF, std::optional<char> INSERT,
            iolayer::Writer& out) {
  const char MYINSERT = INSERT.value_or(' ');
  const auto in_length = static_cast<std::int64_t>(INBUF.size());
  const auto out_length = static_cast<std::int64_t>(OUTBUF.size());
  auto at = [&OUTBUF](std::int64_t position) -> char& {
    return OUTBUF[static_cast<std::size_t>(position - 1)];
  };
  std::int64_t I = 0;
  std::int64_t J = 0;
  // Each pass is one unit. Finishing leaves the walk at once, also from
  // inside a run: a return from the walk.
  [&] {
    for (;;) {
      I = I + 1;
      if (I > in_length || J >= out_length) return;
      const int RC = map(INBUF, I, J, out);
      for (int IR = 1; IR <= RC; ++IR) {
        J = J + 1;
        if (J > out_length) return;
        at(J) = MYINSERT;
      }
      I = I + 1;
      if (I > in_length || J >= out_length) return;
      const int SC = map(INBUF, I, J, out);
      for (int IS = 1; IS <= SC; ++IS) {
        I = I + 1;
        if (I > in_length) return;
        J = J + 1;
        if (J > out_length) return;
        at(J) = INBUF[static_cast<std::size_t>(I - 1)];
      }
    }
  }();
  // J stands one past the output's end after a run cut there.
  for (std::int64_t k = J + 1; k <= out_length; ++k) at(k) = ' ';
}

Listing list(std::string_view deck, const Settings& settings) {
  Listing listing;
  auto out = std::make_unique<iolayer::Writer>(-1);
  out->capture(&listing.out);
  ImageStream stream(deck, settings.DUMP, settings.KEEP, *out);
  try {
    stream.openimages(settings.REC1, settings.COL1);
    listing.start_damaged = stream.start_damaged();
    std::array<char, kImageLength> BUF;
    BUF.fill(' ');
    std::array<char, kImageLength> UBUF;
    for (;;) {
      std::int64_t FLAG = 0;
      stream.getimage(BUF, FLAG);
      if (FLAG == 0) break;
      listing.images = listing.images + 1;
      if (FLAG > kImageLength) {
        // The writer may still hold text, so it is flushed before the size of listing.out is taken
        // as the place of the cut.
        out->flush();
        listing.cuts.push_back({listing.images, FLAG, listing.out.size()});
        FLAG = kImageLength;
      }
      std::string_view line(BUF.data(), static_cast<std::size_t>(FLAG));
      if (settings.DOUNPACK) {
        unpack(line, UBUF, std::nullopt, *out);
        std::size_t length = kImageLength;
        while (length > 0 && UBUF[length - 1] == ' ') --length;
        line = std::string_view(UBUF.data(), length);
      }
      out->line(line);
    }
  } catch (const Stopped& stop) {
    listing.outcome = stop.kind == Stopped::Kind::kDamagedRecord ? Listing::Outcome::kDamagedRecord
                                                                 : Listing::Outcome::kReadFailed;
    listing.record = stop.record;
    listing.code = stop.code;
  }
  // The stream lives outside the try block, so its counts can be read after a stop too.
  listing.kept = stream.kept();
  listing.first_kept = stream.first_kept();
  out->flush();
  return listing;
}

}  // namespace reference

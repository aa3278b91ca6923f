#include "GetImage_m.hpp"

#include <algorithm>
#include <cstring>

#include "iolayer.hpp"
#include "readcb.hpp"
#include "recordformat.hpp"

namespace getimage_m {

namespace {

constexpr std::int32_t kCodes = recordformat::kCodes;

// Every count is below 64, so a whole run of fill or of significant codes is
// written as 64 bytes at once, without a loop whose length the branch
// predictor would have to guess; the slack after the codes of a record and
// after the longest image takes the overshoot.
constexpr std::int32_t kRun = 64;
// The most positions an image can announce: 63 groups of 63 + 63.
constexpr std::int32_t kMaxImage = 63 * (63 + 63);

unsigned char BUF[kCodes + kRun] = {};  // codes of the record read last, then slack
std::int32_t CURPOS = 999;       // position in BUF of the last code taken; > 155: none left
std::int32_t MYSTAT = 0;         // status of the start record's read
std::int32_t CUT = 0;            // length of the last image, when it was cut

}  // namespace

void openimages(std::string_view FILE, std::int32_t* IOSTAT, std::optional<std::int32_t> REC1,
                std::optional<std::int32_t> COL1) {
  // A start position alone reads record 1, so that it names a code of the deck.
  if (COL1 && !REC1) REC1 = 1;
  readcb_m::opencb(FILE, UNIT, IOSTAT, REC1);
  if (REC1) {
    readcb_m::readcb(UNIT, BUF, &MYSTAT);
    if (MYSTAT != 0 && MYSTAT != -3) {
      if (IOSTAT != nullptr) {
        *IOSTAT = MYSTAT;
        return;
      }
      const iolayer::RecordFile* file = iolayer::unit_file(UNIT);
      bool damaged = MYSTAT == -1 || MYSTAT == -2;
      throw iolayer::Stop{damaged ? iolayer::Stop::Kind::kDamagedRecord
                                  : iolayer::Stop::Kind::kReadFailed,
                          *REC1, MYSTAT, file != nullptr ? file->name() : std::string(FILE)};
    }
    CURPOS = 0;
  } else {
    CURPOS = 999;
  }
  if (COL1) CURPOS = std::max(*COL1, 1) - 1;
}

void getimage(char* IMAGE, std::int32_t& FLAG, std::optional<char> INSERT) {
  const char MYINSERT = INSERT.value_or(' ');
  CUT = 0;
  // The image is put together in a local line long enough for the longest
  // image the counts can announce, and copied out once. So no run needs a
  // test against the 80 positions, runs are written in whole chunks, and the
  // position and length stay in registers (stores through a char pointer
  // could alias the module's variables).
  char line[kMaxImage + kRun];
  char fill_run[kRun];
  std::memset(fill_run, MYINSERT, kRun);
  std::int32_t pos = CURPOS;
  // A record is read only when a code is needed past the current one's last.
  auto refill = [&pos] {
    if (pos > kCodes - 1) {
      CURPOS = pos;
      readcb_m::readcb(UNIT, BUF);
      pos = 0;
    }
  };
  auto get = [&] {
    refill();
    return static_cast<std::int32_t>(BUF[pos++]);
  };
  // Up to 63 significant codes from BUF as characters.
  auto copy_codes = [&line, &pos](std::int32_t at, std::int32_t n) {
    for (std::int32_t k = 0; k < kRun; ++k) line[at + k] = static_cast<char>(BUF[pos + k] + 32);
    pos += n;
  };

  const std::int32_t GC = get();
  std::int32_t length = 0;
  for (std::int32_t IG = 0; IG < GC; ++IG) {
    // Both counts are taken before the fill is written: the fill goes to the
    // local line, so the order shows nowhere, and most groups then lie in
    // the current record as a whole.
    std::int32_t RC;
    std::int32_t SC;
    if (pos <= kCodes - 2) {
      RC = BUF[pos];
      SC = BUF[pos + 1];
      pos += 2;
    } else {
      RC = get();
      SC = get();
    }
    std::memcpy(line + length, fill_run, kRun);
    length += RC;
    // Significant codes are taken a record's worth at a time rather than one
    // by one: the same codes and the same refills, without a test per code.
    if (pos + SC <= kCodes) {  // most runs lie in the current record
      copy_codes(length, SC);
      length += SC;
      continue;
    }
    while (SC > 0) {
      refill();
      const std::int32_t n = std::min(SC, kCodes - pos);
      copy_codes(length, n);
      length += n;
      SC -= n;
    }
  }
  CURPOS = pos;
  if (length > kImageLength) {
    CUT = length;
    length = kImageLength;
  }
  iolayer::copy_short(IMAGE, line, static_cast<std::size_t>(length));
  FLAG = length;  // 0 for the end mark, and for an image whose groups are all empty
}

std::int32_t cut_length() { return CUT; }

void closeimages(std::int32_t* IOSTAT) {
  readcb_m::closecb(UNIT, IOSTAT);
  CURPOS = 999;
}

}  // namespace getimage_m

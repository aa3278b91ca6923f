#include "GetImage_m.hpp"

#include <algorithm>

#include "iolayer.hpp"
#include "readcb.hpp"
#include "recordformat.hpp"

namespace getimage_m {

namespace {

constexpr std::int32_t kCodes = recordformat::kCodes;

unsigned char BUF[kCodes] = {};  // codes of the record read last
std::int32_t CURPOS = 999;       // position in BUF of the last code taken; > 155: none left
std::int32_t MYSTAT = 0;         // status of the start record's read
std::int32_t CUT = 0;            // length of the last image, when it was cut

// Refills BUF from the next record when the current one is used up.
inline void refill() {
  if (CURPOS > kCodes - 1) {
    readcb_m::readcb(UNIT, BUF);
    CURPOS = 0;
  }
}

// The next code of the stream.
inline std::int32_t get() {
  refill();
  return BUF[CURPOS++];
}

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
  const std::int32_t GC = get();
  FLAG = GC;
  if (GC == 0) return;
  FLAG = 0;  // counts every position, written or not
  for (std::int32_t IG = 0; IG < GC; ++IG) {
    const std::int32_t RC = get();
    if (FLAG < kImageLength) std::fill_n(IMAGE + FLAG, std::min(RC, kImageLength - FLAG), MYINSERT);
    FLAG += RC;
    std::int32_t SC = get();
    // Significant codes are taken a record's worth at a time rather than one
    // by one: the same codes and the same refills, without a test per code.
    while (SC > 0) {
      refill();
      const std::int32_t n = std::min(SC, kCodes - CURPOS);
      const unsigned char* codes = BUF + CURPOS;
      const std::int32_t room = std::clamp(kImageLength - FLAG, 0, n);
      for (std::int32_t k = 0; k < room; ++k) IMAGE[FLAG + k] = static_cast<char>(codes[k] + 32);
      CURPOS += n;
      FLAG += n;
      SC -= n;
    }
  }
  if (FLAG > kImageLength) {
    CUT = FLAG;
    FLAG = kImageLength;
  }
}

std::int32_t cut_length() { return CUT; }

void closeimages(std::int32_t* IOSTAT) {
  readcb_m::closecb(UNIT, IOSTAT);
  CURPOS = 999;
}

}  // namespace getimage_m

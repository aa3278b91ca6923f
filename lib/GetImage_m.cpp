#include "GetImage_m.hpp"

#include <algorithm>
#include <cstring>

#include "iolayer.hpp"
#include "readcb.hpp"
#include "recordformat.hpp"

namespace getimage_m {

namespace {

constexpr std::int32_t kCodes = recordformat::kCodes;

// Whole 16-byte chunks are copied and filled at a time; the slack after the
// 156 codes and after the 80 positions of the scratch line takes the overshoot.
constexpr std::int32_t kChunk = 16;

unsigned char BUF[kCodes + kChunk] = {};  // codes of the record read last, then slack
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
  // The image is put together in a local line and copied out once: the
  // position and length stay in registers (stores through a char pointer
  // could alias them), and runs are written in whole chunks.
  char line[kImageLength + kChunk];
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

  const std::int32_t GC = get();
  std::int32_t length = 0;  // every position of the image, written or not
  for (std::int32_t IG = 0; IG < GC; ++IG) {
    const std::int32_t RC = get();
    const std::int32_t fill = std::clamp(kImageLength - length, 0, RC);
    for (std::int32_t c = 0; c < fill; c += kChunk) std::memset(line + length + c, MYINSERT, kChunk);
    length += RC;
    std::int32_t SC = get();
    // Significant codes are taken a record's worth at a time rather than one
    // by one: the same codes and the same refills, without a test per code.
    while (SC > 0) {
      refill();
      const std::int32_t n = std::min(SC, kCodes - pos);
      const std::int32_t room = std::clamp(kImageLength - length, 0, n);
      for (std::int32_t c = 0; c < room; c += kChunk) {
        for (std::int32_t k = 0; k < kChunk; ++k) {
          line[length + c + k] = static_cast<char>(BUF[pos + c + k] + 32);
        }
      }
      pos += n;
      length += n;
      SC -= n;
    }
  }
  CURPOS = pos;
  if (length > kImageLength) {
    CUT = length;
    length = kImageLength;
  }
  std::memcpy(IMAGE, line, static_cast<std::size_t>(length));
  FLAG = length;  // 0 for the end mark, and for an image whose groups are all empty
}

std::int32_t cut_length() { return CUT; }

void closeimages(std::int32_t* IOSTAT) {
  readcb_m::closecb(UNIT, IOSTAT);
  CURPOS = 999;
}

}  // namespace getimage_m

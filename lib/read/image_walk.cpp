#include "read/image_walk.hpp"

#include <cstring>

#include "read/GetImage_m.hpp"
#include "record/recordformat.hpp"

namespace image_walk {

namespace {

constexpr std::int32_t kCodes = deck_format::kCodes;
constexpr std::int64_t kRecordBytes = deck_format::kRecordBytes;

}  // namespace

Walked Walker::walk(const unsigned char* records, std::int64_t count, std::int64_t at,
                    std::int64_t most) {
  constexpr std::int32_t kRoom = kWindowRecords * kCodes;
  static_assert(kRoom >= 2 * (1 + 63 * getimage_m::kGroupCodes));
  Walked w;
  // window_[0, n) holds the codes of records first.. (0-based); the next
  // record to take is `next`.
  std::int64_t first = at / kCodes;
  std::int64_t next = first;
  std::int32_t n = 0;
  auto take = [&] {
    const std::int32_t before = n;
    for (; n + kCodes <= kRoom && next < count; n += kCodes, ++next) {
      recordformat::characters(records + next * kRecordBytes, window_ + n);
    }
    return n > before;
  };
  // Drops the records before the one that holds code i, then takes more:
  // false when there are no more to take.
  auto slide = [&](std::int32_t& i) {
    const std::int32_t drop = i / kCodes * kCodes;
    std::memmove(window_, window_ + drop, static_cast<std::size_t>(n - drop));
    n -= drop;
    i -= drop;
    first += drop / kCodes;
    return take();
  };
  take();
  auto i = static_cast<std::int32_t>(at - first * kCodes);
  // A code is its character less kFirstChar: the characters are what the
  // decoder takes out of a record too (recordformat::characters, eight
  // columns a step), and the subtraction lies off the chain from count to
  // count.
  const auto* const c = reinterpret_cast<const unsigned char*>(window_);
  constexpr std::int32_t k0 = deck_format::kFirstChar;
  while (w.images < most) {
    // The image from i: its group count, then each group's counts; a group
    // whose counts or codes run past those in hand is taken again after
    // more are taken.
    if (i >= n) {
      if (slide(i)) continue;
      w.end = End::kNeed;
      break;
    }
    std::int32_t p = i + 1;
    std::int32_t groups = c[i] - k0;
    std::int32_t positions = 0;
    for (; groups > 0; --groups) {
      if (p + getimage_m::kGroupCodes > n && (p + 2 > n || p + 2 - k0 + c[p + 1] > n)) break;
      positions += c[p] + c[p + 1] - 2 * k0;
      p += 2 - k0 + c[p + 1];
    }
    if (groups > 0) {
      if (slide(i)) continue;
      w.end = End::kNeed;
      break;
    }
    if (positions == 0) {
      w.end = End::kNoImage;
      w.after = first * kCodes + p;
      break;
    }
    i = p;
    ++w.images;
  }
  w.at = first * kCodes + i;
  return w;
}

}  // namespace image_walk

/*
 * Counts the records that fit each card code by turning the codes' decoders into lookup tables
 * once. The constructor asks each code about every column value, keeps the answers as one bit per
 * code, and regroups them by zones and digit class for the shuffles. count() only reads those
 * tables, and its portable path ANDs the masks of a record's columns.
 */
#include "cardcode/fitting_codes.hpp"

#include <cstring>

#include "format/deck_format.hpp"

namespace fitting_codes {

namespace df = deck_format;
namespace simd = card_code::simd;

bool available(Path path) {
  return path != Path::kAvx2 || simd::has_avx2();
}

// The character table passed is all zeros because count_fits_avx2 needs only the rows that find
// cells, which are the same for any code.
CodeFit::CodeFit() : cells_(simd::tables_of({})) {
  for (std::size_t c = 0; c < card_code::kNames.size(); ++c) {
    const card_code::CardCode& code = *card_code::find(card_code::kNames[c]);
    for (std::int32_t v = 0; v < card_code::kValues; ++v) {
      if (code.decode(v).is_character()) {
        characters_[static_cast<std::size_t>(v)] |= static_cast<std::uint8_t>(1U << c);
      }
    }
  }
  const auto set = [this](std::size_t row, std::size_t i, std::uint32_t byte) {
    fit_[row * simd::kRowBytes + i] = static_cast<std::uint8_t>(byte);
    fit_[row * simd::kRowBytes + 16 + i] = static_cast<std::uint8_t>(byte);
  };
  for (std::uint32_t d = 0; d < 16; ++d) {
    for (std::size_t c = 0; c < card_code::kNames.size(); ++c) {
      std::uint32_t zones = 0;
      for (std::uint32_t z = 0; z < 8; ++z) {
        const std::uint32_t value = z << 9 | simd::digit_punches(d);
        // If only zones 1 and 4 give a character of code c with this digit class, the byte becomes
        // 0x12.
        if ((characters_[value] >> c & 1U) != 0) zones |= 1U << z;
      }
      set(simd::kFitCode + c, d, zones);
    }
    set(simd::kFitZoneBit, d, d < 8 ? 1U << d : 0U);
    set(simd::kFitZoneMask, d, 0x07);
  }
  if (available(Path::kAvx2)) best_ = Path::kAvx2;
}

void CodeFit::count(const unsigned char* records, std::int64_t n, Counts* counts, Path path) const {
#if DECK_CARD_SHUFFLES
  if (path == Path::kAvx2) {
    simd::count_fits_avx2(cells_.data(), fit_.data(), records, n, counts->data());
    return;
  }
#endif
  static_cast<void>(path);
  constexpr std::uint64_t kValueBits = 0xFFF0FFF0FFF0FFF0ULL;
  constexpr unsigned kEveryCode = (1U << card_code::kNames.size()) - 1;
  for (std::int64_t i = 0; i < n; ++i, records += df::kRecordBytes) {
    unsigned all = kEveryCode;
    // Four columns a word; a card stops being looked at once no code is left.
    for (int w = 0; w < df::kRecordBytes / 8 && all != 0; ++w) {
      std::uint64_t x = 0;
      std::memcpy(&x, records + 8 * w, 8);
      // The low four bits of each column's word are no row, so they must not keep it from counting
      // as blank.
      if ((x & kValueBits) == 0) {
        all &= characters_[0];  // four blank columns: one load for them all
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        all &= characters_[static_cast<std::size_t>(x >> (16 * k + df::kLowBits) & 07777U)];
      }
    }
    // A record ending with all at 5 adds one to counts 0 and 2 and nothing to count 1.
    for (std::size_t code = 0; code < counts->size(); ++code) (*counts)[code] += (all >> code) & 1U;
  }
}

}  // namespace fitting_codes

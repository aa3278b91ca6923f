#include "encode/record_layout.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace encoder {

namespace df = deck_format;

namespace {

constexpr std::size_t kWords = df::kWords;
// A column of codes: the high code above the low one, the two above the
// low bits of its word.
constexpr unsigned kLowShift = df::kLowBits;
constexpr unsigned kHighShift = df::kLowBits + df::kCodeBits;
constexpr auto kCodeMask = static_cast<unsigned>(df::kCodeMask);

using Words = std::array<std::uint16_t, kWords>;

// Column 1 as its word: the sequence number and the bits the options ask for.
unsigned control_word(int seq, const RecordOptions& options) {
  std::int32_t control = seq & df::kSequenceMask;
  if (options.marker) control |= df::CBMASK;
  if (options.checksum) control |= df::CKMASK;
  return static_cast<unsigned>(control) << kLowShift;
}

// Columns 1 and 2, the noise and the bytes of a record whose data columns
// (shifted left by 4) are in words 2..79 and XOR to `x`.
void seal(Words& words, unsigned x, int seq, const RecordOptions& options, std::uint32_t noise,
          char* out) {
  words[0] = static_cast<std::uint16_t>(control_word(seq, options));
  words[1] = static_cast<std::uint16_t>(options.checksum ? x : 0);
  if (noise != 0) {  // xorshift: cheap, repeatable noise
    constexpr std::uint32_t kLowMask = (1u << df::kLowBits) - 1;
    std::uint32_t state = noise;
    for (std::size_t k = 0; k < kWords; ++k) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      words[k] = static_cast<std::uint16_t>(words[k] | (state & kLowMask));
    }
  }
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, words.data(), df::kRecordBytes);
  } else {
    for (std::size_t k = 0; k < kWords; ++k) {
      out[2 * k] = static_cast<char>(words[k] & 0xFF);
      out[2 * k + 1] = static_cast<char>(words[k] >> 8);
    }
  }
}

void make_record_plain(const unsigned char* codes, int seq, const RecordOptions& options,
                       std::uint32_t noise, char* out, unsigned offset) {
  Words words{};
  unsigned x = 0;
  for (std::size_t k = 2; k < kWords; ++k) {
    const unsigned high = (codes[2 * k - 4] - offset) & kCodeMask;
    const unsigned low = (codes[2 * k - 3] - offset) & kCodeMask;
    words[k] = static_cast<std::uint16_t>(high << kHighShift | low << kLowShift);
    x ^= words[k];
  }
  seal(words, x, seq, options, noise, out);
}

#if defined(__SSE2__)

// Eight columns a step, straight into the record: the step for words
// 8m..8m+7 loads the 16 codes of columns 8m+1..8m+8 (codes 16m-4..16m+11),
// which come out in its lanes as they lie in the record. In each 16-bit lane
// the high code is the low byte, so the word is (low byte & 63) << 10 |
// (high byte & 63) << 4. Words 0 and 1 come from the first 12 codes shifted
// up by two lanes, with the control column and checksum put in last.
void make_record_sse2(const unsigned char* codes, int seq, const RecordOptions& options,
                      std::uint32_t noise, char* out, unsigned offset) {
  const __m128i off = _mm_set1_epi8(static_cast<char>(offset));
  const __m128i six = _mm_set1_epi16(static_cast<std::int16_t>(kCodeMask));
  auto words = [&](const unsigned char* at) {
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), off);
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, six), kHighShift),
                        _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 8), six), kLowShift));
  };
  __m128i steps[10];
  steps[0] = _mm_slli_si128(words(codes), 4);
  __m128i x = steps[0];
  for (unsigned m = 1; m < 10; ++m) {
    steps[m] = words(codes + 16 * m - 4);
    x = _mm_xor_si128(x, steps[m]);
  }
  x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
  const unsigned checksum = static_cast<unsigned>(_mm_cvtsi128_si32(x)) & 0xFFFF;
  if (noise != 0 || std::endian::native != std::endian::little) {
    alignas(16) Words w;
    for (unsigned m = 0; m < 10; ++m)
      _mm_store_si128(reinterpret_cast<__m128i*>(w.data() + 8 * m), steps[m]);
    seal(w, checksum, seq, options, noise, out);
    return;
  }
  steps[0] = _mm_insert_epi16(steps[0], static_cast<int>(control_word(seq, options)), 0);
  steps[0] = _mm_insert_epi16(steps[0], options.checksum ? static_cast<int>(checksum) : 0, 1);
  for (unsigned m = 0; m < 10; ++m) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * m), steps[m]);
  }
}

#endif

}  // namespace

void make_record(const unsigned char* codes, int seq, const RecordOptions& options,
                 std::uint32_t noise, char* out, unsigned offset, Kernel kernel) {
#if defined(__SSE2__)
  if (kernel == Kernel::kSse2) return make_record_sse2(codes, seq, options, noise, out, offset);
#endif
  static_cast<void>(kernel);
  make_record_plain(codes, seq, options, noise, out, offset);
}

void reseal(unsigned char* record, int seq) {
  constexpr std::int32_t kBit11 = 04000;
  std::int32_t x = 0;
  for (int k = 3; k <= df::kColumns; ++k) x ^= df::column(record, k);
  const auto control = static_cast<std::int32_t>(control_word(seq, RecordOptions{}) >> kLowShift);
  df::put_column(record, 1, (df::control(record) & kBit11) | control);
  df::put_column(record, 2, x);
}

RecordSequencer::RecordSequencer(int first_seq, const RecordOptions& options, Kernel kernel)
    : seq_(first_seq & df::kSequenceMask),
      options_(options),
      noise_(options.noise),
      kernel_(kernel) {}

void RecordSequencer::make(const unsigned char* codes, char* out, unsigned offset) {
  make_record(codes, seq_, options_, noise_, out, offset, kernel_);
  seq_ = df::next_sequence(seq_);
  // Each record gets noise of its own, so no two records share a pattern.
  if (noise_ != 0) noise_ = noise_ * 2654435761u + 1;
  ++records_;
}

}  // namespace encoder

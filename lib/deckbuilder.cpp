#include "deckbuilder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace deckbuilder {

namespace rf = recordformat;

void seal(Columns& cols, int seq, const RecordOptions& options) {
  std::int32_t control = seq & 0377;
  if (options.marker) control |= rf::CBMASK;
  if (options.checksum) control |= rf::CKMASK;
  cols[0] = control;
  std::int32_t x = 0;
  for (int k = 2; k < rf::kColumns; ++k) x ^= cols[static_cast<std::size_t>(k)];
  cols[1] = options.checksum ? x : 0;
}

void set_codes(Columns& cols, const unsigned char* codes) {
  for (int k = 2; k < rf::kColumns; ++k) {
    cols[static_cast<std::size_t>(k)] = (codes[2 * k - 4] & 63) << 6 | (codes[2 * k - 3] & 63);
  }
}

void append_record(std::string& deck, const Columns& cols, std::uint32_t noise) {
  std::uint32_t state = noise;
  char bytes[rf::kRecordBytes];  // one append per record, not one per byte
  for (std::size_t k = 0; k < cols.size(); ++k) {
    unsigned low = 0;
    if (noise != 0) {  // xorshift: cheap, repeatable noise
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      low = state & 15;
    }
    unsigned word = (static_cast<unsigned>(cols[k]) & 07777) << 4 | low;
    bytes[2 * k] = static_cast<char>(word & 0xFF);
    bytes[2 * k + 1] = static_cast<char>(word >> 8);
  }
  deck.append(bytes, sizeof bytes);
}

void make_record(const unsigned char* codes, int seq, const RecordOptions& options,
                 std::uint32_t noise, char* out, unsigned offset) {
  std::array<std::uint16_t, rf::kColumns> words{};
  unsigned x = 0;
  // Plain loops over whole records: the compiler vectorizes them.
  for (std::size_t k = 2; k < rf::kColumns; ++k) {
    const unsigned col =
        ((codes[2 * k - 4] - offset) & 63u) << 6 | ((codes[2 * k - 3] - offset) & 63u);
    x ^= col;
    words[k] = static_cast<std::uint16_t>(col << 4);
  }
  unsigned control = static_cast<unsigned>(seq) & 0377;
  if (options.marker) control |= rf::CBMASK;
  if (options.checksum) control |= rf::CKMASK;
  words[0] = static_cast<std::uint16_t>(control << 4);
  words[1] = static_cast<std::uint16_t>((options.checksum ? x : 0) << 4);
  if (noise != 0) {  // the xorshift of append_record
    std::uint32_t state = noise;
    for (std::uint16_t& word : words) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      word = static_cast<std::uint16_t>(word | (state & 15));
    }
  }
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, words.data(), rf::kRecordBytes);
  } else {
    for (std::size_t k = 0; k < words.size(); ++k) {
      out[2 * k] = static_cast<char>(words[k] & 0xFF);
      out[2 * k + 1] = static_cast<char>(words[k] >> 8);
    }
  }
}

RecordMaker::RecordMaker(int first_seq, const RecordOptions& options)
    : first_seq_(first_seq), options_(options), noise_(options.noise) {}

void RecordMaker::put(const unsigned char* codes, std::size_t n, std::string& out) {
  while (n > 0) {
    std::size_t take = std::min(n, codes_.size() - used_);
    std::copy(codes, codes + take, codes_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += take;
    codes += take;
    n -= take;
    if (used_ == codes_.size()) emit(out);
  }
}

void RecordMaker::finish(std::string& out, unsigned char pad) {
  if (used_ == 0 && records_ > 0) return;
  std::fill(codes_.begin() + static_cast<std::ptrdiff_t>(used_), codes_.end(), pad);
  emit(out);
}

void RecordMaker::emit(std::string& out) {
  char bytes[rf::kRecordBytes];
  make(codes_.data(), bytes);
  out.append(bytes, sizeof bytes);
  used_ = 0;
}

void RecordMaker::make(const unsigned char* codes, char* out, unsigned offset) {
  make_record(codes, static_cast<int>((first_seq_ + records_) & 0377), options_, noise_, out,
              offset);
  // Each record gets noise of its own, so no two records share a pattern.
  if (noise_ != 0) noise_ = noise_ * 2654435761u + 1;
  ++records_;
}

std::string deck_from_codes(const std::vector<unsigned char>& codes, int first_seq,
                            const RecordOptions& options) {
  std::string deck;
  deck.reserve((codes.size() / rf::kCodes + 1) * rf::kRecordBytes);
  RecordMaker maker(first_seq, options);
  maker.put(codes.data(), codes.size(), deck);
  maker.finish(deck);
  return deck;
}

namespace {

bool fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

bool printable(char c) {
  return c >= ' ' && c <= '_';
}

// The count table: count of each code (character minus blank).
constexpr std::array<int, 64> kTab = {
    5,  45, 62, 3,  39, 42, 38, 58, 41, 32, 40, 34, 46, 33, 61, 60,  //
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 43, 59, 35, 36, 37, 44,  //
    0,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,  //
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 1,  47, 2,  4,  63};

// The inverse of kTab: the count character of each count, '@' for none.
constexpr std::array<char, 64> kCountChars = [] {
  std::array<char, 64> chars{};
  chars.fill('@');
  for (int code = 63; code >= 0; --code) {
    chars[static_cast<std::size_t>(kTab[static_cast<std::size_t>(code)])] =
        static_cast<char>(code + 32);
  }
  return chars;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101;

// Eight bytes of text as a little-endian word; past `n` the bytes are `pad`.
std::uint64_t load8(const char* p, std::size_t n, char pad) {
  std::uint64_t w;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
  } else {
    char bytes[8];
    std::memset(bytes, pad, 8);
    std::memcpy(bytes, p, n);
    std::memcpy(&w, bytes, 8);
  }
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (int k = 0; k < 8; ++k) swapped = swapped << 8 | ((w >> (8 * k)) & 0xFF);
    w = swapped;
  }
  return w;
}

// A word whose high bit of each byte is set when that byte of w is outside
// blank to underscore (below 0x20 or above 0x5F); exact for any byte. Only
// the high bits count: callers gather words and mask them once at the end.
std::uint64_t outside_bytes(std::uint64_t w) {
  return ((w - 0x20 * kOnes) & ~w) | ((w + (0x7F - 0x5F) * kOnes) | w);
}

// The high bit of each byte of w that is a blank, and of no other, for
// bytes from blank to underscore: of those only the blank has none of the
// bits 0x5F, and a byte of at most 0x5F plus 0x7F carries into no other.
std::uint64_t blank_bytes(std::uint64_t w) {
  return ~((w & (0x5F * kOnes)) + 0x7F * kOnes) & (0x80 * kOnes);
}

// A bit for each byte's high bit, byte k to bit k: the multiply gathers the
// eight flags into the top byte without carries.
unsigned gather_high_bits(std::uint64_t flags) {
  return static_cast<unsigned>((flags * 0x0002040810204081) >> 56);
}

// The positions of a line of at most 80 characters as a set of bits, with
// the positions past the line's end in the set too, so that every search
// ends within the first 128.
struct Positions {
  std::array<std::uint64_t, 2> w{};
  // The first position at or after `at` in the set. Without branches, which
  // the varied runs of a text would mispredict: countr_zero of an empty
  // word is 64. Requires: at < 128, and a position of the set at or after it.
  std::size_t next(std::size_t at) const {
    const unsigned shift = static_cast<unsigned>(at & 63);
    const std::uint64_t low = at < 64 ? w[0] & (~std::uint64_t{0} << shift) : 0;
    const std::uint64_t high = at < 64 ? w[1] : w[1] & (~std::uint64_t{0} << shift);
    return static_cast<std::size_t>(std::countr_zero(low)) +
           (low == 0 ? static_cast<std::size_t>(std::countr_zero(high)) : 0);
  }
};

// Past the end of a line of n characters, for word k of a Positions.
std::uint64_t past_end(std::size_t n, std::size_t k) {
  const std::size_t low = 64 * k;
  if (n <= low) return ~std::uint64_t{0};
  return n < low + 64 ? ~std::uint64_t{0} << (n - low) : 0;
}

// One pass over a line of at most 80 characters, eight at a time: its
// blanks and its other characters, both with the positions past the end
// (which count as blanks that end the line, and stop every search), and
// whether every character is blank to underscore (the sets are those of a
// line where that holds).
struct LineScan {
  Positions blank;
  Positions other;
  bool storable;

  explicit LineScan(std::string_view line) {
    const std::size_t n = line.size();
    std::uint64_t bad = 0;
    // Each word of the set in a register of its own: no store and reload
    // of the set for every eight characters.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::size_t at = 0;
    for (; at < n && at < 64; at += 8) {
      const std::uint64_t w = load8(line.data() + at, n - at, ' ');
      bad |= outside_bytes(w);
      low |= std::uint64_t{gather_high_bits(blank_bytes(w))} << at;
    }
    for (; at < n; at += 8) {
      const std::uint64_t w = load8(line.data() + at, n - at, ' ');
      bad |= outside_bytes(w);
      high |= std::uint64_t{gather_high_bits(blank_bytes(w))} << (at - 64);
    }
    blank.w = {low, high};
    for (std::size_t k = 0; k < 2; ++k) {
      blank.w[k] |= past_end(n, k);
      other.w[k] = ~blank.w[k] | past_end(n, k);
    }
    storable = (bad & (0x80 * kOnes)) == 0;
  }
};

}  // namespace

char count_char(int count) {
  if (count < 0 || count > 63) return '@';
  return kCountChars[static_cast<std::size_t>(count)];
}

bool storable(std::string_view text) {
  std::uint64_t bad = 0;
  for (std::size_t at = 0; at < text.size(); at += 8) {
    const std::uint64_t w = load8(text.data() + at, text.size() - at, ' ');
    bad |= outside_bytes(w);
  }
  return (bad & (0x80 * kOnes)) == 0;
}

std::size_t encode_fitting(std::string_view line, unsigned char* out, Blanks blanks) {
  const std::size_t n = image_chars(line, out, blanks);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<unsigned char>(out[k] - 32);
  return n;
}

std::size_t image_chars(std::string_view line, unsigned char* out, Blanks blanks) {
  if (line.size() > 80) return 0;
  if (line.empty()) line = " ";
  const std::size_t n = line.size();
  const LineScan scan(line);
  if (!scan.storable) return 0;
  const std::size_t min_fill = blanks == Blanks::kEveryRunAsFill ? 1 : 3;
  // Groups are found from the sets of blanks and of other characters, a
  // run at a time, not a character at a time.
  std::size_t o = 1;  // out[0]: the group count
  unsigned char group_count = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t fill = std::min<std::size_t>(63, scan.other.next(i) - i);
    const std::size_t j = i + fill;
    const std::size_t limit = std::min(n, j + 63);
    std::size_t sig = limit - j;
    for (std::size_t at = j;;) {
      const std::size_t b = scan.blank.next(at);
      if (b >= limit) break;
      const std::size_t end = std::min(n, scan.other.next(b));
      // A long enough run of blanks, or the blanks that end the line, end the text.
      if (end - b >= min_fill || end == n) {
        sig = b - j;
        break;
      }
      at = end;
    }
    out[o++] = static_cast<unsigned char>(fill + 32);
    out[o++] = static_cast<unsigned char>(sig + 32);
    // The characters as they stand: no code is computed, no byte changed.
    iolayer::copy_short(reinterpret_cast<char*>(out + o), line.data() + j, sig);
    o += sig;
    ++group_count;
    i = j + sig;
  }
  out[0] = static_cast<unsigned char>(group_count + 32);
  return o;
}

std::size_t pack_checked(std::string_view text, char* out, Blanks blanks) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0) return 0;
  text = text.substr(0, n);
  const std::size_t min_fill = blanks == Blanks::kEveryRunAsFill ? 1 : 3;
  const LineScan scan(text);
  const Positions& blank = scan.blank;
  const Positions& other = scan.other;
  std::size_t o = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t fill = std::min<std::size_t>(63, other.next(i) - i);
    const std::size_t j = i + fill;
    const std::size_t limit = std::min(n, j + 63);
    std::size_t len = limit - j;
    // The text runs to the next run of blanks that becomes fill; the line
    // ends in a character, so every run of blanks is followed by one.
    for (std::size_t at = j;;) {
      const std::size_t b = blank.next(at);
      if (b >= limit) break;
      const std::size_t end = other.next(b);
      if (end - b >= min_fill) {
        len = b - j;
        break;
      }
      at = end;
    }
    out[o++] = kCountChars[fill];
    out[o++] = kCountChars[len];
    std::memcpy(out + o, text.data() + j, len);
    o += len;
    i = j + len;
  }
  return o;
}

bool encode_image(std::string_view line, std::vector<unsigned char>& codes, std::string* why,
                  Blanks blanks) {
  if (line.size() > 80) {
    return fail(why, "longer than 80 characters (" + std::to_string(line.size()) + ")");
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!printable(line[i])) {
      return fail(why, "character " + std::to_string(i + 1) +
                           " is outside blank to underscore (code " +
                           std::to_string(static_cast<unsigned char>(line[i])) + ")");
    }
  }
  unsigned char image[kMaxImageCodes];
  const std::size_t n = encode_fitting(line, image, blanks);
  codes.insert(codes.end(), image, image + n);
  return true;
}

bool pack_line(std::string_view text, std::string* packed, std::string* why, Blanks blanks) {
  packed->clear();
  std::size_t end = text.find_last_not_of(' ');
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!printable(text[i])) {
      return fail(why, "character " + std::to_string(i + 1) +
                           " is outside blank to underscore (code " +
                           std::to_string(static_cast<unsigned char>(text[i])) + ")");
    }
  }
  if (text.size() > 80) {
    return fail(why, "longer than 80 characters (" + std::to_string(text.size()) + ")");
  }
  char buf[kMaxPackedChars];
  packed->assign(buf, pack_checked(text, buf, blanks));
  if (packed->size() > 80) {
    return fail(why, "its packed form needs " + std::to_string(packed->size()) +
                         " characters, more than 80");
  }
  return true;
}

namespace {

char* record_at(std::string& deck, int n) {
  return deck.data() + static_cast<std::size_t>(n - 1) * rf::kRecordBytes;
}

void xor_column(char* record, int column, unsigned bits) {
  char* at = record + 2 * (column - 1);
  unsigned word = static_cast<unsigned char>(at[0]) |
                  static_cast<unsigned>(static_cast<unsigned char>(at[1])) << 8;
  word ^= bits << 4;
  at[0] = static_cast<char>(word & 0xFF);
  at[1] = static_cast<char>(word >> 8);
}

unsigned column(const char* record, int col) {
  const char* at = record + 2 * (col - 1);
  unsigned word = static_cast<unsigned char>(at[0]) |
                  static_cast<unsigned>(static_cast<unsigned char>(at[1])) << 8;
  return word >> 4;
}

}  // namespace

void clear_marker(char* record) {
  xor_column(record, 1, column(record, 1) & static_cast<unsigned>(rf::CBMASK));
}

void break_checksum(char* record) {
  xor_column(record, 2, 1);
}

void set_sequence(char* record, int seq) {
  const unsigned c1 = column(record, 1);
  xor_column(record, 1, (c1 & 0377) ^ (static_cast<unsigned>(seq) & 0377));
}

void clear_marker(std::string& deck, int n) {
  clear_marker(record_at(deck, n));
}

void break_checksum(std::string& deck, int n) {
  break_checksum(record_at(deck, n));
}

void set_sequence(std::string& deck, int n, int seq) {
  set_sequence(record_at(deck, n), seq);
}

}  // namespace deckbuilder

#include "deckbuilder.hpp"

#include <algorithm>
#include <array>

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
  Columns cols{};
  set_codes(cols, codes_.data());
  seal(cols, static_cast<int>((first_seq_ + records_) & 0377), options_);
  append_record(out, cols, noise_);
  // Each record gets noise of its own, so no two records share a pattern.
  if (noise_ != 0) noise_ = noise_ * 2654435761u + 1;
  ++records_;
  used_ = 0;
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

}  // namespace

char count_char(int count) {
  for (int code = 0; code < 64; ++code) {
    if (kTab[static_cast<std::size_t>(code)] == count) return static_cast<char>(code + 32);
  }
  return '@';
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
  if (line.empty()) line = " ";
  // Groups: a run of blanks (fill), then a run of significant characters.
  // Each count holds at most 63, so longer runs take more groups.
  const std::size_t min_fill = blanks == Blanks::kEveryRunAsFill ? 1 : 3;
  std::vector<unsigned char> groups;
  int group_count = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t fill = 0;
    while (i + fill < line.size() && line[i + fill] == ' ' && fill < 63) ++fill;
    std::size_t sig = 0;
    std::size_t j = i + fill;
    while (j + sig < line.size() && sig < 63) {
      if (line[j + sig] == ' ') {
        std::size_t gap = 0;
        while (j + sig + gap < line.size() && line[j + sig + gap] == ' ') ++gap;
        if (gap >= min_fill || j + sig + gap == line.size()) break;
      }
      ++sig;
    }
    groups.push_back(static_cast<unsigned char>(fill));
    groups.push_back(static_cast<unsigned char>(sig));
    for (std::size_t k = 0; k < sig; ++k)
      groups.push_back(static_cast<unsigned char>(line[j + k] - 32));
    ++group_count;
    i = j + sig;
  }
  codes.push_back(static_cast<unsigned char>(group_count));
  codes.insert(codes.end(), groups.begin(), groups.end());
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
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t fill = 0;
    while (i + fill < text.size() && text[i + fill] == ' ' && fill < 63) ++fill;
    // Text runs to the next run of blanks that becomes fill.
    const std::string_view gap = blanks == Blanks::kEveryRunAsFill ? " " : "   ";
    std::size_t j = i + fill;
    std::size_t len = 0;
    while (j + len < text.size() && len < 63) {
      if (text[j + len] == ' ' && text.substr(j + len, gap.size()) == gap) break;
      ++len;
    }
    packed->push_back(count_char(static_cast<int>(fill)));
    packed->push_back(count_char(static_cast<int>(len)));
    packed->append(text.substr(j, len));
    i = j + len;
  }
  if (packed->size() > 80) {
    return fail(why, "its packed form needs " + std::to_string(packed->size()) +
                         " characters, more than 80");
  }
  return true;
}

namespace {

std::size_t column_offset(int n, int column) {
  return static_cast<std::size_t>(n - 1) * rf::kRecordBytes +
         static_cast<std::size_t>(2 * (column - 1));
}

void xor_column(std::string& deck, int n, int column, unsigned bits) {
  std::size_t at = column_offset(n, column);
  unsigned word = static_cast<unsigned char>(deck[at]) |
                  static_cast<unsigned>(static_cast<unsigned char>(deck[at + 1])) << 8;
  word ^= bits << 4;
  deck[at] = static_cast<char>(word & 0xFF);
  deck[at + 1] = static_cast<char>(word >> 8);
}

unsigned column(const std::string& deck, int n, int col) {
  std::size_t at = column_offset(n, col);
  unsigned word = static_cast<unsigned char>(deck[at]) |
                  static_cast<unsigned>(static_cast<unsigned char>(deck[at + 1])) << 8;
  return word >> 4;
}

}  // namespace

void clear_marker(std::string& deck, int n) {
  xor_column(deck, n, 1, column(deck, n, 1) & static_cast<unsigned>(rf::CBMASK));
}

void break_checksum(std::string& deck, int n) {
  xor_column(deck, n, 2, 1);
}

void set_sequence(std::string& deck, int n, int seq) {
  unsigned c1 = column(deck, n, 1);
  xor_column(deck, n, 1, (c1 & 0377) ^ (static_cast<unsigned>(seq) & 0377));
}

}  // namespace deckbuilder

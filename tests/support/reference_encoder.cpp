#include "reference_encoder.hpp"

#include <array>

namespace reference {

namespace {

// The count of each character code, blank to underscore.
constexpr std::array<int, 64> TAB = {
    5,  45, 62, 3,  39, 42, 38, 58, 41, 32, 40, 34, 46, 33, 61, 60,  // codes 0..15
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 43, 59, 35, 36, 37, 44,  // 16..31
    0,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,  // 32..47
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 1,  47, 2,  4,  63,  // 48..63
};

// The character whose count is `count`.
char count_character(int count) {
  for (int code = 0; code < 64; ++code) {
    if (TAB[static_cast<std::size_t>(code)] == count) return static_cast<char>(code + 32);
  }
  return '?';
}

struct Group {
  int fill;
  std::size_t first;  // of the significant characters
  int length;
};

// The groups of a line, greedy: the blanks in front of a group are its fill
// (at most 63); its text runs, one character at a time, until a run of
// blanks that becomes fill begins (long enough, or reaching the end of the
// line) or it holds 63 characters. A run is measured from where it begins,
// or from the group's first position when the fill stopped inside it.
std::vector<Group> groups(std::string_view line, bool every_run) {
  const std::size_t min_fill = every_run ? 1 : 3;
  const std::size_t n = line.size();
  std::vector<Group> out;
  std::size_t i = 0;
  while (i < n) {
    int fill = 0;
    while (i < n && line[i] == ' ' && fill < 63) {
      ++i;
      ++fill;
    }
    const std::size_t j = i;
    std::size_t k = j;
    while (k < n && k - j < 63) {
      if (line[k] == ' ' && (k == j || line[k - 1] != ' ')) {
        std::size_t r = k;
        while (r < n && line[r] == ' ') ++r;
        if (r == n || r - k >= min_fill) break;
      }
      ++k;
    }
    out.push_back({fill, j, static_cast<int>(k - j)});
    i = k;
  }
  return out;
}

int code_of(char c) {
  return static_cast<unsigned char>(c) - 32;
}

}  // namespace

std::vector<int> image_codes(std::string_view line, bool every_run) {
  if (line.empty()) line = " ";
  const std::vector<Group> found = groups(line, every_run);
  std::vector<int> codes = {static_cast<int>(found.size())};
  for (const Group& g : found) {
    codes.push_back(g.fill);
    codes.push_back(g.length);
    for (int k = 0; k < g.length; ++k)
      codes.push_back(code_of(line[g.first + static_cast<std::size_t>(k)]));
  }
  return codes;
}

std::string packed_line(std::string_view line, bool every_run) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  std::string packed;
  for (const Group& g : groups(line, every_run)) {
    packed += count_character(g.fill);
    packed += count_character(g.length);
    packed += line.substr(g.first, static_cast<std::size_t>(g.length));
  }
  return packed;
}

std::uint32_t next_noise(std::uint32_t seed) {
  return seed == 0 ? 0 : seed * 2654435761u + 1;
}

std::string record(const std::vector<int>& codes, int seq, const RecordSettings& settings) {
  // Columns 1..80 (index 0 unused).
  std::array<unsigned, 81> col{};
  col[1] = static_cast<unsigned>(seq) % 256;
  if (settings.marker) col[1] |= 03000;
  if (settings.checksum) col[1] |= 0400;
  for (int k = 3; k <= 80; ++k) {
    // Position 2k - 5 (1-based) holds the high code of column k.
    const int high = codes[static_cast<std::size_t>(2 * k - 6)];
    const int low = codes[static_cast<std::size_t>(2 * k - 5)];
    col[static_cast<std::size_t>(k)] = static_cast<unsigned>(high * 64 + low);
  }
  if (settings.checksum) {
    for (std::size_t k = 3; k <= 80; ++k) col[2] ^= col[k];
  }
  std::string bytes;
  std::uint32_t state = settings.noise;
  for (std::size_t k = 1; k <= 80; ++k) {
    unsigned low_bits = 0;
    if (settings.noise != 0) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      low_bits = state % 16;
    }
    const unsigned word = col[k] * 16 + low_bits;
    bytes += static_cast<char>(word % 256);
    bytes += static_cast<char>(word / 256);
  }
  return bytes;
}

std::string deck(const std::vector<std::string>& lines, const DeckSettings& settings) {
  std::vector<int> stream;
  for (std::int64_t r = 0; r < settings.repeat; ++r) {
    for (const std::string& line : lines) {
      const std::vector<int> image = image_codes(
          settings.packed ? packed_line(line, settings.every_run) : line, settings.every_run);
      stream.insert(stream.end(), image.begin(), image.end());
    }
  }
  if (settings.end_mark) stream.push_back(0);
  // The last record is filled with end marks; without an end mark with
  // code 63, which starts an image that no padding can finish. A deck has
  // at least one record.
  const int pad = settings.end_mark ? 0 : 63;
  if (stream.empty() || stream.size() % 156 != 0) {
    do {
      stream.push_back(pad);
    } while (stream.size() % 156 != 0);
  }
  std::string out;
  RecordSettings record_settings;
  record_settings.noise = settings.noise;
  int seq = settings.first_seq;
  for (std::size_t at = 0; at < stream.size(); at += 156) {
    const std::vector<int> codes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                 stream.begin() + static_cast<std::ptrdiff_t>(at + 156));
    out += record(codes, seq, record_settings);
    seq = (seq + 1) % 256;
    record_settings.noise = next_noise(record_settings.noise);
  }
  out.append(static_cast<std::size_t>(settings.tail), '\0');
  return out;
}

}  // namespace reference

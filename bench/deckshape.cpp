// deckshape: the shape of the card images in a deck, for bench/run and its
// README: how many images, and per image on average the positions, groups,
// empty groups, significant codes and fill positions. With -u the images are
// also read as packed lines: units per line and positions once unpacked.
//
// usage: deckshape [-u] DECK
//
// It walks the image stream on its own, apart from the decoder it helps to
// measure, and checks no record: the decks it is for are sound. It stops at
// the end mark, or at the end of the file when the deck has none (and says
// so). Exit status: 0 done, 2 trouble (reported on standard error).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "iolayer/iolayer.hpp"
#include "read/Unpack_m.hpp"
#include "record/recordformat.hpp"

namespace {

namespace rf = recordformat;

int fail(const std::string& text) {
  std::string line = "deckshape: " + text + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  return 2;
}

// The codes of a deck file one at a time, record after record.
class CodeStream {
 public:
  explicit CodeStream(int fd) : fd_(fd) {}
  // The next code; false at the end of the file (a short last piece is
  // ignored) or on a read error (error() then says which).
  bool next(unsigned& code) {
    if (at_ == rf::kCodes) {
      if (!read_record()) return false;
      at_ = 0;
    }
    code = codes_[at_++];
    return true;
  }
  int error() const { return error_; }

 private:
  bool read_record() {
    unsigned char record[rf::kRecordBytes];
    std::size_t got = 0;
    while (got < sizeof record) {
      ssize_t n = ::read(fd_, record + got, sizeof record - got);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    rf::codes(record, codes_);
    return true;
  }

  int fd_;
  unsigned char codes_[rf::kCodes] = {};
  int at_ = rf::kCodes;
  int error_ = 0;
};

struct Totals {
  std::int64_t images = 0, positions = 0, groups = 0, empty_groups = 0, significant = 0, fill = 0;
  std::int64_t units = 0, unpacked = 0;  // -u only
};

// The positions of a listing line.
constexpr std::int64_t kLine = 80;

// Units and written positions of one packed line, walked as unpack walks it
// into a line of 80 positions.
void count_units(std::string_view line, Totals& t) {
  std::size_t i = 0;
  std::int64_t written = 0;
  auto count = [](char c) {
    unsigned code = static_cast<unsigned char>(c) - 32u;
    return code < 64 ? unpack_m::TAB[code] : 0;
  };
  while (i < line.size() && written < kLine) {
    std::int64_t fill = count(line[i++]);
    written = std::min<std::int64_t>(written + fill, kLine);
    ++t.units;
    if (i >= line.size() || written >= kLine) break;
    std::int64_t text = count(line[i++]);
    text =
        std::min<std::int64_t>({text, static_cast<std::int64_t>(line.size() - i), kLine - written});
    i += static_cast<std::size_t>(text);
    written += text;
  }
  t.unpacked += written;
}

}  // namespace

int main(int argc, char** argv) {
  bool packed = argc == 3 && std::string_view(argv[1]) == "-u";
  if (argc != (packed ? 3 : 2)) return fail("usage: deckshape [-u] DECK");
  const char* path = argv[argc - 1];
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(path) + ": " + std::strerror(errno));

  CodeStream stream(fd);
  Totals t;
  bool end_mark = false;
  std::string line;  // the image's characters, fill as blanks, for -u
  unsigned code = 0;
  while (stream.next(code)) {
    if (code == 0) {
      end_mark = true;
      break;
    }
    line.clear();
    unsigned groups = code;
    bool whole = true;
    for (unsigned g = 0; g < groups && whole; ++g) {
      unsigned fill = 0;
      unsigned sig = 0;
      whole = stream.next(fill) && stream.next(sig);
      if (!whole) break;
      t.groups += 1;
      if (fill == 0 && sig == 0) ++t.empty_groups;
      t.fill += fill;
      t.significant += sig;
      line.append(fill, ' ');
      for (unsigned k = 0; k < sig && whole; ++k) {
        whole = stream.next(code);
        line.push_back(static_cast<char>(code + 32));
      }
    }
    if (!whole) break;
    ++t.images;
    t.positions += static_cast<std::int64_t>(line.size());
    if (packed) count_units(std::string_view(line).substr(0, 80), t);
  }
  if (stream.error() != 0) return fail(std::string(path) + ": " + std::strerror(stream.error()));
  ::close(fd);

  auto average = [&](std::int64_t n) {
    char text[32];
    (void)std::snprintf(
        text, sizeof text, "%.1f",
        t.images == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(t.images));
    return std::string(text);
  };
  iolayer::Writer out(STDOUT_FILENO);
  out.write(std::to_string(t.images) + " images; an image: " + average(t.positions) +
            " positions, " + average(t.groups) + " groups (" + average(t.empty_groups) +
            " empty), " + average(t.significant) + " significant codes, " + average(t.fill) +
            " fill positions");
  if (packed) {
    out.write("; as a packed line: " + average(t.units) + " units, " + average(t.unpacked) +
              " positions unpacked");
  }
  if (!end_mark) out.write("; no end mark");
  out.put('\n');
  if (!out.flush()) return fail("write error: " + iolayer::reason(out.error()));
  return 0;
}

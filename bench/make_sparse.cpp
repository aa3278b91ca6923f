// make_sparse: makes a deck of sparse card images for bench/run.
//
// usage: make_sparse [--bytes N] [--noise SEED] [-o FILE]
//
// Writes images from sparse_images::Maker (many empty groups, long fills)
// until the deck holds about N bytes (default 1,600,000), then the end mark;
// records are numbered from 1 and carry both marker bits, the checksum bit and
// the checksum, as deckpunch makes them. --noise puts random low 4 bits in every
// word, from SEED. The deck goes to FILE, or to standard output. The same
// arguments always give the same bytes; a smaller N gives a prefix of the
// images of a larger one.
//
// Exit status: 0 done, 2 trouble (reported on standard error).
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deckbuilder.hpp"
#include "format/deck_format.hpp"
#include "iolayer/iolayer.hpp"
#include "sparse_images.hpp"

namespace {

namespace df = deck_format;

constexpr std::string_view kUsage = "usage: make_sparse [--bytes N] [--noise SEED] [-o FILE]";

int fail(const std::string& text) {
  std::string line = "make_sparse: " + text + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  return 2;
}

bool parse_number(std::string_view text, std::uint64_t max, std::uint64_t* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value >= 1 && *value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {{"bytes", required_argument, nullptr, 'b'},
                                    {"noise", required_argument, nullptr, 'n'},
                                    {"output", required_argument, nullptr, 'o'},
                                    {nullptr, 0, nullptr, 0}};
  std::uint64_t bytes = 1600000;
  std::uint64_t noise = 0;
  std::string output;
  int c;
  while ((c = getopt_long(argc, argv, "o:", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'b':
        if (!parse_number(optarg, UINT64_C(1) << 40, &bytes)) {
          return fail(std::string("--bytes ") + optarg + ": not a size from 1 to 2^40");
        }
        break;
      case 'n':
        if (!parse_number(optarg, UINT32_MAX, &noise)) {
          return fail(std::string("--noise ") + optarg + ": not a seed from 1 to 4294967295");
        }
        break;
      case 'o':
        output = optarg;
        break;
      default:
        return fail(std::string(kUsage));
    }
  }
  if (optind < argc) return fail(std::string(kUsage));

  int fd = STDOUT_FILENO;
  if (!output.empty()) {
    fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(output + ": " + std::strerror(errno));
  }
  const std::string name = output.empty() ? "standard output" : output;
  if (::isatty(fd) != 0) return fail(name + ": refusing to write a binary deck to a terminal");

  const std::int64_t records = static_cast<std::int64_t>(bytes / df::kRecordBytes);
  auto writer = std::make_unique<iolayer::Writer>(fd);
  deckbuilder::CodeStreamDeck stream(1, {true, true, static_cast<std::uint32_t>(noise)});
  sparse_images::Maker images;
  std::vector<unsigned char> codes;
  std::string chunk;
  while (stream.records() < records && !writer->failed()) {
    codes.clear();
    images.next(codes);
    stream.put(codes.data(), codes.size(), chunk);
    if (chunk.size() >= 4096 * df::kRecordBytes) {  // big writes, small memory
      writer->write(chunk);
      chunk.clear();
    }
  }
  const unsigned char end_mark = 0;
  stream.put(&end_mark, 1, chunk);
  stream.finish(chunk);
  writer->write(chunk);
  writer->flush();
  int error = writer->error();
  if (error == 0 && fd != STDOUT_FILENO && ::close(fd) != 0) error = errno;
  if (error != 0) return fail(name + ": " + std::strerror(error));
  return 0;
}

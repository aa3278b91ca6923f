// deckprint's listing decoded on several threads, over chunks of a few
// records, against the same listing decoded image by image, on any deck
// bytes, from any start record and position, with and without -d, -u and
// -k, and as Hollerith cards in each code (with -r and -d; -c, -k and -u
// mean nothing there): the first difference in output, cut reports or
// result is a finding.
//
// Input: start record and start position (four bytes each, little-endian;
// the record 1 + value mod 16, the position 1 + value mod 160), a flag byte
// (bit 0: -d, 1: -u, 2: -k, 3: --hollerith, bits 4-5: its code, of
// card_code::kNames, mod 3), the threads (2 + value mod 7), the records a
// chunk (1 + value mod 8), then the deck.
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "fuzz_support.hpp"
#include "parallel.hpp"

namespace fuzz {

namespace {

struct Cut {
  std::int64_t image;
  std::int32_t length;
  std::size_t at;
  bool operator==(const Cut&) const = default;
};

struct Listed {
  std::string text;
  std::vector<Cut> cuts;
  listing::Result result;
};

Listed listed(const listing::Options& options) {
  Listed l;
  iolayer::Writer out(&l.text);
  l.result = listing::run(options, out, [&](std::int64_t image, std::int32_t length) {
    l.cuts.push_back({image, length, l.text.size()});
  });
  return l;
}

// The first byte where two outputs part, with a little of each.
std::string parting(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "outputs part at byte " + std::to_string(at) + " of " + std::to_string(a.size()) +
         " and " + std::to_string(b.size()) + ": \"" + a.substr(at, 40) + "\" against \"" +
         b.substr(at, 40) + "\"";
}

}  // namespace

std::string parallel_difference(const listing::Options& options, int threads, int chunk,
                                parallel_listing::Lister::Counts* counts) {
  listing::Options one = options;
  one.region = nullptr;
  const Listed a = listed(one);
  parallel_listing::Lister lister(threads, chunk);
  listing::Options many = options;
  many.region = &lister;
  const Listed b = listed(many);
  if (counts != nullptr) *counts = lister.counts();
  if (a.text != b.text) return parting(a.text, b.text);
  if (a.cuts != b.cuts) return "cut reports differ";
  const listing::Result& x = a.result;
  const listing::Result& y = b.result;
  if (x.outcome != y.outcome || x.record != y.record || x.code != y.code) return "outcomes differ";
  if (x.images != y.images || x.cut_images != y.cut_images) return "image counts differ";
  if (x.start_failures != y.start_failures || x.kept != y.kept || x.first_kept != y.first_kept) {
    return "damage reports differ";
  }
  if (x.no_character != y.no_character ||
      x.first_no_character_record != y.first_no_character_record ||
      x.first_no_character_column != y.first_no_character_column) {
    return "columns that are no character differ";
  }
  if (x.after_end_mark != y.after_end_mark || x.more_after_end_mark != y.more_after_end_mark) {
    return "records after the end mark differ";
  }
  if (static_cast<bool>(x.hint) != static_cast<bool>(y.hint) ||
      (x.hint && card_hint::describe(x.hint) != card_hint::describe(y.hint))) {
    return "hints differ";
  }
  return "";
}

int parallel_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  listing::Options options;
  options.REC1 = 1 + static_cast<std::int32_t>(static_cast<std::uint32_t>(params.int32()) % 16);
  options.COL1 = 1 + static_cast<std::int32_t>(static_cast<std::uint32_t>(params.int32()) % 160);
  const std::uint8_t flags = params.byte();
  options.DUMP = (flags & 1) != 0;
  options.DOUNPACK = (flags & 2) != 0;
  options.KEEP = (flags & 4) != 0;
  if ((flags & 8) != 0) {
    options.HOLLERITH =
        card_code::find(card_code::kNames[(flags >> 4 & 3) % card_code::kNames.size()]);
  }
  const int threads = 2 + params.byte() % 7;
  const int chunk = 1 + params.byte() % 8;
  const DeckFile file(params.rest(), false);
  options.FILE = file.name();
  const std::string why = parallel_difference(options, threads, chunk);
  if (!why.empty()) {
    const std::string what = "threaded listing (" + std::to_string(threads) +
                             " threads, chunks of " + std::to_string(chunk) + "): " + why;
    check(false, what.c_str());
  }
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::parallel_harness)

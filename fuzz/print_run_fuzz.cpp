// A whole run of deckprint's listing loop on any deck bytes, from any start
// record and position, output captured.
//
// Input: start record and start position (four bytes each, little-endian), a
// flag byte (bit 0: -d, 1: -u, 2: read the deck through a FIFO, 3: -k), then
// the deck.
#include <string>

#include "fuzz_support.hpp"
#include "read/GetImage_m.hpp"
#include "read/listing.hpp"

namespace fuzz {

int print_run_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  listing::Options options;
  options.REC1 = params.int32();
  options.COL1 = params.int32();
  const std::uint8_t flags = params.byte();
  options.DUMP = (flags & 1) != 0;
  options.DOUNPACK = (flags & 2) != 0;
  options.KEEP = (flags & 8) != 0;
  const std::string_view deck = params.rest();
  const DeckFile file(deck, (flags & 4) != 0);
  options.FILE = file.name();

  std::string text;
  iolayer::Writer out(&text);
  std::int64_t cuts = 0;
  const listing::Result result =
      listing::run(options, out, [&](std::int64_t image, std::int32_t length) {
        check(image >= 1 && length > getimage_m::kImageLength, "a cut report without a cut");
        ++cuts;
      });

  using Outcome = listing::Result::Outcome;
  check(result.outcome != Outcome::kOpenFailed && result.outcome != Outcome::kWriteFailed,
        "a readable deck could not be opened or written");
  check(cuts == result.cut_images && cuts <= result.images, "cut images miscounted");
  const std::int64_t records = static_cast<std::int64_t>(deck.size() / 160);
  if (result.outcome == Outcome::kDamagedRecord) {
    check(!options.KEEP, "-k stopped at a damaged record");
    check(result.record >= 1 && result.record <= records, "a damaged record outside the deck");
  }
  // Damage read through: only with -k, after the start record, inside the deck.
  check(options.KEEP || result.kept == 0, "damage read through without -k");
  check((result.kept == 0) == (result.first_kept == 0), "damage read through without its first");
  if (result.kept != 0) {
    check(result.first_kept > options.REC1 && result.first_kept <= records &&
              result.kept <= records - result.first_kept + 1,
          "damage read through outside the deck");
  }
  // Listing lines, messages, dumps and diagnostics: none is longer than 80.
  check(text.empty() || text.back() == '\n', "output ends inside a line");
  for_each_line(text,
                [](std::string_view line) { check(line.size() <= 80, "a line longer than 80"); });
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::print_run_harness)

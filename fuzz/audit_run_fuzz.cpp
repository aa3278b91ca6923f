// A whole run of deckaudit's record loop on any deck bytes, output captured.
//
// Input: a flag byte (bit 0: -a, 1: -f, 2: -q, 3: read the deck through a
// FIFO), then the deck.
#include <string>

#include "fuzz_support.hpp"
#include "read/audit_run.hpp"

namespace fuzz {

namespace {

std::size_t decimal_digits(std::int64_t n) {
  return std::to_string(n).size();
}

}  // namespace

int audit_run_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::uint8_t flags = params.byte();
  audit_run::Options options;
  options.SHOWCHARS = (flags & 1) != 0;
  options.SHOWALL = (flags & 2) != 0;
  options.NOCHECK = (flags & 4) != 0;
  const std::string_view deck = params.rest();
  const DeckFile file(deck, (flags & 8) != 0);
  options.file = file.name();

  static iolayer::Writer out(-1);  // 64 KiB: made once
  std::string text;
  out.capture(&text);
  const audit_run::Result result = audit_run::run(options, out);
  out.capture(nullptr);

  using Outcome = audit_run::Result::Outcome;
  const std::int64_t records = static_cast<std::int64_t>(deck.size() / 160);
  const int tail = static_cast<int>(deck.size() % 160);
  check(result.outcome != Outcome::kOpenFailed && result.outcome != Outcome::kReadFailed &&
            result.outcome != Outcome::kWriteFailed,
        "a readable deck was reported as unreadable");
  check(result.record == records, "the run did not end after the last whole record");
  check((result.outcome == Outcome::kShortTail) == (tail != 0), "short tail misreported");
  if (tail != 0) check(result.tail_bytes == tail, "short tail of the wrong length");
  if (tail == 0) {
    check((result.outcome == Outcome::kDamaged) == result.damaged, "damage and outcome disagree");
  }
  if (options.NOCHECK) check(!result.damaged, "a damaged record found with checks off");

  if (options.SHOWALL && options.NOCHECK) {
    // Every record: a header, the character rows with -a, the dump.
    std::size_t expected = 0;
    const std::size_t rows = options.SHOWCHARS ? 2 * 5 * 81 : 5 * 81;
    for (std::int64_t n = 1; n <= records; ++n) expected += 7 + decimal_digits(n) + 2 + rows;
    check(text.size() == expected, "-f -q output of the wrong size");
  } else if (!options.SHOWALL) {
    check(result.damaged == !text.empty(), "output without damage, or damage without output");
  }
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::audit_run_harness)

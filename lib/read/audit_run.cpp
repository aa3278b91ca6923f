#include "audit.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "cli/commonoptions.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/recordfile.hpp"

namespace deckaudit {

namespace {
// Options are recognised in a field of this many characters; names are never cut.
constexpr std::size_t kArgumentField = 160;
}  // namespace

std::optional<std::string> scan(int argc, const char* const* argv, Options* options) {
  for (int n = 1;; ++n) {
    std::string field = iolayer::fetch_argument(argc, argv, n, kArgumentField);
    std::string_view head = std::string_view(field).substr(0, 3);
    std::string_view whole = n < argc && argv[n] != nullptr ? argv[n] : "";
    // Only the whole argument: "--help " (blanks after it) is a file name.
    if (const auto request = commonoptions::request_of(whole);
        request != commonoptions::Request::kRun) {
      options->request = request;
      return std::nullopt;
    }
    if (commonoptions::CodeChoice choice; commonoptions::hollerith_option(whole, &choice)) {
      if (choice.code == nullptr) return choice.error;
      options->HOLLERITH = choice.code;
      continue;
    }
    if (commonoptions::format_option(whole, &options->FORMAT)) {
      if (!options->FORMAT.error.empty()) return options->FORMAT.error;
      continue;
    }
    if (head == "-a ") {
      options->SHOWCHARS = true;
    } else if (head == "-f ") {
      options->SHOWALL = true;
    } else if (head == "-q ") {
      options->NOCHECK = true;
    } else {
      options->file = std::string(iolayer::trim_trailing(whole));
      if (options->file.empty()) return "no deck file named";
      // Every argument after it is a deck file too, whatever it looks like.
      for (++n; n < argc && argv[n] != nullptr; ++n) {
        options->more_files.emplace_back(iolayer::trim_trailing(argv[n]));
      }
      return std::nullopt;
    }
  }
}

Result run(const Options& options, iolayer::Writer& out) {
  iolayer::RecordFile deck;
  return run(options, deck, out);
}

Result run(const Options& options, iolayer::RecordSource& deck, iolayer::Writer& out,
           const layoutsource::LayoutSource* layout, std::int64_t first) {
  Result result;
  if (int rc = deck.open(options.file); rc != 0) {
    result.outcome = Result::Outcome::kOpenFailed;
    result.code = rc;
    return result;
  }
  auditor::PrintedReport printed(out, options.SHOWCHARS, options.HOLLERITH);
  auditor::Auditor auditor(printed, !options.NOCHECK, options.SHOWALL, options.HOLLERITH);
  // Every record as evidence of what the file is, should it fail as a deck.
  std::optional<cardhint::Evidence> evidence;
  if (options.HOLLERITH == nullptr && options.FORMAT.plain() && !options.NOCHECK) {
    evidence.emplace();
  }
  // Chunk after chunk of the file: the records in hand from n on.
  for (std::int64_t n = first;;) {
    const unsigned char* record = nullptr;
    int rc = deck.read(n, &record);
    // Record numbers are 32-bit: a record after the last one is one too many.
    if (rc == 0 && n > iolayer::kLastNumbered) rc = iolayer::kPastLimit;
    if (rc != 0) {
      result.record = n - 1;
      if (rc == iolayer::kShortTail) {
        result.outcome = Result::Outcome::kShortTail;
        result.tail_bytes = deck.tail_bytes();
      } else if (rc != iolayer::kPastEnd) {
        result.outcome = Result::Outcome::kReadFailed;
        result.record = n;
        result.code = rc;
      }
      break;
    }
    std::int64_t count = 0;
    const unsigned char* bytes = deck.peek(n, &count);
    count = std::min(count, iolayer::kLastNumbered - n + 1);
    const cardlayout::Damage* damage = layout != nullptr ? layout->damage_of(n) : nullptr;
    if (evidence) evidence->records(bytes, count);
    if (!auditor.block(bytes, static_cast<std::int32_t>(n), count, damage)) break;
    n += count;
  }
  result.damaged = auditor.damaged();
  if (!out.flush()) {
    result.outcome = Result::Outcome::kWriteFailed;
    result.code = out.error();
  } else if (result.outcome == Result::Outcome::kSound && result.damaged) {
    result.outcome = Result::Outcome::kDamaged;
  }
  if (evidence && result.outcome == Result::Outcome::kShortTail && deck.tail() != nullptr) {
    evidence->tail(deck.tail(), static_cast<std::size_t>(result.tail_bytes));
  }
  if (evidence && (result.damaged || result.outcome == Result::Outcome::kShortTail) &&
      result.outcome != Result::Outcome::kWriteFailed) {
    result.hint = evidence->judge();
  }
  return result;
}

}  // namespace deckaudit

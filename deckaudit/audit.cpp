#include "audit.hpp"

#include <climits>
#include <string_view>

#include "recordformat.hpp"

namespace deckaudit {

namespace rf = recordformat;

namespace {
// Options are recognised in a field of this many characters; names are never cut.
constexpr std::size_t kArgumentField = 160;
}  // namespace

bool scan(int argc, const char* const* argv, Options* options) {
  for (int n = 1;; ++n) {
    std::string field = iolayer::fetch_argument(argc, argv, n, kArgumentField);
    std::string_view head = std::string_view(field).substr(0, 3);
    std::string_view whole = n < argc && argv[n] != nullptr ? argv[n] : "";
    // Only the whole argument: "--help " (blanks after it) is a file name.
    if (whole == "--help" || whole == "--version") {
      options->request = whole == "--help" ? Request::kHelp : Request::kVersion;
      return true;
    }
    if (head == "-a ") {
      options->SHOWCHARS = true;
    } else if (head == "-f ") {
      options->SHOWALL = true;
    } else if (head == "-q ") {
      options->NOCHECK = true;
    } else {
      options->file = std::string(iolayer::trim_trailing(whole));
      return !options->file.empty();
    }
  }
}

namespace {

void write_header(iolayer::Writer& out, std::int32_t n) {
  char* p = out.reserve(32);
  constexpr std::string_view kRecord = "Record ";
  p = std::copy(kRecord.begin(), kRecord.end(), p);
  p = iolayer::put_decimal(p, n);
  *p++ = ':';
  *p++ = '\n';
  out.commit(p);
}

// Makes the three checks on one record, writes the message of each failure,
// and returns whether any failed.
bool check(const unsigned char* record, std::int32_t n, std::int32_t& expected,
           iolayer::Writer& out) {
  bool failed = false;
  if (!rf::marker_ok(record)) {
    rf::marker_message(out, n);
    failed = true;
  }
  if (!rf::checksum_ok(record)) {
    rf::checksum_message(out, n);
    failed = true;
  }
  rf::Sequence seq = rf::sequence_check(record, expected);
  if (!seq.ok) {
    rf::sequence_message(out, n, seq.expected, seq.found);
    failed = true;
  }
  return failed;
}

}  // namespace

Result run(const Options& options, iolayer::Writer& out) {
  Result result;
  iolayer::RecordFile deck;
  if (int rc = deck.open(options.file); rc != 0) {
    result.outcome = Result::Outcome::kOpenFailed;
    result.code = rc;
    return result;
  }
  std::int32_t expected = 0;
  rf::Columns cols;
  for (std::int32_t n = 1;; ++n) {
    const unsigned char* record = nullptr;
    int rc = deck.read(n, &record);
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
    bool dump = options.SHOWALL;
    if (!options.NOCHECK && check(record, n, expected, out)) {
      dump = true;
      result.damaged = true;
    }
    if (dump) {
      rf::getcols(record, cols);
      write_header(out, n);
      if (options.SHOWCHARS) rf::dumpchars(out, cols);
      rf::dumpcols(out, cols);
      if (out.failed()) break;
    }
    if (n == INT32_MAX) {  // record numbers are 32-bit: nothing past this one can be named
      result.outcome = Result::Outcome::kReadFailed;
      result.record = n;
      result.code = iolayer::kBadRecord;
      break;
    }
  }
  if (!out.flush()) {
    result.outcome = Result::Outcome::kWriteFailed;
    result.code = out.error();
  } else if (result.outcome == Result::Outcome::kSound && result.damaged) {
    result.outcome = Result::Outcome::kDamaged;
  }
  return result;
}

}  // namespace deckaudit

#include "audit.hpp"

#include <algorithm>
#include <climits>
#include <string_view>

#include "readcb.hpp"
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

// deckaudit's own report: the messages of the failed checks, and the dump
// of each record reported, on standard output.
class Printed final : public Report {
 public:
  Printed(iolayer::Writer& out, bool chars) : out_(out), chars_(chars) {}

  bool record(const unsigned char* record, std::int32_t n, const Findings& findings) override {
    write_messages(out_, n, findings);
    rf::getcols(record, cols_);
    write_header(out_, n);
    if (chars_) rf::dumpchars(out_, cols_);
    rf::dumpcols(out_, cols_);
    return !out_.failed();
  }

 private:
  iolayer::Writer& out_;
  bool chars_;
  rf::Columns cols_{};
};

}  // namespace

Findings check(const unsigned char* record, std::int32_t& expected) {
  Findings f;
  if (!rf::marker_ok(record)) f.failed |= readcb_m::kMarkerFailed;
  if (!rf::checksum_ok(record)) f.failed |= readcb_m::kChecksumFailed;
  f.sequence = rf::sequence_check(record, expected);
  if (!f.sequence.ok) f.failed |= readcb_m::kSequenceFailed;
  return f;
}

void write_messages(iolayer::Writer& out, std::int32_t n, const Findings& findings) {
  if ((findings.failed & readcb_m::kMarkerFailed) != 0) rf::marker_message(out, n);
  if ((findings.failed & readcb_m::kChecksumFailed) != 0) rf::checksum_message(out, n);
  if ((findings.failed & readcb_m::kSequenceFailed) != 0) {
    rf::sequence_message(out, n, findings.sequence.expected, findings.sequence.found);
  }
}

bool Auditor::block(const unsigned char* bytes, std::int32_t first, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k, bytes += rf::kRecordBytes) {
    const auto n = static_cast<std::int32_t>(first + k);
    Findings findings;
    if (check_) {
      findings = check(bytes, expected_);
      if (findings.failed != 0) damaged_ = true;
    }
    if ((findings.failed != 0 || all_) && !report_.record(bytes, n, findings)) return false;
  }
  return true;
}

Result run(const Options& options, iolayer::Writer& out) {
  Result result;
  iolayer::RecordFile deck;
  if (int rc = deck.open(options.file); rc != 0) {
    result.outcome = Result::Outcome::kOpenFailed;
    result.code = rc;
    return result;
  }
  Printed printed(out, options.SHOWCHARS);
  Auditor auditor(printed, !options.NOCHECK, options.SHOWALL);
  // Chunk after chunk of the file: the records in hand from n on.
  for (std::int32_t n = 1;;) {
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
    std::int64_t count = 0;
    const unsigned char* bytes = deck.peek(n, &count);
    // Record numbers are 32-bit: nothing past INT32_MAX can be named.
    count = std::min<std::int64_t>(count, std::int64_t{INT32_MAX} - n + 1);
    if (!auditor.block(bytes, n, count)) break;
    if (n + (count - 1) == INT32_MAX) {
      result.outcome = Result::Outcome::kReadFailed;
      result.record = INT32_MAX;
      result.code = iolayer::kBadRecord;
      break;
    }
    n += static_cast<std::int32_t>(count);
  }
  result.damaged = auditor.damaged();
  if (!out.flush()) {
    result.outcome = Result::Outcome::kWriteFailed;
    result.code = out.error();
  } else if (result.outcome == Result::Outcome::kSound && result.damaged) {
    result.outcome = Result::Outcome::kDamaged;
  }
  return result;
}

}  // namespace deckaudit

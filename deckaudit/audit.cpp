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

std::optional<std::string> scan(int argc, const char* const* argv, Options* options) {
  constexpr std::string_view kHollerith = "--hollerith";
  for (int n = 1;; ++n) {
    std::string field = iolayer::fetch_argument(argc, argv, n, kArgumentField);
    std::string_view head = std::string_view(field).substr(0, 3);
    std::string_view whole = n < argc && argv[n] != nullptr ? argv[n] : "";
    // Only the whole argument: "--help " (blanks after it) is a file name.
    if (whole == "--help" || whole == "--version") {
      options->request = whole == "--help" ? Request::kHelp : Request::kVersion;
      return std::nullopt;
    }
    // Also only the whole argument: "--hollerith" or "--hollerith=CODE".
    if (whole == kHollerith || whole.starts_with("--hollerith=")) {
      const std::string_view name =
          whole == kHollerith ? cardcode::kNames[0] : whole.substr(kHollerith.size() + 1);
      options->HOLLERITH = cardcode::find(name);
      if (options->HOLLERITH == nullptr) {
        return "option --hollerith: no such card code: '" + iolayer::visible(name) +
               "' (029, 026f or 026c)";
      }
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
      return std::nullopt;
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

// Checks every column of a record against the card code and writes a line
// for each that is no character of it; returns whether any was.
bool check_card(const unsigned char* record, std::int32_t n, const cardcode::CardCode& code,
                iolayer::Writer& out) {
  if (code.first_no_character(record) == 0) return false;
  for (int k = 1; k <= cardcode::kColumns; ++k) {
    const std::int32_t value = cardcode::column(record, k);
    if (code.decode(value).is_character()) continue;
    char* p = out.reserve(128);
    constexpr std::string_view kRecord = "Record ";
    constexpr std::string_view kColumn = " column ";
    constexpr std::string_view kPunches = ": punches ";
    constexpr std::string_view kNone = " are no character of ";
    p = std::copy(kRecord.begin(), kRecord.end(), p);
    p = iolayer::put_decimal(p, n);
    p = std::copy(kColumn.begin(), kColumn.end(), p);
    p = iolayer::put_decimal(p, k);
    p = std::copy(kPunches.begin(), kPunches.end(), p);
    p = cardcode::put_punches(p, value);
    p = std::copy(kNone.begin(), kNone.end(), p);
    p = std::copy(code.name().begin(), code.name().end(), p);
    *p++ = '\n';
    out.commit(p);
  }
  return true;
}

// The card's 80 characters by the code as one row, trailing blanks kept so
// that the row lines up with the columns.
void write_card(iolayer::Writer& out, const unsigned char* record, const cardcode::CardCode& code) {
  char* p = out.reserve(cardcode::kMaxCardBytes + 2);
  for (int k = 1; k <= cardcode::kColumns; ++k) {
    const std::string_view text = code.decode(cardcode::column(record, k)).text();
    p = std::copy(text.begin(), text.end(), p);
  }
  *p++ = '\n';
  out.commit(p);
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
    const bool failed = options.NOCHECK ? false
                        : options.HOLLERITH != nullptr
                            ? check_card(record, n, *options.HOLLERITH, out)
                            : check(record, n, expected, out);
    if (failed) {
      dump = true;
      result.damaged = true;
    }
    if (dump) {
      rf::getcols(record, cols);
      write_header(out, n);
      if (options.SHOWCHARS) {
        if (options.HOLLERITH != nullptr) {
          write_card(out, record, *options.HOLLERITH);
        } else {
          rf::dumpchars(out, cols);
        }
      }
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

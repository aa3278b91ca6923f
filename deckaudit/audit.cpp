/*
 * Audits a deck of fixed-size records and prints what it finds. The scan fills Options from argv,
 * and run opens the file and hands it chunk by chunk to an Auditor. The Auditor checks each
 * record, unless checks are off, and passes damaged ones, or all on request, to a Report. The
 * Report used here writes messages and a dump through the shared Writer, and a false return from
 * it travels back through the Auditor to end the loop. Chunks must arrive in order, because the
 * sequence check carries its expected number from record to record.
 */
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

// The loop needs no bound of its own: past the last argument `whole` is empty, so once no option
// matches, the file name comes out empty and the scan ends with an error. The first argument that
// is no option ends it too, and later ones are not looked at.
std::optional<std::string> scan(int argc, const char* const* argv, Options* options) {
  constexpr std::string_view kHollerith = "--hollerith";
  for (int n = 1;; ++n) {
    std::string field = iolayer::fetch_argument(argc, argv, n, kArgumentField);
    // Short options are compared with their trailing blank, so "-ab" is not taken for "-a" but for
    // a file name.
    std::string_view head = std::string_view(field).substr(0, 3);
    std::string_view whole = n < argc && argv[n] != nullptr ? argv[n] : "";
    // Only the whole argument: "--help " (blanks after it) is a file name.
    if (whole == "--help" || whole == "--version") {
      options->request = whole == "--help" ? Request::kHelp : Request::kVersion;
      return std::nullopt;
    }
    // Also only the whole argument: "--hollerith" or "--hollerith=CODE".
    if (whole == kHollerith || whole.starts_with("--hollerith=")) {
      // The extra 1 skips the equals sign: "--hollerith=026f" is cut after 12 characters, leaving
      // "026f".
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
  // "Record " takes 7 bytes, a 32-bit number at most 11 and the ending 2, so 20 of the 32 are
  // needed at most.
  char* p = out.reserve(32);
  constexpr std::string_view kRecord = "Record ";
  p = std::copy(kRecord.begin(), kRecord.end(), p);
  p = iolayer::put_decimal(p, n);
  *p++ = ':';
  *p++ = '\n';
  out.commit(p);
}

// deckaudit's own report: the messages of the failed checks, and the dump
// of each record reported, on standard output. With a card code the
// messages name the columns that are no character of it, and the character
// row is the card's characters by the code.
class Printed final : public Report {
 public:
  Printed(iolayer::Writer& out, bool chars, const cardcode::CardCode* code)
      : out_(out), chars_(chars), code_(code) {}

  bool record(const unsigned char* record, std::int32_t n, const Findings& findings) override {
    if (code_ != nullptr) {
      // A card dumped only because every record is wanted has a count of 0 and skips the second
      // pass over its columns.
      if (findings.no_character != 0) write_card_messages(record, n, *code_, out_);
    } else {
      write_messages(out_, n, findings);
    }
    write_dump(out_, record, n, chars_, code_);
    // A failed writer ends the audit here, rather than after the rest of a long deck has been
    // examined for nothing.
    return !out_.failed();
  }

 private:
  iolayer::Writer& out_;
  bool chars_;
  const cardcode::CardCode* code_;
};

}  // namespace

void write_dump(iolayer::Writer& out, const unsigned char* record, std::int32_t n, bool chars,
                const cardcode::CardCode* code) {
  rf::Columns cols;
  rf::getcols(record, cols);
  write_header(out, n);
  if (chars) {
    if (code != nullptr) {
      write_card(out, record, *code);
    } else {
      rf::dumpchars(out, cols);
    }
  }
  rf::dumpcols(out, cols);
}

// No check returns early, so one record can fail all three. The sequence check has to run even
// after another failure, since it moves `expected` on for the next record.
Findings check(const unsigned char* record, std::int32_t& expected) {
  Findings f;
  if (!rf::marker_ok(record)) f.failed |= readcb_m::kMarkerFailed;
  if (!rf::checksum_ok(record)) f.failed |= readcb_m::kChecksumFailed;
  f.sequence = rf::sequence_check(record, expected);
  if (!f.sequence.ok) f.failed |= readcb_m::kSequenceFailed;
  return f;
}

Findings check_card(const unsigned char* record, const cardcode::CardCode& code) {
  Findings f;
  // A result of 0 means that no column failed, which spares good cards the counting loop. Columns
  // are numbered from 1.
  if (code.first_no_character(record) == 0) return f;
  for (int k = 1; k <= cardcode::kColumns; ++k) {
    if (!code.decode(cardcode::column(record, k)).is_character()) ++f.no_character;
  }
  return f;
}

// Writes a line for each column of a record that is no character of the
// card code.
void write_card_messages(const unsigned char* record, std::int32_t n,
                         const cardcode::CardCode& code, iolayer::Writer& out) {
  for (int k = 1; k <= cardcode::kColumns; ++k) {
    const std::int32_t value = cardcode::column(record, k);
    if (code.decode(value).is_character()) continue;
    // The fixed words and newline take 47 bytes, the record number at most 11 and the column 2,
    // which leaves 68 for the punches and the code's name. A longer code name needs a larger
    // reservation.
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
}

// The card's 80 characters by the code as one row, trailing blanks kept so
// that the row lines up with the columns.
void write_card(iolayer::Writer& out, const unsigned char* record, const cardcode::CardCode& code) {
  // The reservation is in bytes, not columns, because the text of one column is a string whose
  // length is not assumed to be 1.
  char* p = out.reserve(cardcode::kMaxCardBytes + 2);
  for (int k = 1; k <= cardcode::kColumns; ++k) {
    const std::string_view text = code.decode(cardcode::column(record, k)).text();
    p = std::copy(text.begin(), text.end(), p);
  }
  *p++ = '\n';
  out.commit(p);
}

void write_messages(iolayer::Writer& out, std::int32_t n, const Findings& findings) {
  if ((findings.failed & readcb_m::kMarkerFailed) != 0) rf::marker_message(out, n);
  if ((findings.failed & readcb_m::kChecksumFailed) != 0) rf::checksum_message(out, n);
  if ((findings.failed & readcb_m::kSequenceFailed) != 0) {
    rf::sequence_message(out, n, findings.sequence.expected, findings.sequence.found);
  }
}

// `expected_` and `damaged_` outlive the call, so a deck split into blocks gives the same findings
// as one handed over whole. The caller must keep the last number, first + count - 1, within 32
// bits.
bool Auditor::block(const unsigned char* bytes, std::int32_t first, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k, bytes += rf::kRecordBytes) {
    const auto n = static_cast<std::int32_t>(first + k);
    Findings findings;
    if (check_) {
      findings = code_ != nullptr ? check_card(bytes, *code_) : check(bytes, expected_);
      if (findings.damaged()) damaged_ = true;
    }
    // Damage is noted before the report is called, so it still counts when the report ends the
    // audit at that very record. With checks off the findings stay empty and only `all_` leads to
    // a report.
    if ((findings.damaged() || all_) && !report_.record(bytes, n, findings)) return false;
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
  Printed printed(out, options.SHOWCHARS, options.HOLLERITH);
  Auditor auditor(printed, !options.NOCHECK, options.SHOWALL, options.HOLLERITH);
  // Chunk after chunk of the file: the records in hand from n on.
  for (std::int32_t n = 1;;) {
    const unsigned char* record = nullptr;
    int rc = deck.read(n, &record);
    if (rc != 0) {
      // Record n could not be had, so n - 1 is the last whole one; a deck of 5 records stops at n
      // = 6 and gives 5. Plain end of file leaves the outcome as it was.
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
    // The outcome is still kSound here; since Printed stops only on a failed writer, the flush
    // below is what turns it into kWriteFailed.
    if (!auditor.block(bytes, n, count)) break;
    // At n = 2147483600 with 100 records in hand, count is cut to 48 and the last number is
    // exactly INT32_MAX. Stopping here keeps the addition below from overflowing n.
    if (n + (count - 1) == INT32_MAX) {
      result.outcome = Result::Outcome::kReadFailed;
      result.record = INT32_MAX;
      result.code = iolayer::kBadRecord;
      break;
    }
    n += static_cast<std::int32_t>(count);
  }
  result.damaged = auditor.damaged();
  // The flush comes before the final outcome is settled, because buffered output may fail only
  // now. Such a failure replaces any earlier outcome, while `damaged` keeps its value.
  if (!out.flush()) {
    result.outcome = Result::Outcome::kWriteFailed;
    result.code = out.error();
  } else if (result.outcome == Result::Outcome::kSound && result.damaged) {
    result.outcome = Result::Outcome::kDamaged;
  }
  return result;
}

}  // namespace deckaudit

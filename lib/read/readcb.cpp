#include "read/readcb.hpp"

#include <algorithm>
#include <climits>

namespace readcb_m {

namespace rf = recordformat;

void WrittenReport::dumped(std::int32_t /*n*/, const unsigned char* record) {
  rf::Columns COLS;
  rf::getcols(record, COLS);
  rf::dumpcols(out_, COLS);
}

void WrittenReport::failed(std::int32_t n, unsigned check, const rf::Sequence& sequence,
                           const unsigned char* record) {
  switch (check) {
    case kMarkerFailed:
      rf::marker_message(out_, n);
      break;
    case kChecksumFailed:
      rf::checksum_message(out_, n);
      break;
    default:
      rf::sequence_message(out_, n, sequence.expected, sequence.found);
      break;
  }
  dumped(n, record);
}

// After a failed check, which the reporter has been told with the record:
// the status, the end of the run (false), or (KEEP, without a status) on to
// the next check.
bool Reader::setstat(std::int32_t* IOSTAT, std::int32_t SET) const {
  if (IOSTAT != nullptr) {
    *IOSTAT = SET;
    return true;
  }
  return KEEP;
}

Stop Reader::opencb(std::string_view FILE, std::int32_t* IOSTAT, std::optional<std::int32_t> REC1) {
  FILEPOS = 0;
  SEQNO = 0;
  FAILED = 0;
  KEPT = {};
  // A start record below 1 must still fail at the first read, without overflow.
  if (REC1) FILEPOS = *REC1 == INT32_MIN ? INT32_MIN : *REC1 - 1;
  const int code = source_.open(FILE);
  if (IOSTAT != nullptr) {
    *IOSTAT = code;
    return {};
  }
  if (code != 0) return {Stop::Kind::kOpenFailed, 0, code};
  return {};
}

Stop Reader::readcb(unsigned char* BUF, std::int32_t* IOSTAT) {
  // Record numbers are 32-bit: a record after the last one is one too many,
  // and FILEPOS stays at the last.
  const std::int64_t next = std::int64_t{FILEPOS} + 1;
  if (next <= iolayer::kLastNumbered) FILEPOS = static_cast<std::int32_t>(next);
  FAILED = 0;
  const unsigned char* MYBUF = nullptr;
  int status = source_.read(next, &MYBUF);
  if (status == 0 && next > iolayer::kLastNumbered) status = iolayer::kPastLimit;
  if (IOSTAT != nullptr) {
    *IOSTAT = status;
    if (status != 0) return {};
  } else if (status != 0) {
    reporter_.unreadable(next, status);
    return {Stop::Kind::kReadFailed, next, status};
  }
  if (DUMP) reporter_.dumped(FILEPOS, MYBUF);
  // Each failed check: told with the record, then the status or the stop.
  const rf::Sequence none{};
  if (!rf::marker_ok(MYBUF)) {
    FAILED |= kMarkerFailed;
    reporter_.failed(FILEPOS, kMarkerFailed, none, MYBUF);
    if (!setstat(IOSTAT, -1)) return {Stop::Kind::kDamagedRecord, FILEPOS, -1};
  }
  if (!rf::checksum_ok(MYBUF)) {
    FAILED |= kChecksumFailed;
    reporter_.failed(FILEPOS, kChecksumFailed, none, MYBUF);
    if (!setstat(IOSTAT, -2)) return {Stop::Kind::kDamagedRecord, FILEPOS, -2};
  }
  const rf::Sequence seq = rf::sequence_check(MYBUF, SEQNO);
  if (!seq.ok) {
    FAILED |= kSequenceFailed;
    reporter_.failed(FILEPOS, kSequenceFailed, seq, MYBUF);
    if (!setstat(IOSTAT, -3)) return {Stop::Kind::kDamagedRecord, FILEPOS, -3};
  }
  if (FAILED != 0 && IOSTAT == nullptr) {  // only KEEP gets here with damage
    if (KEPT.count++ == 0) KEPT.first = FILEPOS;
  }
  rf::codes(MYBUF, BUF);
  return {};
}

std::int32_t Reader::readquiet(char* CHARS, std::int32_t most) {
  if (DUMP || FILEPOS == INT32_MAX) return 0;
  std::int64_t in_hand = 0;
  const unsigned char* MYBUF = source_.peek(FILEPOS + 1, &in_hand);
  if (MYBUF == nullptr) return 0;
  // Record numbers stay 32-bit: past the last one there is nothing to take.
  most = static_cast<std::int32_t>(
      std::min<std::int64_t>({most, in_hand, std::int64_t{INT32_MAX} - FILEPOS}));
  std::int32_t taken = 0;
  std::int32_t expected = SEQNO;
  for (; taken < most; ++taken, MYBUF += rf::kRecordBytes) {
    const std::int32_t next = deck_format::next_sequence(expected);
    if (!rf::marker_ok(MYBUF) || !rf::checksum_ok(MYBUF) ||
        (rf::control(MYBUF) & deck_format::kSequenceMask) != next) {
      break;
    }
    expected = next;
    rf::characters(MYBUF, CHARS + taken * rf::kCodes);
  }
  if (taken > 0) {
    FILEPOS += taken;
    SEQNO = expected;
    FAILED = 0;
  }
  return taken;
}

bool Reader::skip_to(std::int32_t last) {
  const unsigned char* MYBUF = nullptr;
  if (source_.read(last, &MYBUF) != 0) return false;
  FILEPOS = last;
  SEQNO = rf::control(MYBUF) & deck_format::kSequenceMask;
  FAILED = 0;
  return true;
}

Stop Reader::closecb(std::int32_t* IOSTAT) {
  const int code = source_.close();
  FILEPOS = 0;
  if (IOSTAT != nullptr) {
    *IOSTAT = code;
    return {};
  }
  if (code != 0) return {Stop::Kind::kCloseFailed, 0, code};
  return {};
}

}  // namespace readcb_m

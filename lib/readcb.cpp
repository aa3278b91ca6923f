#include "readcb.hpp"

#include <algorithm>
#include <climits>

#include "iolayer.hpp"
#include "recordformat.hpp"

namespace readcb_m {

bool DUMP = false;
bool KEEP = false;

namespace {

namespace rf = recordformat;

std::int32_t FILEPOS = 0;  // record read last; the next readcb reads FILEPOS + 1
std::int32_t SEQNO = 0;    // expected sequence number after the last record read
unsigned FAILED = 0;       // checks failed by the record read last (kMarkerFailed, ...)
Kept KEPT;                 // damaged records read on through under KEEP
Listener LISTENER = nullptr;
void* LISTENER_CONTEXT = nullptr;

void tell(Said what) {
  if (LISTENER != nullptr) LISTENER(LISTENER_CONTEXT, FILEPOS, what);
}

// After a failed check: the dump of the record in hand, then the status, the
// end of the run, or (KEEP, without a status) on to the next check.
void setstat(std::int32_t* IOSTAT, std::int32_t SET, const unsigned char* MYBUF) {
  rf::Columns COLS;
  rf::getcols(MYBUF, COLS);
  rf::dumpcols(iolayer::out(), COLS);
  tell(Said::kDump);
  if (IOSTAT != nullptr) {
    *IOSTAT = SET;
  } else if (!KEEP) {
    throw iolayer::Stop{iolayer::Stop::Kind::kDamagedRecord, FILEPOS, SET, {}};
  }
}

}  // namespace

void opencb(std::string_view FILE, std::int32_t UNIT, std::int32_t* IOSTAT,
            std::optional<std::int32_t> REC1) {
  FILEPOS = 0;
  SEQNO = 0;
  FAILED = 0;
  KEPT = {};
  // A start record below 1 must still fail at the first read, without overflow.
  if (REC1) FILEPOS = *REC1 == INT32_MIN ? INT32_MIN : *REC1 - 1;
  iolayer::open_unit(UNIT, FILE, IOSTAT);
}

void readcb(std::int32_t UNIT, unsigned char* BUF, std::int32_t* IOSTAT) {
  // Record numbers are 32-bit: past the last one there is nothing to read.
  if (FILEPOS < INT32_MAX) ++FILEPOS;
  FAILED = 0;
  const unsigned char* MYBUF = nullptr;
  std::int32_t status = 0;
  iolayer::read_unit(UNIT, FILEPOS, &MYBUF, IOSTAT != nullptr ? &status : nullptr);
  if (IOSTAT != nullptr) {
    *IOSTAT = status;
    if (status != 0) return;
  }
  iolayer::Writer& out = iolayer::out();
  if (DUMP) {
    rf::Columns COLS;
    rf::getcols(MYBUF, COLS);
    rf::dumpcols(out, COLS);
  }
  if (!rf::marker_ok(MYBUF)) {
    rf::marker_message(out, FILEPOS);
    tell(Said::kMessage);
    FAILED |= kMarkerFailed;
    setstat(IOSTAT, -1, MYBUF);
  }
  if (!rf::checksum_ok(MYBUF)) {
    rf::checksum_message(out, FILEPOS);
    tell(Said::kMessage);
    FAILED |= kChecksumFailed;
    setstat(IOSTAT, -2, MYBUF);
  }
  rf::Sequence seq = rf::sequence_check(MYBUF, SEQNO);
  if (!seq.ok) {
    rf::sequence_message(out, FILEPOS, seq.expected, seq.found);
    tell(Said::kMessage);
    FAILED |= kSequenceFailed;
    setstat(IOSTAT, -3, MYBUF);
  }
  if (FAILED != 0 && IOSTAT == nullptr) {  // only KEEP gets here with damage
    if (KEPT.count++ == 0) KEPT.first = FILEPOS;
  }
  rf::codes(MYBUF, BUF);
}

std::int32_t readquiet(std::int32_t UNIT, char* CHARS, std::int32_t most) {
  if (DUMP || FILEPOS == INT32_MAX) return 0;
  std::int64_t in_hand = 0;
  const unsigned char* MYBUF = iolayer::peek_unit(UNIT, FILEPOS + 1, &in_hand);
  if (MYBUF == nullptr) return 0;
  // Record numbers stay 32-bit: past the last one there is nothing to take.
  most = static_cast<std::int32_t>(
      std::min<std::int64_t>({most, in_hand, std::int64_t{INT32_MAX} - FILEPOS}));
  std::int32_t taken = 0;
  std::int32_t expected = SEQNO;
  for (; taken < most; ++taken, MYBUF += rf::kRecordBytes) {
    expected = (expected + 1) % 256;
    if (!rf::marker_ok(MYBUF) || !rf::checksum_ok(MYBUF) ||
        (rf::control(MYBUF) & 0377) != expected) {
      break;
    }
    rf::characters(MYBUF, CHARS + taken * rf::kCodes);
  }
  if (taken > 0) {
    FILEPOS += taken;
    SEQNO = (SEQNO + taken) % 256;
    FAILED = 0;
  }
  return taken;
}

void closecb(std::int32_t UNIT, std::int32_t* IOSTAT) {
  iolayer::close_unit(UNIT, IOSTAT);
  FILEPOS = 0;
}

std::int32_t last_record() {
  return FILEPOS;
}

unsigned last_failures() {
  return FAILED;
}

void listen(Listener listener, void* context) {
  LISTENER = listener;
  LISTENER_CONTEXT = context;
}

Kept kept() {
  return KEPT;
}

}  // namespace readcb_m

/*
 * Checks records and writes what was found. Auditor::block passes over runs of sound records in
 * bulk and puts the rest through check or check_card one at a time; the Findings go to the Report,
 * and PrintedReport turns them into message lines followed by a dump. The expected sequence number
 * and the card sequence check carry over from record to record, so blocks must come in order and
 * each record must pass through them once.
 */
#include "read/auditor.hpp"

#include <algorithm>
#include <string_view>

#include "iolayer/numbers.hpp"

namespace auditor {

namespace rf = recordformat;

namespace {

void write_header(iolayer::Writer& out, std::int32_t n) {
  // The longest header fits: 7 characters of text, at most 11 for a 32-bit number, then the colon
  // and the line end make 20.
  char* p = out.reserve(32);
  constexpr std::string_view kRecord = "Record ";
  p = std::copy(kRecord.begin(), kRecord.end(), p);
  p = iolayer::put_decimal(p, n);
  *p++ = ':';
  *p++ = '\n';
  out.commit(p);
}

// "Record N column C" at p, for the messages about one column; returns the end.
char* put_record_column(char* p, std::int32_t n, int k) {
  constexpr std::string_view kRecord = "Record ";
  constexpr std::string_view kColumn = " column ";
  p = std::copy(kRecord.begin(), kRecord.end(), p);
  p = iolayer::put_decimal(p, n);
  p = std::copy(kColumn.begin(), kColumn.end(), p);
  return iolayer::put_decimal(p, k);
}

}  // namespace

void write_dump(iolayer::Writer& out, const unsigned char* record, std::int32_t n, bool chars,
                const card_code::CardCode* code) {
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

Findings check(const unsigned char* record, std::int32_t& expected) {
  Findings f;
  if (!rf::marker_ok(record)) f.failed |= deck_format::kMarkerFailed;
  if (!rf::checksum_ok(record)) f.failed |= deck_format::kChecksumFailed;
  // Runs even when the marker or the checksum has failed, since this call also advances expected;
  // skipping it would leave the next record compared with a stale number.
  f.sequence = rf::sequence_check(record, expected);
  if (!f.sequence.ok) f.failed |= deck_format::kSequenceFailed;
  return f;
}

Findings check_card(const unsigned char* record, const card_code::CardCode& code) {
  Findings f;
  // Zero means that every column is a character, so the column by column count is made only for
  // cards that fail.
  if (code.first_no_character(record) == 0) return f;
  for (int k = 1; k <= card_code::kColumns; ++k) {
    if (!code.decode(card_code::column(record, k)).is_character()) ++f.no_character;
  }
  return f;
}

// Writes a line for each column of a record that is no character of the
// card code.
void write_card_messages(const unsigned char* record, std::int32_t n,
                         const card_code::CardCode& code, iolayer::Writer& out) {
  for (int k = 1; k <= card_code::kColumns; ++k) {
    const std::int32_t value = card_code::column(record, k);
    if (code.decode(value).is_character()) continue;
    char* p = put_record_column(out.reserve(128), n, k);
    constexpr std::string_view kPunches = ": punches ";
    constexpr std::string_view kNone = " are no character of ";
    p = std::copy(kPunches.begin(), kPunches.end(), p);
    p = card_code::put_punches(p, value);
    p = std::copy(kNone.begin(), kNone.end(), p);
    p = std::copy(code.name().begin(), code.name().end(), p);
    *p++ = '\n';
    out.commit(p);
  }
}

// The card's 80 characters by the code as one row, trailing blanks kept so
// that the row lines up with the columns.
void write_card(iolayer::Writer& out, const unsigned char* record,
                const card_code::CardCode& code) {
  char* p = out.reserve(card_code::kMaxCardBytes + 2);
  for (int k = 1; k <= card_code::kColumns; ++k) {
    const std::string_view text = code.decode(card_code::column(record, k)).text();
    p = std::copy(text.begin(), text.end(), p);
  }
  *p++ = '\n';
  out.commit(p);
}

void write_messages(iolayer::Writer& out, std::int32_t n, const Findings& findings) {
  // The bits are tested independently, so one record can get up to three lines.
  if ((findings.failed & deck_format::kMarkerFailed) != 0) rf::marker_message(out, n);
  if ((findings.failed & deck_format::kChecksumFailed) != 0) rf::checksum_message(out, n);
  if ((findings.failed & deck_format::kSequenceFailed) != 0) {
    rf::sequence_message(out, n, findings.sequence.expected, findings.sequence.found);
  }
}

std::int64_t Auditor::sound_run(const unsigned char* bytes, std::int64_t count) {
  // With a card code the deck format's sequence number plays no part, and expected_ stays as it
  // is.
  if (code_ != nullptr) return code_->character_cards(bytes, count);
  const std::int64_t sound = rf::sound_records(bytes, count, expected_);
  // The sequence check of each sound record advanced it by one.
  expected_ = static_cast<std::int32_t>((expected_ + sound) & deck_format::kSequenceMask);
  return sound;
}

bool Auditor::sequence_run(const unsigned char* bytes, std::int64_t first, std::int64_t count) {
  for (std::int64_t j = 0; j < count; ++j, bytes += rf::kRecordBytes) {
    Findings findings;
    // Each card has to go through next, also one that follows, because the check compares a card
    // with the one before it. The cards have already passed the code, so the field is the only
    // finding there can be.
    findings.field = sequence_->next(bytes);
    if (!findings.damaged()) continue;
    damaged_ = true;
    if (!report_.record(bytes, static_cast<std::int32_t>(first + j), findings)) return false;
  }
  return true;
}

bool Auditor::block(const unsigned char* bytes, std::int32_t first, std::int64_t count,
                    const card_layout::Damage* damage) {
  // Without checks only -f reports a record.
  if (!check_ && !all_) return true;
  // Records that report nothing are passed over many at a time; the others,
  // and every record with -f or damaged columns, one at a time.
  const bool batched = check_ && !all_ && damage == nullptr;
  for (std::int64_t k = 0; k < count; ++k, bytes += rf::kRecordBytes) {
    if (batched) {
      const std::int64_t sound = sound_run(bytes, count - k);
      // Goes before k and bytes move, as it needs the start of the run. The card that ended the
      // run is not part of it; its field is taken further down, which keeps the cards in order and
      // each taken once.
      if (code_ != nullptr && sequence_ != nullptr && !sequence_run(bytes, first + k, sound)) {
        return false;
      }
      // Steps to the record that ended the run. With count 10 and a failure at index 4, sound is
      // 4, record 4 is checked below, the loop steps to 5, and a second run of 5 reaches the end.
      k += sound;
      bytes += sound * rf::kRecordBytes;
      // The whole rest was sound, and bytes now points past the block: there is no record left to
      // check.
      if (k == count) break;
    }
    const auto n = static_cast<std::int32_t>(first + k);
    Findings findings;
    if (check_) {
      // In a batched pass sound_run has brought expected_ up to this record, so check sees the
      // number it would have seen going one by one.
      findings = code_ != nullptr ? check_card(bytes, *code_) : check(bytes, expected_);
      if (code_ != nullptr && sequence_ != nullptr) findings.field = sequence_->next(bytes);
    }
    // Set only when a column is damaged, because damaged() takes a non-null pointer as damage. It
    // points into the caller's array and is good only while that lasts.
    if (check_ && damage != nullptr && damage[k].any()) findings.columns = &damage[k];
    if (findings.damaged()) damaged_ = true;
    if ((findings.damaged() || all_) && !report_.record(bytes, n, findings)) return false;
  }
  return true;
}

void write_column_damage(iolayer::Writer& out, std::int32_t n, const card_layout::Damage& damage) {
  for (int k = 1; k <= card_code::kColumns; ++k) {
    // The flags are one bit a column in 64-bit words, lowest bit first: column 1 is bit 0 of word
    // 0, column 65 bit 0 of word 1, column 80 bit 15 of word 1.
    const auto word = static_cast<std::size_t>((k - 1) / 64);
    const auto bit = static_cast<unsigned>((k - 1) % 64);
    const bool parity = (damage.parity[word] >> bit & 1U) != 0;
    const bool mark = (damage.mark[word] >> bit & 1U) != 0;
    if (!parity && !mark) continue;
    char* p = put_record_column(out.reserve(64), n, k);
    constexpr std::string_view kParity = ": parity";
    constexpr std::string_view kMark = ": card mark out of place";
    // A column with both kinds of damage gets one line, and parity wins.
    p = parity ? std::copy(kParity.begin(), kParity.end(), p)
               : std::copy(kMark.begin(), kMark.end(), p);
    *p++ = '\n';
    out.commit(p);
  }
}

bool PrintedReport::record(const unsigned char* record, std::int32_t n, const Findings& findings) {
  if (findings.columns != nullptr) write_column_damage(out_, n, *findings.columns);
  if (code_ != nullptr) {
    if (findings.no_character != 0) write_card_messages(record, n, *code_, out_);
    if (findings.field != encoder::SequenceCheck::Order::kFollows && sequence_ != nullptr) {
      sequence_->write_message(out_, n, record, findings.field);
    }
  } else {
    write_messages(out_, n, findings);
  }
  write_dump(out_, record, n, chars_, code_);
  // A failed writer ends the audit here, so the rest of the deck is not examined for output that
  // can't be written.
  return !out_.failed();
}

}  // namespace auditor

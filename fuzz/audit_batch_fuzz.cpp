// deckaudit's checks taken many records at a time (auditor::Auditor, the
// runs of sound records that recordformat::sound_records and
// CardCode::character_cards find) against the plain per-record checks
// (auditor::check, auditor::check_card) on any deck.
//
// The reference checks each record in turn and reports it through
// deckaudit's own report when it failed a check (with -f: every record).
// Three ways must write the same bytes and find the same damage: the
// Auditor fed the records in blocks of sizes from the input, and the whole
// run (audit_run::run) from a regular file or a FIFO. Every way of
// sound_records and of character_cards the machine has must give the
// per-record count from any record on.
//
// Input: a flag byte (bits 0-1: no card code, 029, 026f, 026c; bit 2: -f;
// bit 3: -a; bit 4: the deck made mostly sound, see below; bit 5: -q; bit
// 6: the run through a FIFO; bit 7: with a code, --sequence, the field
// of columns 73-80 or, with bit 4 clear, of columns 79-80), a byte that
// seeds the block sizes, then the deck.
//
// Random records hardly ever pass the three checks, nor are they cards of
// characters, so runs of sound records would never be met. With bit 4 the
// deck is made of them: without a code every whole record is made sound
// (marker bits, its sequence number, its checksum) unless its byte 2 (the
// low byte of column 2, which the checksum overwrites) says to damage it,
// one way of eight; with a code one byte is a column, mostly a character of
// the code.
#include <optional>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "encode/sequence_field.hpp"
#include "format/deck_format.hpp"
#include "fuzz_support.hpp"
#include "read/audit_run.hpp"
#include "read/auditor.hpp"
#include "record/recordformat.hpp"

namespace fuzz {

namespace {

namespace df = deck_format;
namespace rf = recordformat;

// Every whole record made sound in turn, or damaged as its byte 2 says: a
// selector of 0xF0 and above damages it one way of eight (three of them
// leave it sound), the rest keep it sound.
void make_mostly_sound(std::string& deck) {
  std::int32_t expected = 0;
  const std::size_t records = deck.size() / df::kRecordBytes;
  for (std::size_t j = 0; j < records; ++j) {
    auto* record = reinterpret_cast<unsigned char*>(deck.data()) + j * df::kRecordBytes;
    const unsigned selector = record[2];
    expected = df::next_sequence(expected);
    std::int32_t sum = 0;
    for (int k = 3; k <= df::kColumns; ++k) sum ^= df::column(record, k);
    std::int32_t control = df::CBMASK | df::CKMASK | expected;
    df::put_column(record, 2, sum);
    if (selector >= 0xF0) {
      switch (selector & 7) {
        case 0:
          control &= ~0x400;  // one marker bit clear
          break;
        case 1:
          control &= ~0x200;  // the other
          break;
        case 2:
          df::put_column(record, 2, sum ^ 0x800);  // the checksum does not check
          break;
        case 3:  // another sequence number, which the next records follow
          expected = df::next_sequence(expected + static_cast<std::int32_t>(selector >> 3 & 1));
          control = df::CBMASK | df::CKMASK | expected;
          break;
        case 4:  // no checksum, and columns that would not make one: sound
          control &= ~df::CKMASK;
          df::put_column(record, 2, sum ^ 0x001);
          break;
        case 5:
          control |= 0x800;  // bit 11, which no check looks at
          break;
        case 6:
          record[1] |= 0x0F;  // low bits, which no check looks at
          break;
        default:
          continue;  // the record as it came, control word and all
      }
    }
    // The low bits of the control word's first byte stay as they came.
    const unsigned low = record[0] & 0x0FU;
    df::put_column(record, 1, control);
    record[0] = static_cast<unsigned char>(record[0] | low);
  }
}

// A deck of one byte a column, 80 a record: a blank, a character of the
// code (or a column value that is none, where the code lacks the byte), or
// now and then many rows punched; the low bits from the byte too.
std::string deck_of_columns(std::string_view bytes, const card_code::CardCode& code) {
  std::string deck;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    std::int32_t value = 0;
    if (b >= 0xF0) {
      value = (b & 0x0F) << 8 | 0xF5;
    } else if (b >= 0x30) {
      value = code.byte_values()[0x20 + b % 0x40];
      if (value < 0) value = b * 37 & df::kColumnMask;
    }
    const std::int32_t word = value << df::kLowBits | (b & 0x0F);
    deck += static_cast<char>(word & 0xFF);
    deck += static_cast<char>(word >> 8);
  }
  return deck;
}

struct Audit {
  std::string out;
  bool damaged = false;
};

// The per-record checks, each record reported as deckaudit reports it.
// The sequence check --sequence makes, if any.
std::optional<encoder::SequenceCheck> sequence_check(const audit_run::Options& options) {
  if (options.HOLLERITH == nullptr || !options.SEQUENCE) return std::nullopt;
  return encoder::SequenceCheck(*options.SEQUENCE, *options.HOLLERITH);
}

Audit one_by_one(std::string_view deck, const audit_run::Options& options) {
  Audit a;
  iolayer::Writer w(&a.out);
  std::optional<encoder::SequenceCheck> sequence = sequence_check(options);
  encoder::SequenceCheck* fields = sequence ? &*sequence : nullptr;
  auditor::PrintedReport report(w, options.SHOWCHARS, options.HOLLERITH, fields);
  std::int32_t expected = 0;
  const std::int64_t records = static_cast<std::int64_t>(deck.size() / df::kRecordBytes);
  for (std::int64_t k = 0; k < records; ++k) {
    const auto* record = reinterpret_cast<const unsigned char*>(deck.data()) + k * df::kRecordBytes;
    auditor::Findings findings;
    if (!options.NOCHECK) {
      findings = options.HOLLERITH != nullptr ? auditor::check_card(record, *options.HOLLERITH)
                                              : auditor::check(record, expected);
      if (fields != nullptr) findings.field = fields->next(record);
    }
    a.damaged = a.damaged || findings.damaged();
    if (findings.damaged() || options.SHOWALL) {
      report.record(record, static_cast<std::int32_t>(k + 1), findings);
    }
  }
  w.flush();
  return a;
}

// The Auditor fed blocks of 1 to 64 records, their sizes drawn from `seed`.
Audit in_blocks(std::string_view deck, const audit_run::Options& options, std::uint8_t seed) {
  Audit a;
  iolayer::Writer w(&a.out);
  std::optional<encoder::SequenceCheck> sequence = sequence_check(options);
  encoder::SequenceCheck* fields = sequence ? &*sequence : nullptr;
  auditor::PrintedReport report(w, options.SHOWCHARS, options.HOLLERITH, fields);
  auditor::Auditor audit(report, !options.NOCHECK, options.SHOWALL, options.HOLLERITH, fields);
  std::uint32_t state = seed * 2654435761U + 1;
  const std::int64_t records = static_cast<std::int64_t>(deck.size() / df::kRecordBytes);
  for (std::int64_t k = 0; k < records;) {
    state = state * 1103515245U + 12345U;
    const std::int64_t size = std::min<std::int64_t>(records - k, 1 + (state >> 16) % 64);
    const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data()) + k * df::kRecordBytes;
    check(audit.block(bytes, static_cast<std::int32_t>(k + 1), size), "a block's report failed");
    k += size;
  }
  w.flush();
  a.damaged = audit.damaged();
  return a;
}

// Every way of the runs of sound records from record `from` on, against the
// per-record checks.
void runs_from(std::string_view deck, std::int64_t from, const card_code::CardCode* code) {
  const std::int64_t records = static_cast<std::int64_t>(deck.size() / df::kRecordBytes);
  const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data()) + from * df::kRecordBytes;
  const std::int64_t count = records - from;
  if (code != nullptr) {
    std::int64_t sound = 0;
    while (sound < count && code->first_no_character(bytes + sound * df::kRecordBytes) == 0) {
      ++sound;
    }
    check(code->character_cards(bytes, count) == sound,
          "character_cards differs from the per-card check");
    return;
  }
  // Any expected number before it: the one the record's own number gives.
  const std::int32_t expected =
      from < records ? df::next_sequence(rf::control(bytes) + 254) : std::int32_t{0};
  std::int32_t e = expected;
  std::int64_t sound = 0;
  for (; sound < count; ++sound) {
    const unsigned char* record = bytes + sound * df::kRecordBytes;
    const bool marker = rf::marker_ok(record);
    const bool checksum = rf::checksum_ok(record);
    if (!rf::sequence_check(record, e).ok || !marker || !checksum) break;
  }
  check(rf::sound_records(bytes, count, expected) == sound,
        "sound_records differs from the per-record checks");
  for (const rf::Path path : {rf::Path::kPortable, rf::Path::kAvx2}) {
    if (!rf::has(path)) continue;
    check(rf::sound_records(bytes, count, expected, path) == sound,
          "a way of sound_records differs from the per-record checks");
  }
}

}  // namespace

int audit_batch_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::uint8_t flags = params.byte();
  const std::uint8_t seed = params.byte();
  audit_run::Options options;
  if ((flags & 3) != 0) options.HOLLERITH = card_code::find(card_code::kNames[(flags & 3) - 1]);
  options.SHOWALL = (flags & 4) != 0;
  options.SHOWCHARS = (flags & 8) != 0;
  options.NOCHECK = (flags & 32) != 0;
  if ((flags & 128) != 0) {
    // A short field over random cards is often in order, a long one over
    // cards mostly of characters now and then.
    options.SEQUENCE = (flags & 16) != 0 ? encoder::Field{} : encoder::Field{79, 80};
  }
  std::string deck(params.rest());
  if ((flags & 16) != 0) {
    if (options.HOLLERITH != nullptr) {
      deck = deck_of_columns(deck, *options.HOLLERITH);
    } else {
      make_mostly_sound(deck);
    }
  }

  const Audit expected = one_by_one(deck, options);
  const Audit blocks = in_blocks(deck, options, seed);
  check(blocks.out == expected.out, "the audit in blocks writes other bytes");
  check(blocks.damaged == expected.damaged, "the audit in blocks finds other damage");

  const DeckFile file(deck, (flags & 64) != 0);
  options.file = file.name();
  std::string text;
  iolayer::Writer out(&text);
  const audit_run::Result result = audit_run::run(options, out);
  check(text == expected.out, "the run writes other bytes than the per-record checks");
  check(result.damaged == expected.damaged, "the run finds other damage");

  const std::int64_t records = static_cast<std::int64_t>(deck.size() / df::kRecordBytes);
  for (std::int64_t from = 0; from < records; from += 1 + seed % 7) {
    runs_from(deck, from, options.HOLLERITH);
  }
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::audit_batch_harness)

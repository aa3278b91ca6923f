// deckpunch's whole run on any bytes as a text, with any of its options,
// from a regular file or through a FIFO (kept in the spool), in either
// kernel of the encoding core, to a deck that stays (checked first) or to
// one that can be taken back (written as it is checked): either a clean
// refusal (one message, naming the first line that cannot be stored, and
// nothing written where the deck stays) or a deck that
// the reference listing decodes back to the text as the options change it,
// whose records pass their checks but where damage was asked for, and which
// (undamaged) is byte for byte the deck of the plain reference encoder.
//
// Input: two flag bytes, the repeat count, the first sequence number, the
// tail, a damaged record, the damage's kind (bit 7: the plain kernel; bit
// 6: a deck that can be taken back) and sequence number, then the text. Flags (first byte): bit 0
// --upper, 1 --expand-tabs, 2 --packed, 3 --fill-every-gap, 4 --no-end-mark, 5 the text through a
// FIFO, 6 --noise (its seed from the second byte), 7 damage to the record named.
#include <filesystem>
#include <string>
#include <vector>

#include "deckbuilder.hpp"
#include "deckpunch/punch.hpp"
#include "encode/image_coder.hpp"
#include "fuzz_support.hpp"
#include "iolayer/text_source.hpp"
#include "record/recordformat.hpp"
#include "reference_encoder.hpp"
#include "reference_listing.hpp"

namespace fuzz {

namespace {

namespace dp = deckpunch;
namespace rf = recordformat;

constexpr std::string_view kTextName = "text";

// The lines of a text as deckpunch reads them: a line end ends a line, a
// last line needs none, and one carriage return before a line end is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The line as the options change it, written here a character at a time;
// false when it holds a character that cannot be stored or is longer than 80.
bool changed_line(std::string_view line, const dp::LineOptions& options, std::string* out) {
  out->clear();
  for (char c : line) {
    if (c == '\t' && options.expand_tabs) {
      do {
        out->push_back(' ');
      } while (out->size() % 8 != 0);
      continue;
    }
    if (options.upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < ' ' || c > '_') return false;
    out->push_back(c);
  }
  return out->size() <= 80;
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return line;
}

// Every record passes its checks and carries its number, but for the damage
// asked for, which breaks what it names.
void check_records(const std::string& deck, const dp::Settings& s, std::int64_t damaged, int seq) {
  const std::size_t records = deck.size() / rf::kRecordBytes;
  for (std::size_t n = 1; n <= records; ++n) {
    const auto* record =
        reinterpret_cast<const unsigned char*>(deck.data()) + (n - 1) * rf::kRecordBytes;
    const bool hit = !s.damage.empty() && static_cast<std::size_t>(damaged) == n;
    const int number = rf::control(record) & 0377;
    switch (hit ? s.damage[0].kind : dp::Damage::Kind::kSequence) {
      case dp::Damage::Kind::kClearMarker:
        check(!rf::marker_ok(record) && rf::checksum_ok(record), "--clear-marker");
        break;
      case dp::Damage::Kind::kBreakChecksum:
        check(rf::marker_ok(record) && !rf::checksum_ok(record), "--break-checksum");
        break;
      case dp::Damage::Kind::kSequence:
        check(rf::marker_ok(record) && rf::checksum_ok(record), "a record fails its checks");
        check(number ==
                  (hit ? seq
                       : static_cast<int>((static_cast<std::size_t>(s.first_seq) + n - 1) % 256)),
              "a record's sequence number");
        break;
    }
  }
}

}  // namespace

int punch_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::uint8_t flags = params.byte();
  const std::uint8_t noise = params.byte();
  dp::Settings s;
  s.line.upper = (flags & 1) != 0;
  s.line.expand_tabs = (flags & 2) != 0;
  s.packed = (flags & 4) != 0;
  if ((flags & 8) != 0) s.blanks = encoder::Blanks::kEveryRunAsFill;
  s.end_mark = (flags & 16) == 0;
  const bool fifo = (flags & 32) != 0;
  if ((flags & 64) != 0) s.noise = 1 + noise;
  s.repeat = 1 + params.byte() % 3;
  s.first_seq = params.byte();
  s.tail = params.byte() % rf::kRecordBytes;
  const std::int64_t damaged = 1 + params.byte() % 8;
  const std::uint8_t kind = params.byte();
  const int seq = params.byte();
  if ((kind & 0x80) != 0) s.kernel = encoder::Kernel::kPlain;
  const dp::Output output = (kind & 0x40) != 0 ? dp::Output::kTakenBack : dp::Output::kKept;
  if ((flags & 128) != 0) {
    s.damage.push_back({static_cast<dp::Damage::Kind>(kind % 3), damaged, seq, "--damage"});
  }
  const std::string_view text = params.rest();

  const DeckFile file(text, fifo);
  iolayer::TextSource source;
  check(source.open(file.name(), std::filesystem::temp_directory_path().string()),
        "the text could not be opened");
  static iolayer::Writer out(-1);  // 64 KiB: made once
  std::string deck;
  out.reset();
  out.capture(&deck);
  const auto trouble = dp::punch(s, source, {std::string(kTextName), "deck", "spool"}, out, output);
  out.capture(nullptr);

  // What deckpunch must have done, worked out here.
  const std::vector<std::string_view> lines = lines_of(text);
  std::vector<std::string> expected;
  std::string line;
  std::size_t first_refused = 0;  // 1-based; 0: none by the plain rules
  for (std::size_t i = 0; i < lines.size() && first_refused == 0; ++i) {
    if (!changed_line(lines[i], s.line, &line)) {
      first_refused = i + 1;
    } else if (s.packed) {
      expected.emplace_back(trimmed(line));
    } else {
      expected.push_back(line.empty() ? " " : line);
    }
  }

  if (trouble) {
    check(deck.empty() || output == dp::Output::kTakenBack, "a refused text wrote part of a deck");
    check(trouble->find('\n') == std::string::npos, "a message of more than one line");
    const std::string prefix = std::string(kTextName) + ": line ";
    if (!trouble->starts_with(prefix)) {
      // Only a damage option naming a record past the deck's end is refused
      // otherwise.
      check(
          !s.damage.empty() && first_refused == 0 && trouble->starts_with("--damage: the deck has"),
          "a refusal that names no line");
      return 0;
    }
    const std::size_t number = std::stoul(trouble->substr(prefix.size()));
    // The first line that breaks the plain rules, or with --packed an earlier
    // line that keeps them but whose packed form is too long.
    if (first_refused != 0 && number == first_refused) return 0;
    check(s.packed && number >= 1 && number <= expected.size() &&
              trouble->find(": its packed form needs ") != std::string::npos,
          "the refusal names a line that can be stored");
    return 0;
  }
  check(first_refused == 0, "a line that cannot be stored was stored");

  // Records: whole ones, then the tail.
  check(deck.size() % rf::kRecordBytes == static_cast<std::size_t>(s.tail), "the deck's tail");
  const std::size_t records = deck.size() / rf::kRecordBytes;
  check(records >= 1, "a deck without a record");
  check_records(deck, s, damaged, seq);
  if (!s.damage.empty()) return 0;  // the listing stops at the damage

  // Byte for byte the deck of the plain reference encoder.
  reference::DeckSettings made;
  made.packed = s.packed;
  made.every_run = s.blanks == encoder::Blanks::kEveryRunAsFill;
  made.repeat = s.repeat;
  made.first_seq = s.first_seq;
  made.noise = s.noise;
  made.end_mark = s.end_mark;
  made.tail = s.tail;
  check(deck == reference::deck(expected, made), "the deck is not the reference encoder's");

  // The listing of the deck from its first record is the text as changed,
  // s.repeat times, to the end mark, or without one to the end of the deck.
  std::string listing;
  for (std::int64_t r = 0; r < s.repeat; ++r) {
    for (const std::string& image : expected) listing += image + "\n";
  }
  reference::Settings settings;
  settings.DOUNPACK = s.packed;
  // The reference expects the deck numbered from 1; other numbers are
  // renumbered here, as they were checked above.
  std::string renumbered = deck;
  for (std::size_t n = 1; n <= records; ++n) {
    char* record = renumbered.data() + (n - 1) * rf::kRecordBytes;
    deckbuilder::set_sequence(record, static_cast<int>(n % 256));
  }
  const reference::Listing ref = reference::list(renumbered, settings);
  check(ref.out == listing, "the deck does not list as the text");
  check(ref.cuts.empty(), "an image longer than 80 positions");
  if (s.end_mark) {
    check(ref.outcome == reference::Listing::Outcome::kEndMark, "no end mark");
  } else {
    check(ref.outcome == reference::Listing::Outcome::kReadFailed &&
              ref.record == static_cast<std::int64_t>(records) + 1,
          "the deck without an end mark ends other than past its last record");
  }
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::punch_harness)

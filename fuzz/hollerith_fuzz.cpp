// deckprint --hollerith on any deck bytes, against the plain reference of
// the card codes (tests/support/reference_cards.hpp).
//
// For random records the listing never fails: every record from the start
// record on is one line, as the reference reads the card, the columns that
// are no character are counted exactly as the reference counts them, and
// the first of them is named; only a missing start record or a short piece
// at the end of the file ends the run early.
//
// Input: a flag byte (bits 0-1: the code, 029, 026f, 026c, and 3 for 029 as
// the default; bit 2: -d; bit 3: read the deck through a FIFO; bit 4: the
// deck given as columns, see deck_of_columns), the start record (one byte, 0
// taken as 1), then the deck.
//
// Random records are hardly ever cards of one-byte characters, which the
// listing decodes many columns at a time; decks given as columns mostly
// are. Every record is also listed by each way of put_card this machine has
// (CardCode::Path: put_card_portable, the way machines without vector
// instructions list it, SSE2, and the byte shuffles of SSSE3 and AVX2),
// against the reference.
//
// With bit 7 of the flag byte, the other half: the bytes after the start
// record (unused) are made into a text in the code (see text_of_bytes),
// deckpunch --hollerith punches it (deckpunch::punch, from a regular file or
// a FIFO), and each card read by the reference gives its line back, trailing
// blanks dropped; a text with a line too long or a character the code lacks
// is refused naming its first such line, with nothing written.
#include <filesystem>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "deckpunch/punch.hpp"
#include "fuzz_support.hpp"
#include "iolayer/text_source.hpp"
#include "read/listing.hpp"
#include "record/recordformat.hpp"
#include "reference_cards.hpp"

namespace fuzz {

namespace {

// What deckprint --hollerith should write, from the reference.
struct Expected {
  std::string out;
  std::int64_t no_character = 0;
  std::int32_t first_record = 0;
  int first_column = 0;
};

// A deck from one byte a column (80 a record, the last record as far as
// the bytes go): mostly one-byte characters of the code and blanks, now and
// then any character of the code, or a value with many rows punched.
std::string deck_of_columns(std::string_view bytes, const std::string& code) {
  std::vector<std::int32_t> narrow;
  std::vector<std::int32_t> all;
  for (const auto& [punches, character] : reference::card_characters(code)) {
    all.push_back(reference::punches_value(punches));
    if (character.size() == 1) narrow.push_back(all.back());
  }
  std::string deck;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    std::int32_t value = 0;  // 0x00..0x2F: a blank
    if (b >= 0xF0) {
      value = (b & 0x0F) << 8 | 0xF5;
    } else if (b >= 0xE0) {
      value = all[b % all.size()];
    } else if (b >= 0x30) {
      value = narrow[b % narrow.size()];
    }
    // The low four bits, which must not matter, from the byte too.
    const std::int32_t word = value << 4 | (b & 0x0F);
    deck += static_cast<char>(word & 0xFF);
    deck += static_cast<char>(word >> 8);
  }
  return deck;
}

Expected expected_listing(std::string_view deck, const std::string& code, std::int32_t rec1,
                          bool dump) {
  Expected e;
  iolayer::Writer w(-1);
  w.capture(&e.out);
  const std::int64_t records = static_cast<std::int64_t>(deck.size() / 160);
  for (std::int64_t n = rec1; n <= records; ++n) {
    const std::string_view record = deck.substr(static_cast<std::size_t>(n - 1) * 160, 160);
    if (dump) {
      recordformat::Columns cols;
      recordformat::getcols(reinterpret_cast<const unsigned char*>(record.data()), cols);
      recordformat::dumpcols(w, cols);
    }
    const reference::Card card = reference::read_card(code, record);
    w.line(card.line);
    if (card.no_character != 0 && e.no_character == 0) {
      e.first_record = static_cast<std::int32_t>(n);
      e.first_column = card.first;
    }
    e.no_character += card.no_character;
  }
  w.flush();
  return e;
}

// A text from one byte a character: 0x00..0x07 a line end, 0xFE a character
// no code has (the euro sign), 0xFF a byte that is no UTF-8, any other
// byte a character of the code (a blank now and then).
std::string text_of_bytes(std::string_view bytes,
                          const std::vector<std::pair<std::string, std::string>>& chars) {
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x08) {
      text += '\n';
    } else if (b == 0xFE) {
      text += "\xE2\x82\xAC";
    } else if (b == 0xFF) {
      text += '\xFF';
    } else {
      text += chars[b % chars.size()].second;
    }
  }
  return text;
}

// The lines of a text: each ended by '\n', the last also by the text's end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

// Whether a line makes a card: at most 80 characters, each the code's.
bool punchable(std::string_view line,
               const std::vector<std::pair<std::string, std::string>>& chars) {
  std::size_t columns = 0;
  bool lacks = false;
  for (std::size_t at = 0; at < line.size(); ++columns) {
    bool found = false;
    for (const auto& [punches, character] : chars) {
      if (line.substr(at).starts_with(character)) {
        at += character.size();
        found = true;
        break;
      }
    }
    if (!found) {
      lacks = true;
      // Past the bytes of one character, as UTF-8 counts them.
      ++at;
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    }
  }
  return columns <= 80 && !lacks;
}

int punch_then_list(std::uint8_t flags, std::string_view bytes) {
  const std::string& code = reference::kCardCodes[(flags & 3) == 3 ? 0 : flags & 3];
  const auto chars = reference::card_characters(code);
  const std::string text = text_of_bytes(bytes, chars);
  deckpunch::Settings s;
  s.hollerith = card_code::find(code);
  const DeckFile file(text, (flags & 8) != 0);
  iolayer::TextSource source;
  check(source.open(file.name(), std::filesystem::temp_directory_path().string()),
        "the text could not be opened");
  static iolayer::Writer out(-1);  // 64 KiB: made once
  std::string deck;
  out.reset();
  out.capture(&deck);
  const auto trouble = deckpunch::punch(s, source, {"text", "deck", "spool"}, out);
  out.capture(nullptr);

  const std::vector<std::string_view> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!punchable(lines[i], chars)) {
      check(trouble.has_value() &&
                trouble->starts_with("text: line " + std::to_string(i + 1) + ": column "),
            "a line that cannot be punched not refused by its number");
      check(deck.empty(), "a refused text wrote a deck");
      return 0;
    }
  }
  check(!trouble.has_value(), "a text of cards refused");
  check(deck.size() == lines.size() * 160, "not one card a line");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    const reference::Card card =
        reference::read_card(code, std::string_view(deck).substr(i * 160, 160));
    check(card.no_character == 0 && card.line == line, "a card does not list back to its line");
  }
  return 0;
}

}  // namespace

int hollerith_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::uint8_t flags = params.byte();
  const std::uint8_t start = params.byte();
  if ((flags & 128) != 0) return punch_then_list(flags, params.rest());
  const std::string& code = reference::kCardCodes[(flags & 3) == 3 ? 0 : flags & 3];
  listing::Options options;
  options.HOLLERITH = card_code::find(code);
  check(options.HOLLERITH != nullptr, "a card code not found");
  options.DUMP = (flags & 4) != 0;
  options.REC1 = start == 0 ? 1 : start;
  const std::string columns = (flags & 16) != 0 ? deck_of_columns(params.rest(), code) : "";
  const std::string_view deck = (flags & 16) != 0 ? std::string_view(columns) : params.rest();
  const DeckFile file(deck, (flags & 8) != 0);
  options.FILE = file.name();

  std::string text;
  iolayer::Writer out(&text);
  const listing::Result result = listing::run(options, out);

  const Expected e = expected_listing(deck, code, options.REC1, options.DUMP);
  check(text == e.out, "the listing differs from the reference's");
  check(result.no_character == e.no_character, "columns that are no character miscounted");
  check(result.first_no_character_record == e.first_record &&
            result.first_no_character_column == e.first_column,
        "the first column that is no character misplaced");

  using Outcome = listing::Result::Outcome;
  const std::int64_t records = static_cast<std::int64_t>(deck.size() / 160);
  const bool tail = deck.size() % 160 != 0;
  if (options.REC1 > records) {
    check(result.outcome == Outcome::kReadFailed && result.record == options.REC1 &&
              result.code ==
                  (tail && options.REC1 == records + 1 ? iolayer::kShortTail : iolayer::kPastEnd),
          "a missing start record not reported");
  } else if (tail) {
    check(result.outcome == Outcome::kReadFailed && result.record == records + 1 &&
              result.code == iolayer::kShortTail,
          "a short piece at the end not reported");
  } else {
    check(result.outcome == Outcome::kEndMark, "a listing of whole records failed");
  }
  check(result.images == std::max<std::int64_t>(0, records - options.REC1 + 1),
        "records listed miscounted");

  for (std::int64_t n = 0; n < records; ++n) {
    const std::string_view record = deck.substr(static_cast<std::size_t>(n) * 160, 160);
    const reference::Card card = reference::read_card(code, record);
    for (const card_code::CardCode::Path path : card_code::CardCode::kPaths) {
      if (!card_code::CardCode::has(path)) continue;
      std::string line(card_code::kMaxCardBytes + 1, '\0');
      std::int64_t no_character = 0;
      const char* end = options.HOLLERITH->put_card(
          path, line.data(), reinterpret_cast<const unsigned char*>(record.data()), &no_character);
      line.resize(static_cast<std::size_t>(end - line.data()));
      check(line == card.line, "a way of put_card lists a card other than the reference");
      check(no_character == card.no_character, "a way of put_card miscounts");
    }
  }
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::hollerith_harness)

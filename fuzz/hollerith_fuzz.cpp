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
// are. Every record is also listed by put_card_portable, the way machines
// without vector instructions list it, against the reference.
//
// Still to come with deckpunch --hollerith: the other half, random text in a
// code punched and then listed back; inputs with bit 7 of the flag byte set
// are kept for it and change nothing here until then.
#include <string>
#include <vector>

#include "cardcode.hpp"
#include "fuzz_support.hpp"
#include "listing.hpp"
#include "recordformat.hpp"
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

}  // namespace

int hollerith_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const std::uint8_t flags = params.byte();
  const std::uint8_t start = params.byte();
  const std::string& code = reference::kCardCodes[(flags & 3) == 3 ? 0 : flags & 3];
  deckprint::Options options;
  options.HOLLERITH = cardcode::find(code);
  check(options.HOLLERITH != nullptr, "a card code not found");
  options.DUMP = (flags & 4) != 0;
  options.REC1 = start == 0 ? 1 : start;
  const std::string columns = (flags & 16) != 0 ? deck_of_columns(params.rest(), code) : "";
  const std::string_view deck = (flags & 16) != 0 ? std::string_view(columns) : params.rest();
  const DeckFile file(deck, (flags & 8) != 0);
  options.FILE = file.name();

  iolayer::Writer& out = iolayer::out();
  std::string text;
  out.capture(&text);
  const deckprint::Result result = deckprint::run(options, out);
  out.capture(nullptr);

  const Expected e = expected_listing(deck, code, options.REC1, options.DUMP);
  check(text == e.out, "the listing differs from the reference's");
  check(result.no_character == e.no_character, "columns that are no character miscounted");
  check(result.first_no_character_record == e.first_record &&
            result.first_no_character_column == e.first_column,
        "the first column that is no character misplaced");

  using Outcome = deckprint::Result::Outcome;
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
    std::string line(cardcode::kMaxCardBytes + 1, '\0');
    std::int64_t no_character = 0;
    const char* end = options.HOLLERITH->put_card_portable(
        line.data(), reinterpret_cast<const unsigned char*>(record.data()), &no_character);
    line.resize(static_cast<std::size_t>(end - line.data()));
    check(line == card.line, "put_card_portable lists a card other than the reference");
    check(no_character == card.no_character, "put_card_portable miscounts");
  }
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::hollerith_harness)

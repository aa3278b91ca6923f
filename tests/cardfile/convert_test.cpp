// Converting card files in-process: every layout to every other on a small
// deck, round trips, the first card that cannot be converted (its card and
// column, nothing of it written), a read failure, a writer that fails, the
// check with no writer, and the cards counted.
#include "cardfile/convert.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/layout_source.hpp"
#include "format/deck_format.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "reference_cards.hpp"
#include "temp_files.hpp"

namespace {

namespace df = deck_format;
using card_layout::Fault;
using card_layout::Layout;
using convert::Outcome;
using Kind = Outcome::Kind;

constexpr std::int64_t kBatch = layout_source::LayoutSource::kBatch;

const card_code::CardCode& code029() {
  return card_code::default_code();
}

std::string name_of(Layout layout) {
  return std::string(card_layout::name(layout));
}

// A deck of Hollerith cards in 029, one a line, with the low bits of every
// word 0 (as a bin file holds them).
std::string deck_of(const std::vector<std::string>& lines) {
  std::string deck = reference::hollerith_deck("029", lines);
  for (std::size_t at = 0; at < deck.size(); at += 2) deck[at] = static_cast<char>(deck[at] & 0xF0);
  return deck;
}

// The same cards in ebcdic, from the EBCDIC code chart.
std::string ebcdic_of(const std::vector<std::string>& lines) {
  const auto byte = [](char c) -> char {
    if (c >= 'A' && c <= 'I') return static_cast<char>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<char>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<char>(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9') return static_cast<char>(0xF0 + (c - '0'));
    const std::string_view chars = " .(+$*),-/";
    const unsigned char bytes[] = {0x40, 0x4B, 0x4D, 0x4E, 0x5B, 0x5C, 0x5D, 0x6B, 0x60, 0x61};
    return static_cast<char>(bytes[chars.find(c)]);
  };
  std::string out;
  for (const std::string& line : lines) {
    std::string card(df::kColumns, '\x40');
    for (std::size_t k = 0; k < line.size(); ++k) card[k] = byte(line[k]);
    out += card;
  }
  return out;
}

// The same cards in text: a line each, trailing blanks dropped.
std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line.substr(0, line.find_last_not_of(' ') + 1);
    out += '\n';
  }
  return out;
}

// The cards of a bin deck in cbn: a column's rows 12..3 in the first byte,
// 4..9 in the second, bit 6 making each byte's parity odd, bit 7 on the
// card's first byte.
std::string cbn_of(const std::string& deck) {
  std::string out;
  for (std::size_t at = 0; at < deck.size(); at += df::kRecordBytes) {
    for (int k = 1; k <= df::kColumns; ++k) {
      const auto value = static_cast<unsigned>(
          df::column(reinterpret_cast<const unsigned char*>(deck.data()) + at, k));
      const unsigned sixes[] = {value >> 6U, value & 077U};
      for (int half = 0; half < 2; ++half) {
        const unsigned six = sixes[half];
        unsigned b = std::popcount(six) % 2 == 0 ? six | 0x40U : six;
        if (k == 1 && half == 0) b |= 0x80U;
        out += static_cast<char>(b);
      }
    }
  }
  return out;
}

// The cards of a bin deck in octal: a line each, four digits a column, one
// blank between them.
std::string octal_of(const std::string& deck) {
  std::string out;
  for (std::size_t at = 0; at < deck.size(); at += df::kRecordBytes) {
    for (int k = 1; k <= df::kColumns; ++k) {
      char field[8];
      std::snprintf(field, sizeof field, "%04o",
                    df::column(reinterpret_cast<const unsigned char*>(deck.data()) + at, k));
      out += field;
      out += k < df::kColumns ? ' ' : '\n';
    }
  }
  return out;
}

// The whole file as records in memory: its whole records, and the bytes
// after them as the tail of a deck that ends there.
iolayer::Supplied whole(const std::string& file) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const auto records = static_cast<std::int64_t>(file.size() / df::kRecordBytes);
  return {bytes,
          1,
          records,
          true,
          static_cast<int>(file.size() % df::kRecordBytes),
          bytes + records * df::kRecordBytes};
}

struct Converted {
  Outcome outcome;
  std::string out;
};

// `file` read as `from`, converted to `to` into a string, or only checked.
Converted converted(const std::string& file, Layout from, Layout to, bool write = true,
                    const iolayer::Supplied& supplied = {}) {
  iolayer::RecordPieces pieces;
  pieces.supply(supplied.bytes != nullptr ? supplied : whole(file));
  layout_source::LayoutSource in(pieces, from, code029());
  Converted c;
  iolayer::Writer writer(&c.out);
  c.outcome = convert::run(in, "cards", to, code029(), write ? &writer : nullptr);
  return c;
}

const std::vector<std::string> kLines = {"HELLO, WORLD", "",        "0123456789 +-*/$.()",
                                         "THE END   ",   "(A+B)*C", "X"};

// A sound bin deck of n cards, the lines over and over.
std::string sound(std::int64_t n) {
  std::vector<std::string> lines;
  for (std::int64_t i = 0; i < n; ++i) lines.push_back(kLines[static_cast<std::size_t>(i) % 6]);
  return deck_of(lines);
}

TEST(Convert, EveryLayoutToEveryLayout) {
  const std::string files[] = {deck_of(kLines), cbn_of(deck_of(kLines)), ebcdic_of(kLines),
                               text_of(kLines), octal_of(deck_of(kLines))};
  static_assert(std::size(files) == card_layout::kLayouts.size());
  for (const Layout from : card_layout::kLayouts) {
    for (const Layout to : card_layout::kLayouts) {
      SCOPED_TRACE(name_of(from) + " to " + name_of(to));
      const Converted c = converted(files[static_cast<int>(from)], from, to);
      EXPECT_EQ(c.outcome.kind, Kind::kDone);
      EXPECT_EQ(c.outcome.cards, 6);
      EXPECT_EQ(c.out, files[static_cast<int>(to)]);
    }
  }
}

// Enough cards to fill the writer's buffer many times over, in batches,
// each layout's cards straddling its ends: every layout to every other
// gives the bytes each card gives alone; noise in a bin file's low bits is
// not written.
TEST(Convert, EveryLayoutToEveryLayoutAcrossBatchesAndBuffers) {
  std::vector<std::string> lines;
  for (std::int64_t i = 0; i < 4 * kBatch + 7; ++i) {
    lines.push_back(kLines[static_cast<std::size_t>(i * 5 % 6)]);
  }
  const std::string deck = deck_of(lines);
  const std::string files[] = {deck, cbn_of(deck), ebcdic_of(lines), text_of(lines),
                               octal_of(deck)};
  static_assert(std::size(files) == card_layout::kLayouts.size());
  std::string noisy = deck;
  for (std::size_t at = 0; at < noisy.size(); at += 2) {
    noisy[at] = static_cast<char>(static_cast<unsigned char>(noisy[at]) | (at / 2 % 16));
  }
  ASSERT_GT(files[static_cast<int>(Layout::kText)].size(), iolayer::Writer::kCapacity);
  for (const Layout from : card_layout::kLayouts) {
    for (const Layout to : card_layout::kLayouts) {
      SCOPED_TRACE(name_of(from) + " to " + name_of(to));
      const Converted c = converted(files[static_cast<int>(from)], from, to);
      EXPECT_EQ(c.outcome.kind, Kind::kDone);
      EXPECT_EQ(c.outcome.cards, static_cast<std::int64_t>(lines.size()));
      EXPECT_TRUE(c.out == files[static_cast<int>(to)]);
      if (from == Layout::kBin) {
        EXPECT_TRUE(converted(noisy, from, to).out == files[static_cast<int>(to)]);
      }
    }
  }
}

// Cards of any column value through bin, cbn and text (~raw lines), and
// every byte through ebcdic, come back as they were; and a layout's bytes
// are the same whichever layout they came from.
TEST(Convert, RoundTripsComeBack) {
  std::vector<std::int32_t> values(card_code::kValues);
  for (std::int32_t v = 0; v < card_code::kValues; ++v) values[static_cast<std::size_t>(v)] = v;
  std::string every((values.size() + df::kColumns - 1) / df::kColumns * df::kRecordBytes, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    df::put_column(reinterpret_cast<unsigned char*>(every.data()) + i / df::kColumns * 160,
                   static_cast<int>(i % df::kColumns) + 1, values[i]);
  }
  std::string bytes(4 * df::kColumns, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i < 256 ? i : i * 7);

  struct Case {
    const char* what;
    std::vector<Layout> layouts;
    Layout given;
    std::string file;
    std::int64_t cards;
  };
  const std::vector<Case> cases = {
      {"every column value",
       {Layout::kBin, Layout::kCbn, Layout::kText, Layout::kOctal},
       Layout::kBin,
       every,
       52},
      {"every byte in ebcdic",
       std::vector<Layout>(card_layout::kLayouts.begin(), card_layout::kLayouts.end()),
       Layout::kEbcdic, bytes, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> files;  // by c.layouts
    for (const Layout layout : c.layouts) {
      const Converted first = converted(c.file, c.given, layout);
      ASSERT_EQ(first.outcome.kind, Kind::kDone) << name_of(layout);
      files.push_back(first.out);
    }
    for (std::size_t a = 0; a < c.layouts.size(); ++a) {
      for (std::size_t b = 0; b < c.layouts.size(); ++b) {
        SCOPED_TRACE(name_of(c.layouts[a]) + " to " + name_of(c.layouts[b]) + " and back");
        const Converted there = converted(files[a], c.layouts[a], c.layouts[b]);
        EXPECT_EQ(there.out, files[b]);
        const Converted back = converted(there.out, c.layouts[b], c.layouts[a]);
        EXPECT_EQ(back.outcome.kind, Kind::kDone);
        EXPECT_EQ(back.outcome.cards, c.cards);
        EXPECT_EQ(back.out, files[a]);
      }
    }
  }
  // The raw lines are there: not every value is a character.
  EXPECT_NE(converted(every, Layout::kBin, Layout::kText).out.find("\n~raw 7760 7761 "),
            std::string::npos);
  EXPECT_EQ(converted(every, Layout::kBin, Layout::kBin).out, every);
  EXPECT_EQ(converted(bytes, Layout::kEbcdic, Layout::kEbcdic).out, bytes);
}

// Whether `out` is the first whole cards of `before` (the cards before the
// one that failed, converted), and nothing more.
testing::AssertionResult whole_cards_of(const std::string& out, const std::string& before,
                                        Layout to) {
  if (out.size() > before.size() || before.compare(0, out.size(), out) != 0) {
    return testing::AssertionFailure() << out.size() << " bytes written, not the first of the "
                                       << before.size() << " bytes of the cards before";
  }
  const bool whole = to == Layout::kText
                         ? out.empty() || out.back() == '\n'
                         : out.size() % static_cast<std::size_t>(card_layout::card_bytes(to)) == 0;
  if (!whole) return testing::AssertionFailure() << out.size() << " bytes: a card cut";
  return testing::AssertionSuccess();
}

// The first card that cannot be converted stops the run at its card and
// column; what was written are whole cards before it, with no writer as
// with one.
TEST(Convert, TheFirstCardThatCannotBeConvertedEndsTheRun) {
  struct Case {
    const char* what;
    std::string deck;  // the sound cards, bin: what the file holds before the fault
    std::string file;
    Layout from;
    Layout to;
    Fault::Kind kind;
    std::int64_t card;
    int column;
  };
  std::vector<Case> cases;
  {
    std::string cbn = cbn_of(sound(6));
    cbn[2 * 160 + 2 * 6 + 1] ^= 0x01;  // card 3 column 7, rows 4..9
    cases.push_back(
        {"a parity error", sound(6), cbn, Layout::kCbn, Layout::kBin, Fault::Kind::kParity, 3, 7});
  }
  {
    std::string cbn = cbn_of(sound(6));
    cbn[160 + 2 * 39] = static_cast<char>(cbn[160 + 2 * 39] | 0x80);  // card 2 column 40
    cases.push_back({"a card mark out of place", sound(6), cbn, Layout::kCbn, Layout::kText,
                     Fault::Kind::kCardMark, 2, 40});
  }
  cases.push_back({"a cbn card cut short", sound(6), cbn_of(sound(6)).substr(0, 5 * 160 + 50),
                   Layout::kCbn, Layout::kEbcdic, Fault::Kind::kCutShort, 6, 26});
  cases.push_back({"a bin card cut short", sound(6), sound(6).substr(0, 5 * 160 + 45), Layout::kBin,
                   Layout::kCbn, Fault::Kind::kCutShort, 6, 23});
  {
    const std::string ebcdic = ebcdic_of(kLines);
    cases.push_back({"an ebcdic card cut short", sound(6), ebcdic.substr(0, ebcdic.size() - 5),
                     Layout::kEbcdic, Layout::kBin, Fault::Kind::kCutShort, 6, 76});
  }
  const std::string lines = text_of({kLines[0], kLines[1], kLines[2]});
  cases.push_back({"a character 029 lacks", sound(3), lines + "AB{\nX\n", Layout::kText,
                   Layout::kBin, Fault::Kind::kNoCharacter, 4, 3});
  cases.push_back({"a line too long", sound(3), lines + std::string(81, 'X') + "\n", Layout::kText,
                   Layout::kCbn, Fault::Kind::kTooLong, 4, 81});
  cases.push_back({"a ~raw value past 12 bits", sound(1), text_of({kLines[0]}) + "~raw 10000\n",
                   Layout::kText, Layout::kBin, Fault::Kind::kBadRaw, 2, 1});
  {
    std::string deck = sound(6);
    df::put_column(reinterpret_cast<unsigned char*>(deck.data()) + 2 * 160, 7, 0300);  // 1-2
    cases.push_back({"a column with no EBCDIC code", sound(6), deck, Layout::kBin, Layout::kEbcdic,
                     Fault::Kind::kNoEbcdic, 3, 7});
    std::string far = sound(300);
    df::put_column(reinterpret_cast<unsigned char*>(far.data()) + 249 * 160, 80, 07777);
    cases.push_back({"no EBCDIC code far into the cards in hand", sound(300), far, Layout::kBin,
                     Layout::kEbcdic, Fault::Kind::kNoEbcdic, 250, 80});
  }
  {
    // The first card that cannot be converted is told, not the damage after
    // it among the same records in hand.
    std::string deck = sound(6);
    df::put_column(reinterpret_cast<unsigned char*>(deck.data()) + 160, 9, 0300);
    std::string cbn = cbn_of(deck);
    cbn[4 * 160 + 2 * 2] ^= 0x01;  // card 5 column 3
    cases.push_back({"no EBCDIC code before a parity error", sound(6), cbn, Layout::kCbn,
                     Layout::kEbcdic, Fault::Kind::kNoEbcdic, 2, 9});
  }
  {
    std::string cbn = cbn_of(sound(kBatch + 10));
    cbn[(kBatch + 4) * 160 + 1] ^= 0x01;  // card kBatch + 5 column 1
    cases.push_back({"a parity error after the first records in hand", sound(kBatch + 10), cbn,
                     Layout::kCbn, Layout::kCbn, Fault::Kind::kParity, kBatch + 5, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before =
        converted(c.deck.substr(0, static_cast<std::size_t>(c.card - 1) * 160), Layout::kBin, c.to)
            .out;
    for (const bool write : {true, false}) {
      SCOPED_TRACE(write ? "written" : "checked");
      const Converted r = converted(c.file, c.from, c.to, write);
      EXPECT_EQ(r.outcome.kind, Kind::kFault);
      EXPECT_EQ(r.outcome.fault.kind, c.kind);
      EXPECT_EQ(r.outcome.fault.card, c.card);
      EXPECT_EQ(r.outcome.fault.column, c.column);
      EXPECT_TRUE(whole_cards_of(r.out, before, c.to));
      if (!write) {
        EXPECT_EQ(r.out, "");
      }
    }
  }
}

// A record of the file that cannot be read ends the run with its number
// and code, the cards before it written; a file that cannot be opened, with
// nothing.
TEST(Convert, AReadFailureEndsTheRunAtItsCard) {
  struct Case {
    const char* what;
    std::string file;
    Layout from;
    std::int64_t records;  // the byte source's records to be had, then a failure
    std::int64_t card;     // the card that cannot be read
    std::string before;    // the cards before it, bin
  };
  std::string text;
  for (int i = 0; i < 30; ++i) text += "HELLO, WORLD\n";  // 13 bytes a card
  const std::vector<Case> cases = {
      {"bin", sound(6), Layout::kBin, 3, 4, sound(3)},
      {"cbn", cbn_of(sound(6)), Layout::kCbn, 3, 4, sound(3)},
      // 320 bytes: 24 whole lines and 8 bytes of the 25th.
      {"text", text, Layout::kText, 2, 25, deck_of(std::vector<std::string>(24, "HELLO, WORLD"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    iolayer::Supplied supplied = whole(c.file);
    supplied.count = c.records;
    supplied.at_end = false;  // past them: kNotSupplied
    const Converted r = converted(c.file, c.from, Layout::kCbn, true, supplied);
    EXPECT_EQ(r.outcome.kind, Kind::kReadFailed);
    EXPECT_EQ(r.outcome.fault.card, c.card);
    EXPECT_EQ(r.outcome.code, iolayer::kNotSupplied);
    EXPECT_EQ(r.outcome.cards, c.card - 1);
    EXPECT_EQ(r.out, cbn_of(c.before));
  }
  TempDir dir;
  iolayer::RecordFile file;
  layout_source::LayoutSource in(file, Layout::kCbn, code029());
  std::string out;
  iolayer::Writer writer(&out);
  const Outcome o = convert::run(in, dir.path() + "/missing", Layout::kBin, code029(), &writer);
  EXPECT_EQ(o.kind, Kind::kOpenFailed);
  EXPECT_EQ(o.code, ENOENT);
  EXPECT_EQ(o.cards, 0);
  EXPECT_EQ(out, "");
}

// A stream whose every write fails.
class FailingSink final : public iolayer::Sink {
 public:
  int put(const char* /*p*/, std::size_t /*n*/) override {
    ++calls;
    return ENOSPC;
  }
  int calls = 0;
};

// A writer that fails ends the run with its errno: at the end, or after the
// records in hand when it failed on the way; it is written to no more.
TEST(Convert, AWriterThatFailsEndsTheRunWithItsError) {
  struct Case {
    const char* what;
    std::int64_t cards;
    std::int64_t converted;
  };
  const Case cases[] = {
      {"failed at the end", 6, 6},
      {"failed on the way", 2 * kBatch + 3, kBatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string deck = sound(c.cards);
    iolayer::RecordPieces pieces;
    pieces.supply(whole(deck));
    layout_source::LayoutSource in(pieces, Layout::kBin, code029());
    FailingSink sink;
    iolayer::Writer writer(sink);
    const Outcome o = convert::run(in, "cards", Layout::kCbn, code029(), &writer);
    EXPECT_EQ(o.kind, Kind::kWriteFailed);
    EXPECT_EQ(o.code, ENOSPC);
    EXPECT_EQ(o.cards, c.converted);
    EXPECT_EQ(sink.calls, 1);
  }
}

// Every card is counted, with a writer and without; a check writes
// nothing, and refuses only what the layout written cannot hold.
TEST(Convert, CardsAreCountedAndCheckedWithoutAWriter) {
  std::string cbn_ended = cbn_of(sound(4));
  cbn_ended += "\217";
  cbn_ended += std::string(100, '\x12');  // not read
  struct Case {
    const char* what;
    std::string file;
    Layout from;
    std::int64_t cards;
  };
  const std::vector<Case> cases = {
      {"no bytes", "", Layout::kBin, 0},
      {"no bytes of text", "", Layout::kText, 0},
      {"a small deck", sound(6), Layout::kBin, 6},
      {"records in hand three times over", sound(2 * kBatch + 3), Layout::kBin, 2 * kBatch + 3},
      {"text whose last line has no line end", "A\nB\nC", Layout::kText, 3},
      {"cbn up to its end-of-file mark", cbn_ended, Layout::kCbn, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Layout to : card_layout::kLayouts) {
      SCOPED_TRACE(name_of(to));
      const Converted written = converted(c.file, c.from, to);
      EXPECT_EQ(written.outcome.kind, Kind::kDone);
      EXPECT_EQ(written.outcome.cards, c.cards);
      const Converted checked = converted(c.file, c.from, to, false);
      EXPECT_EQ(checked.outcome.kind, Kind::kDone);
      EXPECT_EQ(checked.outcome.cards, c.cards);
      EXPECT_EQ(checked.out, "");
    }
  }
  EXPECT_EQ(converted(cbn_ended, Layout::kCbn, Layout::kCbn).out, cbn_of(sound(4)));
  // A card with no EBCDIC code is refused by a check for ebcdic alone.
  std::string deck = sound(6);
  df::put_column(reinterpret_cast<unsigned char*>(deck.data()) + 4 * 160, 2, 07777);
  for (const Layout to : card_layout::kLayouts) {
    SCOPED_TRACE(name_of(to));
    const Converted checked = converted(deck, Layout::kBin, to, false);
    if (to == Layout::kEbcdic) {
      EXPECT_EQ(checked.outcome.kind, Kind::kFault);
      EXPECT_EQ(checked.outcome.fault.card, 5);
      EXPECT_EQ(checked.outcome.fault.column, 2);
    } else {
      EXPECT_EQ(checked.outcome.kind, Kind::kDone);
      EXPECT_EQ(checked.outcome.cards, 6);
    }
  }
}

}  // namespace

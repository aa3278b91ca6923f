// Writes the seed corpora of the fuzz targets: small real decks from the deck
// builder, sound and damaged, each behind the parameter bytes its target
// reads first (see the harness files for the layouts).
//
// usage: make_seeds corpus-dir   (makes corpus-dir/<target>/<seed>)
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "deckbuilder.hpp"
#include "encode/hollerith_coder.hpp"
#include "format/deck_format.hpp"

namespace {

namespace db = deckbuilder;
namespace fs = std::filesystem;

std::string int32(std::int32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
  return s;
}

std::string byte(int v) {
  return std::string(1, static_cast<char>(v));
}

std::string image_deck(const std::vector<std::string>& lines, bool end_mark = true,
                       db::Blanks blanks = db::Blanks::kLongRunsAsFill) {
  std::vector<unsigned char> codes;
  for (const std::string& line : lines) db::encode_image(line, codes, nullptr, blanks);
  if (end_mark) codes.push_back(0);
  return db::deck_from_codes(codes);
}

const std::vector<std::string> kProgram = {
    "      PROGRAM DECK",
    "C     LISTS THE CARDS OF A DECK",
    "      DO 10 I = 1, 80",
    "   10 CONTINUE",
    "",
    "      STOP 'DONE'",
    "      END",
};

std::vector<std::string> packed(const std::vector<std::string>& lines,
                                db::Blanks blanks = db::Blanks::kLongRunsAsFill) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string p;
    db::pack_line(line, &p, nullptr, blanks);
    out.push_back(p.empty() ? "@@" : p);
  }
  return out;
}

// Decks every deck-reading target starts from.
std::vector<std::pair<std::string, std::string>> decks() {
  std::vector<std::pair<std::string, std::string>> d;
  const std::string listing = image_deck(kProgram);
  d.emplace_back("listing", listing);
  d.emplace_back("packed", image_deck(packed(kProgram)));
  std::string damaged = image_deck(kProgram);
  damaged += image_deck({"SECOND PART", "OF THE LISTING"});
  db::clear_marker(damaged, 2);
  d.emplace_back("marker", damaged);
  std::string checksum = listing + listing;
  db::break_checksum(checksum, 2);
  db::set_sequence(checksum, 1, 7);
  d.emplace_back("checksum-sequence", checksum);
  d.emplace_back("short-tail", listing + "TAIL");
  d.emplace_back("no-end-mark", image_deck({"NO END MARK"}, false));
  // 2 groups of 50 fill positions: an image of 100 positions, cut to 80.
  d.emplace_back("long-image", db::deck_from_codes({2, 50, 1, 33, 50, 1, 34, 1, 0, 1, 35, 0}));
  std::string noisy;
  db::CodeStreamDeck stream(1, {true, true, 12345});
  std::vector<unsigned char> codes;
  for (const std::string& line : kProgram) db::encode_image(line, codes);
  codes.push_back(0);
  stream.put(codes.data(), codes.size(), noisy);
  stream.finish(noisy);
  d.emplace_back("noise", noisy);
  return d;
}

// 80-column cards with a sequence field in columns 73..80, as a card deck
// of a program holds them: many images cross record ends.
std::vector<std::string> sequenced_cards(int n) {
  std::vector<std::string> cards;
  for (int i = 1; i <= n; ++i) {
    std::string text = i % 5 == 0 ? "C     STEP " + std::to_string(i)
                                  : "      X" + std::to_string(i) + " = X" + std::to_string(i - 1) +
                                        " + " + std::to_string(i * 7 % 13) + "   ";
    text.resize(72, ' ');
    std::string seq = std::to_string(i * 10);
    text += "DECK";
    text.append(4 - seq.size(), '0');
    cards.push_back(text + seq);
  }
  return cards;
}

// The differential target's seeds: decks of every shape behind the start
// record, start position and flags (both values as given: bits 3 and 4).
void differential_seeds(const fs::path& dir,
                        const std::vector<std::pair<std::string, std::string>>& all);

// The punch target's seeds: texts behind flags (bit 0 --upper, 1
// --expand-tabs, 2 --packed, 3 --fill-every-gap, 4 --no-end-mark, 5 FIFO, 6
// --noise, 7 damage), noise seed, repeat, first sequence number, tail,
// damaged record, damage kind (bit 7: the plain kernel) and sequence number.
void punch_seeds(const fs::path& dir);

// The hollerith target's seeds: Hollerith decks in each code, a
// column-binary deck and damage, behind flags (bits 0-1 the code, 2 -d, 3
// FIFO) and the start record.
void hollerith_seeds(const fs::path& dir,
                     const std::vector<std::pair<std::string, std::string>>& all);

// A deck of Hollerith cards, one a line (below).
std::string card_deck(const card_code::CardCode& code, const std::vector<std::string>& lines);

// The layout target's seeds: damaged card files of each fixed layout, and
// large ones (bits 5 and 6) whose damage comes in a later part, behind the
// flags, the piece size and, for a large one, the card count.
void layout_seeds(const fs::path& dir);

void write(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    (void)std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir / name).c_str());
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: make_seeds corpus-dir\n");
    return 2;
  }
  const fs::path root = argv[1];

  // unpack: output length, flags (bit 0: fill given), fill, packed line.
  const std::vector<std::string> lines = packed(kProgram);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    write(root / "unpack", "line" + std::to_string(i),
          byte(80) + byte(static_cast<int>(i & 1)) + "*" + lines[i]);
  }
  write(root / "unpack", "bad-count", byte(80) + byte(0) + " " + "a!ABC" + std::string(1, '\x7f'));
  write(root / "unpack", "short-output", byte(7) + byte(1) + "." + lines[0]);

  const std::vector<std::pair<std::string, std::string>> all = decks();

  // record: expected sequence number, record number, 160 bytes.
  for (const auto& [name, deck] : all) {
    if (deck.size() < 160) continue;
    write(root / "record", name, byte(0) + int32(1) + deck.substr(0, 160));
    if (deck.size() >= 320)
      write(root / "record", name + "-2", byte(1) + int32(2) + deck.substr(160, 160));
  }

  // image: REC1, COL1, flags, fill, deck.
  for (const auto& [name, deck] : all) {
    write(root / "image", name, int32(1) + int32(1) + byte(0) + " " + deck);
  }
  write(root / "image", "start-r2-c6", int32(2) + int32(6) + byte(1 | 2 | 4) + "*" + all[2].second);
  write(root / "image", "fifo-dump", int32(1) + int32(1) + byte(8 | 16 | 32) + "." + all[0].second);
  write(root / "image", "col-only", int32(0) + int32(11) + byte(2) + " " + all[0].second);
  write(root / "image", "keep-marker", int32(1) + int32(1) + byte(64) + " " + all[2].second);
  write(root / "image", "keep-start-r2-status",
        int32(2) + int32(1) + byte(1 | 4 | 64) + " " + all[2].second);

  // scan: arguments, each ended by NUL.
  const std::vector<std::vector<std::string>> command_lines = {
      {"-a", "-f", "-q", "deck"},
      {"-c", "6", "-r", "2", "-d", "-u", "-", "deck"},
      {"-c6", "-r2", "deck"},
      {"-c 6", "11", "deck"},
      {"-r", "2147483647", "deck"},
      {"-c", ",", "-r", "/", "deck   "},
      {"-c", " -4", "deck"},
      {"--help"},
      {"   ", "-f", ""},
      {"-u", "-d", "--version", "deck"},
      {"-c", "--help", "-", "--help"},
      {"--help ", "--version"},
      {"-k", "-k ", "-kx", "deck"},
  };
  for (std::size_t i = 0; i < command_lines.size(); ++i) {
    std::string joined;
    for (const std::string& arg : command_lines[i]) joined += arg + '\0';
    write(root / "scan", "args" + std::to_string(i), joined);
  }

  // audit_run: flags (bit 0: -a, 1: -f, 2: -q, 3: FIFO), deck.
  for (const auto& [name, deck] : all) {
    write(root / "audit_run", name, byte(0) + deck);
  }
  write(root / "audit_run", "all-chars", byte(1 | 2) + all[2].second);
  write(root / "audit_run", "quiet-all-fifo", byte(2 | 4 | 8) + all[3].second);

  // audit_batch: flags (bits 0-1: code, 2: -f, 3: -a, 4: mostly sound, 5: -q,
  // 6: FIFO), block seed, deck.
  for (const auto& [name, deck] : all) {
    write(root / "audit_batch", name, byte(0) + byte(1) + deck);
  }
  // Long runs of sound records with damage now and then (byte 2 of a record
  // 0xF0 and above), and cards of characters mostly.
  std::string runs;
  for (int j = 0; j < 23; ++j) {
    std::string record(160, static_cast<char>(j * 29));
    if (j % 6 == 5) record[2] = static_cast<char>(0xF0 + j % 8);
    runs += record;
  }
  write(root / "audit_batch", "sound-runs", byte(16) + byte(3) + runs);
  write(root / "audit_batch", "sound-runs-all-fifo", byte(4 | 16 | 64) + byte(9) + runs);
  std::string columns;
  for (int i = 0; i < 17 * 80; ++i)
    columns += static_cast<char>(i % 97 == 0 ? 0xF3 : 0x30 + i % 0xC0);
  write(root / "audit_batch", "cards-029", byte(1 | 16) + byte(5) + columns);
  write(root / "audit_batch", "cards-026c-chars", byte(3 | 8 | 16) + byte(2) + columns);
  write(root / "audit_batch", "quiet-all", byte(4 | 32) + byte(7) + all[2].second);

  // print_run: REC1, COL1, flags (bit 0: -d, 1: -u, 2: FIFO), deck.
  for (const auto& [name, deck] : all) {
    write(root / "print_run", name, int32(1) + int32(1) + byte(name == "packed" ? 2 : 0) + deck);
  }
  write(root / "print_run", "dump-fifo", int32(1) + int32(1) + byte(1 | 4) + all[0].second);
  write(root / "print_run", "start-r2", int32(2) + int32(1) + byte(0) + all[3].second);
  write(root / "print_run", "keep-marker", int32(1) + int32(1) + byte(8) + all[2].second);
  write(root / "print_run", "keep-checksum-sequence-fifo",
        int32(1) + int32(1) + byte(4 | 8) + all[3].second);

  // parallel: REC1, COL1, flags (bit 0: -d, 1: -u, 2: -k, 3: --hollerith,
  // 4-5: its code), threads, chunk records, deck.
  for (const auto& [name, deck] : all) {
    write(root / "parallel", name,
          int32(0) + int32(0) + byte(name == "packed" ? 2 : 0) + byte(2) + byte(1) + deck);
  }
  write(root / "parallel", "keep-marker",
        int32(0) + int32(0) + byte(4) + byte(6) + byte(0) + all[2].second);
  write(root / "parallel", "start-r3-c40",
        int32(2) + int32(39) + byte(0) + byte(3) + byte(2) + all[3].second);
  write(root / "parallel", "dump",
        int32(0) + int32(0) + byte(1) + byte(0) + byte(0) + all[0].second);
  // As cards: column-binary records, whose columns are mostly no
  // characters, and a deck of FORTRAN cards cut inside its last record.
  write(root / "parallel", "hollerith-column-binary",
        int32(0) + int32(0) + byte(8) + byte(3) + byte(1) + all[0].second);
  write(root / "parallel", "hollerith-026f-r2",
        int32(1) + int32(0) + byte(8 | 16) + byte(4) + byte(2) + all[3].second);
  std::vector<std::string> cards;
  cards.reserve(40);
  for (int k = 0; k < 40; ++k) {
    cards.push_back("      X(" + std::to_string(k) + ") = Y*2.0 + Z");
  }
  const std::string punched = card_deck(card_code::default_code(), cards);
  write(root / "parallel", "hollerith-tail",
        int32(2) + int32(0) + byte(8) + byte(5) + byte(3) + punched + "TAIL");

  differential_seeds(root / "differential", all);
  punch_seeds(root / "punch");
  hollerith_seeds(root / "hollerith", all);
  layout_seeds(root / "layout");

  // align: context, window, where the first deck ends (of 256), then one
  // byte a card (low 3 bits the card, high bits the noise of its low bits).
  const std::string run("\x00\x01\x02\x03\x04\x05\x06\x07\x00\x01\x02\x03", 12);
  write(root / "align", "same-but-noise",
        byte(3) + byte(255) + byte(128) + run.substr(0, 6) + "\x08\x11\x1a\x23\x2c\x35");
  write(root / "align", "one-lost",
        byte(3) + byte(255) + byte(134) + run + run.substr(0, 4) + run.substr(5));
  write(root / "align", "shifted-small-window",
        byte(1) + byte(4) + byte(128) + run + run + "\x05" + run + run);
  write(root / "align", "one-empty", byte(0) + byte(255) + byte(0) + run);
  return 0;
}

namespace {

void differential_seeds(const fs::path& dir,
                        const std::vector<std::pair<std::string, std::string>>& all) {
  constexpr int kDump = 1;
  constexpr int kUnpack = 2;
  constexpr int kFifo = 4;
  constexpr int kAsGiven = 8 | 16;
  constexpr int kKeep = 32;
  auto seed = [&dir](const std::string& name, std::int32_t rec1, std::int32_t col1, int flags,
                     const std::string& deck) {
    write(dir, name, int32(rec1) + int32(col1) + byte(flags | kAsGiven) + deck);
  };
  for (const auto& [name, deck] : all) seed(name, 1, 1, name == "packed" ? kUnpack : 0, deck);

  const std::vector<std::string> cards = sequenced_cards(40);
  const std::string card_deck = image_deck(cards);
  seed("cards", 1, 1, 0, card_deck);
  seed("cards-every-gap", 1, 1, 0, image_deck(cards, true, db::Blanks::kEveryRunAsFill));
  seed("program-every-gap", 1, 1, 0, image_deck(kProgram, true, db::Blanks::kEveryRunAsFill));
  seed("packed-every-gap", 1, 1, kUnpack,
       image_deck(packed(kProgram, db::Blanks::kEveryRunAsFill)));
  seed("packed-cards", 1, 1, kUnpack, image_deck(packed(cards)));
  seed("packed-cards-every-gap", 1, 1, kUnpack,
       image_deck(packed(cards, db::Blanks::kEveryRunAsFill), true, db::Blanks::kEveryRunAsFill));
  seed("packed-not-expanded", 1, 1, 0, image_deck(packed(kProgram)));
  seed("cards-dump", 1, 1, kDump, card_deck);
  seed("cards-fifo-dump-unpack", 1, 1, kDump | kUnpack | kFifo, card_deck);

  // Many empty groups, long fills, images past 80 positions.
  std::vector<unsigned char> groups = {20};
  for (int i = 0; i < 19; ++i) groups.insert(groups.end(), {0, 0});
  groups.insert(groups.end(), {0, 2, 33, 34});             // "AB" after 19 empty groups
  groups.insert(groups.end(), {2, 63, 1, 35, 10, 1, 36});  // 76 positions
  groups.insert(groups.end(), {2, 63, 0, 63, 0});          // 126 blanks: cut
  groups.insert(groups.end(), {3, 0, 63});
  for (int i = 0; i < 63; ++i) groups.push_back(static_cast<unsigned char>(16 + i % 10));
  groups.insert(groups.end(), {63, 5});
  for (int i = 0; i < 5; ++i) groups.push_back(static_cast<unsigned char>(33 + i));
  groups.insert(groups.end(), {0, 0});  // 131 positions: cut
  groups.insert(groups.end(), {1, 0, 1, 63, 0});
  const std::string group_deck = db::deck_from_codes(groups);
  seed("groups", 1, 1, 0, group_deck);
  seed("groups-unpack", 1, 1, kUnpack, group_deck);
  std::vector<unsigned char> empty_image = {3, 0, 0, 0, 0, 0, 0, 1, 0, 1, 33, 0};
  seed("empty-image-ends", 1, 1, 0, db::deck_from_codes(empty_image));

  // Damage in the middle of a longer deck, one record each.
  std::string marker = card_deck;
  db::clear_marker(marker, 7);
  seed("cards-marker-7", 1, 1, 0, marker);
  std::string checksum = card_deck;
  db::break_checksum(checksum, 5);
  seed("cards-checksum-5", 1, 1, kDump, checksum);
  std::string sequence = card_deck;
  db::set_sequence(sequence, 6, 40);
  seed("cards-sequence-6", 1, 1, kUnpack, sequence);
  std::string all_three = card_deck;
  db::clear_marker(all_three, 4);
  db::break_checksum(all_three, 4);
  db::set_sequence(all_three, 4, 77);
  seed("start-all-three-failed", 4, 1, kDump, all_three);  // accepted: out of sequence
  std::string refused = card_deck;
  db::clear_marker(refused, 4);
  db::set_sequence(refused, 4, 1);
  seed("start-refused", 4, 1, 0, refused);
  seed("short-tail-cards", 1, 1, 0, card_deck + std::string(37, '\x5a'));
  const std::string unended = image_deck(cards, false);
  seed("no-end-mark-cards", 1, 1, 0, unended);
  seed("no-end-mark-tail-fifo", 1, 1, kFifo, unended + "TAIL");

  // Start records and positions.
  seed("start-r3", 3, 1, 0, card_deck);
  seed("start-r3-c40", 3, 40, kDump, card_deck);
  seed("start-c2", 1, 2, 0, card_deck);
  seed("start-c156", 1, 156, 0, card_deck);
  seed("start-c157", 1, 157, 0, card_deck);
  seed("start-c160-fifo", 2, 160, kFifo, card_deck);
  seed("start-c-huge", 1, 2147483647, 0, card_deck);
  seed("start-r-past-end", 99, 1, 0, card_deck);
  seed("start-r-huge", 2147483647, 1, 0, card_deck);
  seed("start-r0", 0, 1, 0, card_deck);
  seed("start-c-negative", 1, -5, 0, card_deck);
  seed("empty-deck", 1, 1, 0, "");

  // -k: listed on through damage of every kind in the middle of the deck,
  // through damage at the start, and up to a record that cannot be read.
  seed("keep-cards-marker-7", 1, 1, kKeep, marker);
  seed("keep-cards-checksum-5-dump", 1, 1, kKeep | kDump, checksum);
  seed("keep-cards-sequence-6-unpack", 1, 1, kKeep | kUnpack, sequence);
  std::string every_kind = card_deck;  // 7 records
  db::clear_marker(every_kind, 2);
  db::break_checksum(every_kind, 3);
  db::set_sequence(every_kind, 4, 200);
  const std::string repeated = every_kind.substr(4 * 160, 160);  // record 5, twice
  every_kind.insert(5 * 160, repeated);
  seed("keep-every-kind", 1, 1, kKeep, every_kind);
  seed("keep-every-kind-fifo-dump", 1, 1, kKeep | kDump | kFifo, every_kind);
  seed("keep-start-refused", 4, 1, kKeep, refused);
  seed("keep-start-all-three-r4-c9", 4, 9, kKeep, all_three);
  std::string packed_damage = image_deck(packed(cards));
  db::clear_marker(packed_damage, 2);
  db::break_checksum(packed_damage, 3);
  seed("keep-packed-unpack", 1, 1, kKeep | kUnpack, packed_damage);
  std::string cut_short = unended;
  db::break_checksum(cut_short, 2);
  seed("keep-no-end-mark-tail", 1, 1, kKeep, cut_short + "TAIL");
}

}  // namespace

namespace {

void punch_seeds(const fs::path& dir) {
  auto seed = [&dir](const std::string& name, int flags, int repeat, int first_seq, int tail,
                     int damaged, int kind, int seq, const std::string& text) {
    write(dir, name,
          byte(flags) + byte(7) + byte(repeat) + byte(first_seq) + byte(tail) + byte(damaged) +
              byte(kind) + byte(seq) + text);
  };
  std::string program;
  for (const std::string& line : kProgram) program += line + "\n";
  std::string cards;
  for (const std::string& line : sequenced_cards(30)) cards += line + "\n";
  const std::string mixed =
      "\tprogram squares\r\nC\tSums of Squares\tSEQ0010\n\nlabel:\tlda\t=x'7f'\t\tload\n"
      "last line without an end";
  seed("program", 0, 0, 1, 0, 0, 0, 0, program);
  seed("program-fifo-packed", 32 | 4, 0, 1, 0, 0, 0, 0, program);
  seed("cards-every-gap-noise", 8 | 64, 1, 250, 0, 0, 0, 0, cards);
  seed("cards-packed-every-gap", 4 | 8, 0, 0, 0, 0, 0, 0, cards);
  seed("cards-damage", 128 | 64, 2, 1, 37, 2, 0, 0, cards);
  seed("cards-checksum", 128, 0, 1, 0, 3, 1, 0, cards);
  seed("cards-sequence-fifo", 128 | 32, 0, 1, 0, 1, 2, 9, cards);
  seed("mixed-upper-tabs", 1 | 2, 0, 1, 0, 0, 0, 0, mixed);
  seed("mixed-upper-tabs-packed-fifo", 1 | 2 | 4 | 32, 0, 1, 0, 0, 0, 0, mixed);
  seed("mixed-refused", 0, 0, 1, 0, 0, 0, 0, mixed);
  seed("long-line", 2, 0, 1, 0, 0, 0, 0, "SHORT\n" + std::string(90, '\t') + "X\n");
  seed("no-end-mark-tail", 16, 0, 1, 5, 0, 0, 0, program);
  seed("empty", 0, 0, 1, 0, 0, 0, 0, "");
  seed("empty-no-end-mark-fifo", 16 | 32, 0, 0, 0, 0, 0, 0, "");
  seed("damage-outside", 128, 0, 1, 0, 5, 0, 0, "ONE CARD\n");
  seed("program-plain", 0, 0, 1, 0, 0, 128, 0, program);
  seed("cards-packed-every-gap-noise-plain", 4 | 8 | 64, 1, 9, 0, 0, 128, 0, cards);
  seed("mixed-upper-tabs-plain", 1 | 2, 0, 1, 0, 0, 128, 0, mixed);
  seed("packed-too-long", 4 | 8, 0, 1, 0, 0, 0, 0,
       "OK\n" + std::string(40, 'X') + " " + "Y\n" +
           "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z A B C D\n");
}

// A deck of Hollerith cards, one a line, each character punched by the
// encoding core as deckpunch --hollerith punches it; a character the code
// lacks is punched in every row, to give the listing such columns.
std::string card_deck(const card_code::CardCode& code, const std::vector<std::string>& lines) {
  const encoder::HollerithCoder coder(code);
  std::string deck;
  for (const std::string& line : lines) {
    std::array<std::uint16_t, deck_format::kColumns> values{};
    if (coder.columns(line, values.data()).fault == encoder::HollerithLine::Fault::kTooLong) {
      (void)std::fprintf(stderr, "make_seeds: a card longer than 80 columns\n");
      std::exit(2);
    }
    std::string record(160, '\0');
    encoder::make_hollerith_record(values.data(), record.data());
    deck += record;
  }
  return deck;
}

void hollerith_seeds(const fs::path& dir,
                     const std::vector<std::pair<std::string, std::string>>& all) {
  const std::vector<std::string> fortran = {"      PROGRAM CARDS", "C     X(I) = Y*2.0 + Z",
                                            "      WRITE (6,100) X, 'DONE'", "", "      END"};
  const std::vector<std::string> text = {"A&B-C/D", "\xC2\xA2.<(+|!$*);\xC2\xAC,%_>?:#@'=\"",
                                         "lower case: abc xyz", "12-11 \xC2\xA4"};
  for (std::size_t i = 0; i < card_code::kNames.size(); ++i) {
    const card_code::CardCode& code = *card_code::find(card_code::kNames[i]);
    const int flags = static_cast<int>(i);
    const std::string name(card_code::kNames[i]);
    write(dir, name + "-fortran", byte(flags) + byte(1) + card_deck(code, fortran));
    write(dir, name + "-text", byte(flags) + byte(1) + card_deck(code, text));
  }
  // Punched and listed back (bit 7): bytes the target makes into a text, 0x00
  // a line end, 0xFE a character no code has, 80 columns at most.
  const std::string punched = "HELLO, WORLD" + std::string(1, '\0') + "X = Y(1) + 2" +
                              std::string(1, '\0') + std::string(1, '\0') + std::string(80, 'A');
  for (std::size_t i = 0; i < card_code::kNames.size(); ++i) {
    const std::string name(card_code::kNames[i]);
    write(dir, name + "-punch", byte(static_cast<int>(128 | i)) + byte(0) + punched);
  }
  write(dir, "punch-fifo-lacking", byte(128 | 8) + byte(0) + "AB\xFE" + std::string(1, '\0'));
  const std::string deck = card_deck(card_code::default_code(), fortran);
  write(dir, "default-r3-dump", byte(3 | 4) + byte(3) + deck);
  write(dir, "fifo-tail", byte(8) + byte(2) + deck + "TAIL");
  write(dir, "past-end", byte(0) + byte(9) + deck);
  write(dir, "column-binary", byte(0) + byte(1) + all[0].second);
  write(dir, "column-binary-noise-fifo", byte(1 | 8) + byte(1) + all.back().second);
}

}  // namespace

namespace {

void layout_seeds(const fs::path& dir) {
  // Column-binary cards of columns that are no blanks (a blank cbn column
  // is two EBCDIC blanks).
  std::string deck(12 * deck_format::kRecordBytes, '\0');
  for (int card = 0; card < 12; ++card) {
    auto* record = reinterpret_cast<unsigned char*>(deck.data()) + card * deck_format::kRecordBytes;
    for (int k = 1; k <= deck_format::kColumns; ++k) {
      deck_format::put_column(record, k, (k * 263 + card * 71) % 4096);
    }
    deck_format::put_column(record, 1, deck_format::CBMASK | (card + 1));
  }
  const auto n = static_cast<std::int64_t>(deck.size() / deck_format::kRecordBytes);
  std::string cbn(deck.size(), '\0');
  card_layout::Fault fault;
  card_layout::Encoder(card_layout::Layout::kCbn, card_code::default_code())
      .encode(reinterpret_cast<const unsigned char*>(deck.data()), n, 1,
              reinterpret_cast<unsigned char*>(cbn.data()), &fault);
  std::string parity = cbn;
  parity[cbn.size() - 100] = static_cast<char>(parity[cbn.size() - 100] ^ 0x01);
  std::string marks = cbn;
  for (std::size_t k = 0; k < 9; ++k) marks[cbn.size() - 160 + 2 * k + 1] |= '\x80';
  const std::string ebcdic(80 * 5 + 33, '\xC1');
  // flags: bit 2 read the layout identified, bits 5 and 6 large.
  write(dir, "cbn-parity", byte(4) + byte(63) + parity);
  write(dir, "cbn-too-many-damaged-columns", byte(1 | 4) + byte(17) + marks);
  write(dir, "cbn-cut-short", byte(4) + byte(200) + cbn.substr(0, cbn.size() - 21));
  write(dir, "bin-cut-short", byte(4) + byte(9) + deck + "\x10\x20\x30");
  write(dir, "ebcdic-cut-short", byte(2 | 4) + byte(80) + ebcdic);
  write(dir, "large-cbn-parity", byte(4 | 96) + byte(31) + byte(2) + parity);
  write(dir, "large-bin-then-noise", byte(96) + byte(255) + byte(3) + deck + ebcdic);
  write(dir, "large-ebcdic-then-binary", byte(96) + byte(99) + byte(2) + ebcdic + deck);
  // The octal layout, identified; read as octal (bit 7) with a line that
  // goes wrong; two blank cards, which bin fits too.
  std::string octal(static_cast<std::size_t>(n) * 400 + 8, '\0');
  card_layout::Encoder(card_layout::Layout::kOctal, card_code::default_code())
      .encode(reinterpret_cast<const unsigned char*>(deck.data()), n, 1,
              reinterpret_cast<unsigned char*>(octal.data()), &fault);
  octal.resize(static_cast<std::size_t>(n) * 400);
  std::string bad_octal = octal;
  bad_octal[400 * 3 + 5 * 6 + 2] = '8';
  std::string raw_control = "~raw 0007";
  for (int k = 2; k <= 80; ++k) raw_control += " 0000";
  std::string zeros;
  for (int card = 0; card < 2; ++card) {
    for (int k = 0; k < 80; ++k) zeros += k == 0 ? "0000" : " 0000";
    zeros += '\n';
  }
  write(dir, "octal", byte(4) + byte(77) + octal);
  write(dir, "octal-bad-digit", byte(0x80) + byte(41) + bad_octal);
  write(dir, "octal-blank-cards", byte(4) + byte(13) + zeros);
  // Text with the control cards, then the end line and what it leaves unread.
  write(dir, "text-control-cards",
        byte(3) + byte(5) + "FIRST\n~eor\nSECOND\n~eof\n~eoi\n" + raw_control +
            "\n~\n\x01\x02 not read\n");
}

}  // namespace

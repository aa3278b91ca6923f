/*
 * Checks how a 160-byte binary card record is taken apart, judged and printed. A record is 80
 * little-endian words, each with a 12-bit column above four unused bits. The tests follow a record
 * from its bytes to columns, through the marker, checksum and sequence checks, and on to messages,
 * dumps and 6-bit codes. The sequence check carries its state in a variable of the caller, which
 * has to be handed from record to record in deck order. The block check sound_records is held
 * against those same checks applied one record at a time.
 */
#include "record/recordformat.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace rf = recordformat;
namespace df = deck_format;

// A record whose words are given; the rest are zero.
std::array<unsigned char, 160> record_of(std::initializer_list<unsigned> words) {
  std::array<unsigned char, 160> rec{};
  std::size_t i = 0;
  for (unsigned w : words) {
    // The low byte goes first: 0x7010 is stored as 0x10, 0x70. At most 80 words fit.
    rec[i++] = static_cast<unsigned char>(w & 0xFF);
    rec[i++] = static_cast<unsigned char>(w >> 8);
  }
  return rec;
}

// Runs one printing function on a writer of its own; the flush has to come before the text is
// returned.
std::string captured(const std::function<void(iolayer::Writer&)>& write) {
  iolayer::Writer w(-1);
  std::string sink;
  w.capture(&sink);
  write(w);
  w.flush();
  return sink;
}

TEST(Getcols, LittleEndianWordsShiftedRightByFour) {
  auto rec = record_of({0x7010, 0x000F, 0xFFFF, 0x1234, 0x0010});
  // Bytes 158 and 159 are the last word, 0x5BA0, which gives 0x5BA as column 80.
  rec[158] = 0xA0;
  rec[159] = 0x5B;
  rf::Columns cols;
  rf::getcols(rec.data(), cols);
  EXPECT_EQ(cols[0], 03401);  // marker bits, checksum bit, sequence 1
  EXPECT_EQ(cols[1], 0);      // the low 4 bits never matter
  EXPECT_EQ(cols[2], 07777);
  EXPECT_EQ(cols[3], 0x123);
  EXPECT_EQ(cols[4], 1);
  EXPECT_EQ(cols[79], 0x5BA);
}

// The other 79 columns stay zero, and zero columns balance, so such a record passes the checksum
// whatever column 1 holds.
rf::Columns with_column1(std::int32_t c1) {
  rf::Columns cols{};
  cols[0] = c1;
  return cols;
}

TEST(Checks, MarkerAndChecksum) {
  const struct {
    std::int32_t c1;
    bool marker;
  } markers[] = {{03401, true}, {02401, false}, {01001, false},
                 {07401, true}, {03000, true},  {0, false}};
  // Both marker bits, 02000 and 01000, must be set: 02401 and 01001 have one each and fail. Bit
  // 04000 makes no difference, so 07401 passes.
  for (const auto& m : markers) EXPECT_EQ(rf::marker_ok(with_column1(m.c1)), m.marker) << m.c1;

  // Bit 0400 of column 1 asks for the checksum to be verified. With it set, column 2 must equal
  // the XOR of columns 3 to 80, here just the 0123 in column 6.
  rf::Columns cols = with_column1(03001);  // checksum bit clear: anything goes
  cols[5] = 0123;
  EXPECT_TRUE(rf::checksum_ok(cols));
  cols[0] = 03401;
  EXPECT_FALSE(rf::checksum_ok(cols));
  cols[1] = 0123;  // column 2 balances the XOR of the data columns
  EXPECT_TRUE(rf::checksum_ok(cols));
  cols[0] = 03777;  // column 1 is not part of the checksum
  EXPECT_TRUE(rf::checksum_ok(cols));
  EXPECT_TRUE(rf::checksum_ok(with_column1(03401)));  // all zero columns pass
}

TEST(Checks, SequenceFollowsTheDecksOwnNumbering) {
  const struct {
    const char* name;
    std::vector<int> numbers;
    std::vector<std::array<int, 3>> failures;  // record, expected, found
  } cases[] = {
      {"in order", {1, 2, 3}, {}},
      {"gap", {1, 2, 5, 6}, {{3, 3, 5}}},
      {"repeat", {1, 2, 2, 3}, {{3, 3, 2}}},
      {"starts at zero", {0, 1, 2}, {{1, 1, 0}}},
      {"starts at five", {5, 6}, {{1, 1, 5}}},
      {"wraps after 255", {254, 255, 0, 1}, {{1, 1, 254}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero stands for the number before the first record, so a deck should start at 1. After a
    // mismatch the count goes on from the number found: in 1, 2, 5, 6 record 3 fails and record 4
    // passes. Numbers are 8 bits wide, so 0 follows 255.
    std::int32_t expected = 0;
    std::vector<std::array<int, 3>> failures;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      rf::Sequence s = rf::sequence_check(with_column1(03400 | c.numbers[i]), expected);
      if (!s.ok) failures.push_back({static_cast<int>(i + 1), s.expected, s.found});
    }
    EXPECT_EQ(failures, c.failures);
  }
}

// Records that pass all three checks, numbered from `first` + 1: data
// columns from a pattern, column 2 balancing them, noise in the low bits.
std::string sound_run(int count, std::int32_t first) {
  std::string records(static_cast<std::size_t>(count) * rf::kRecordBytes, '\0');
  for (int j = 0; j < count; ++j) {
    auto* rec = reinterpret_cast<unsigned char*>(records.data()) + j * rf::kRecordBytes;
    std::int32_t sum = 0;
    for (int k = 3; k <= rf::kColumns; ++k) {
      const std::int32_t value = (j * 37 + k * 113) & 07777;
      df::put_column(rec, k, value);
      sum ^= value;
    }
    df::put_column(rec, 2, sum);
    // Column 1 is outside the checksum, so it can be set after column 2. The mask wraps the
    // number: with first at 254 the records carry 255, 0, 1.
    df::put_column(rec, 1, 03400 | ((first + 1 + j) & 0377));
    // Even bytes are the low halves of the words, and their lower four bits belong to no column.
    for (int b = 0; b < rf::kRecordBytes; b += 2)
      rec[b] |= static_cast<unsigned char>((j + b) & 15);
  }
  return records;
}

// The per-record checks: how many records from the first pass all three.
std::int64_t sound_one_by_one(const std::string& records, std::int32_t expected) {
  // Gives the index of the first record that fails, which is also the number of sound ones before
  // it. The sequence check stands first in the condition so that it runs for each record and moves
  // expected on.
  const auto* rec = reinterpret_cast<const unsigned char*>(records.data());
  const auto count = static_cast<std::int64_t>(records.size() / rf::kRecordBytes);
  for (std::int64_t j = 0; j < count; ++j, rec += rf::kRecordBytes) {
    const bool marker = rf::marker_ok(rec);
    const bool checksum = rf::checksum_ok(rec);
    if (!rf::sequence_check(rec, expected).ok || !marker || !checksum) return j;
  }
  return count;
}

// Every way sound_records has on this machine gives the per-record checks'
// count: a run of every length around the four-record step, with a record
// changed at every place in it, numbered from every kind of start.
TEST(Checks, SoundRecordsInBlocksAsOneByOne) {
  // What is done to a record: its control word as a column value, and a
  // data column; some changes leave it sound.
  const struct {
    const char* name;
    std::function<void(unsigned char*)> change;
  } changes[] = {
      {"marker bit 10 clear",
       [](unsigned char* r) { df::put_column(r, 1, rf::control(r) & ~02000); }},
      {"marker bit 9 clear",
       [](unsigned char* r) { df::put_column(r, 1, rf::control(r) & ~01000); }},
      {"marker clear", [](unsigned char* r) { df::put_column(r, 1, rf::control(r) & ~03000); }},
      {"a data column changed",
       [](unsigned char* r) { df::put_column(r, 40, df::column(r, 40) ^ 1); }},
      {"column 2 changed",
       [](unsigned char* r) { df::put_column(r, 2, df::column(r, 2) ^ 04000); }},
      {"checksum bit clear, column changed (sound)",
       [](unsigned char* r) {
         // Column 80 no longer matches column 2, but with bit 0400 clear the sum isn't verified.
         df::put_column(r, 1, rf::control(r) & ~0400);
         df::put_column(r, 80, df::column(r, 80) ^ 0777);
       }},
      {"sequence number one more",
       [](unsigned char* r) {
         // The mask drops the carry from 255 + 1, which would otherwise run into the checksum bit
         // 0400.
         df::put_column(r, 1, (rf::control(r) & ~0377) | ((rf::control(r) + 1) & 0377));
       }},
      {"sequence number 0", [](unsigned char* r) { df::put_column(r, 1, rf::control(r) & ~0377); }},
      {"bit 11 set (sound)",
       [](unsigned char* r) { df::put_column(r, 1, rf::control(r) | 04000); }},
      {"low bits set (sound)",
       [](unsigned char* r) {
         r[0] |= 0x0F;
         r[100] |= 0x0F;
       }},
      {"a column's low bits flipped (sound)", [](unsigned char* r) { r[2] ^= 0x0F; }},
  };
  std::vector<rf::Path> paths;
  for (const rf::Path path : {rf::Path::kPortable, rf::Path::kAvx2}) {
    // AVX2 is tried just where the machine offers it.
    if (rf::has(path)) paths.push_back(path);
  }
  // The starts put the wrap from 255 to 0 at different places in a block of four: after the fourth
  // record for 251, after the first for 254, and before the first for 255. Starts 0 and 200 don't
  // reach it in 13 records.
  for (const std::int32_t first : {0, 200, 251, 254, 255}) {
    // Lengths 0 to 13 cover an empty run, up to three whole blocks, and each possible remainder
    // after a block.
    for (int count = 0; count <= 13; ++count) {
      const std::string run = sound_run(count, first);
      for (const rf::Path path : paths) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(run.data());
        EXPECT_EQ(rf::sound_records(bytes, count, first, path), count)
            << "first " << first << ", count " << count;
      }
      for (int at = 0; at < count; ++at) {
        for (const auto& c : changes) {
          SCOPED_TRACE(std::string(c.name) + ", first " + std::to_string(first) + ", count " +
                       std::to_string(count) + ", at " + std::to_string(at));
          // A fresh copy for each change, so that just one record differs from the sound run.
          std::string changed = run;
          c.change(reinterpret_cast<unsigned char*>(changed.data()) + at * rf::kRecordBytes);
          // The expected count is worked out, not assumed to be at, because a change can leave the
          // record sound. Setting the number to 0 alters nothing where it is 0 already, as for the
          // second record when first is 254.
          const std::int64_t expected = sound_one_by_one(changed, first);
          const auto* bytes = reinterpret_cast<const unsigned char*>(changed.data());
          // The call without a path has to agree too, whichever way it picks.
          EXPECT_EQ(rf::sound_records(bytes, count, first), expected);
          for (const rf::Path path : paths) {
            EXPECT_EQ(rf::sound_records(bytes, count, first, path), expected);
          }
        }
      }
    }
  }
}

TEST(Messages, ExactLines) {
  EXPECT_EQ(captured([](auto& w) { rf::marker_message(w, 12); }),
            "Record 12 is not column binary\n");
  EXPECT_EQ(captured([](auto& w) { rf::checksum_message(w, 1); }),
            "Record 1 checksum does not check\n");
  EXPECT_EQ(captured([](auto& w) { rf::sequence_message(w, 40, 40, 42); }),
            "Record 40 out of sequence.  Expected 40, got 42\n");
  EXPECT_EQ(captured([](auto& w) { rf::sequence_message(w, 2147483647, 0, 255); }),
            "Record 2147483647 out of sequence.  Expected 0, got 255\n");
}

TEST(Dump, OctalColumnsFiveLinesOfSixteen) {
  rf::Columns cols{};
  EXPECT_EQ(captured([&](auto& w) { rf::dumpcols(w, cols); }), [] {
    std::string line;
    for (int i = 0; i < 16; ++i) line += " 0000";
    return line + "\n" + line + "\n" + line + "\n" + line + "\n" + line + "\n";
  }());
  // The largest value is 79 * 51 = 4029, which still fits in 12 bits and four octal digits.
  for (int k = 0; k < 80; ++k) cols[static_cast<std::size_t>(k)] = k * 51;
  cols[0] = 1793;
  cols[2] = 4095;
  std::string dump = captured([&](auto& w) { rf::dumpcols(w, cols); });
  // A line is 16 columns of five characters and a newline, 81 in all, so column 17 starts at
  // offset 81. Its value 816 is 1460 in octal.
  ASSERT_EQ(dump.size(), 5u * 81);
  EXPECT_EQ(dump.substr(0, 15), " 3401 0063 7777");
  EXPECT_EQ(dump.substr(81, 5), " 1460");  // column 17 holds 816
}

TEST(Dump, CharacterRows) {
  rf::Columns cols{};
  cols[0] = 0;
  cols[1] = 07777;
  cols[2] = 04142;
  std::string rows = captured([&](auto& w) { rf::dumpchars(w, cols); });
  ASSERT_EQ(rows.size(), 5u * 81);
  // Each column takes five places: two blanks, the character of its high code, a blank, and that
  // of its low code. Column 3 holds 041 and 042, shown as A and B.
  EXPECT_EQ(rows.substr(0, 15), "       _ _  A B");
  for (int line = 0; line < 5; ++line)
    EXPECT_EQ(rows[static_cast<std::size_t>(line * 81 + 80)], '\n');
}

// Columns 1 and 2 carry no codes. Column k gives two, starting at buf[2 * (k - 3)], so column 80
// ends the 156 with buf[154] and buf[155].
TEST(Codes, HighCodeFirstFromColumnThree) {
  rf::Columns cols{};
  cols[2] = 04142;   // column 3
  cols[79] = 07700;  // column 80
  std::array<unsigned char, 156> buf{};
  rf::codes(cols, buf.data());
  EXPECT_EQ(buf[0], 041);
  EXPECT_EQ(buf[1], 042);
  EXPECT_EQ(buf[154], 077);
  EXPECT_EQ(buf[155], 0);
  // A code is shown as the character 32 places above it: 33 + 32 = 65 is 'A'.
  EXPECT_EQ(rf::display_char(0), ' ');
  EXPECT_EQ(rf::display_char(16), '0');
  EXPECT_EQ(rf::display_char(33), 'A');
  EXPECT_EQ(rf::display_char(63), '_');
}

}  // namespace

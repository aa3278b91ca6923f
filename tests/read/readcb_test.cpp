// The record reader, in-process: statuses, stops, dumps and positions.
#include "read/readcb.hpp"

#include <gtest/gtest.h>

#include "deck_views.hpp"
#include "deckbuilder.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;

std::string deck_of(int records) {
  std::vector<unsigned char> codes;
  for (int i = 0; i < records * 156; ++i)
    codes.push_back(static_cast<unsigned char>((i * 5 + 3) % 64));
  return db::deck_from_codes(codes);
}

// A reader of its own for each test, its reports written into a string.
class ReaderTest : public testing::Test {
 protected:
  std::string output() {
    writer_.flush();
    std::string s = out_;
    out_.clear();
    return s;
  }

  TempDir dir_;
  std::string out_;
  iolayer::Writer writer_{&out_};
  iolayer::RecordFile file_;
  readcb_m::WrittenReport report_{writer_};
  readcb_m::Reader reader_{file_, report_};
  std::vector<unsigned char> buf_ = std::vector<unsigned char>(156, 0xEE);
};

TEST_F(ReaderTest, SoundRecordsDeliverTheirCodes) {
  std::string deck = deck_of(3);
  EXPECT_FALSE(reader_.opencb(dir_.write("deck", deck)));
  for (int n = 1; n <= 3; ++n) {
    std::int32_t status = 99;
    EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reader_.last_failures(), 0u);
    EXPECT_EQ(buf_, codes_of(deck, n));
  }
  EXPECT_EQ(output(), "");
  // Past the end: a failure code of the I/O layer, no output, nothing changed.
  std::int32_t status = 0;
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_NE(status, 0);
  EXPECT_TRUE(status != -1 && status != -2 && status != -3);
  EXPECT_EQ(buf_, codes_of(deck, 3));
  EXPECT_EQ(output(), "");
  EXPECT_EQ(reader_.last_record(), 4);
}

TEST_F(ReaderTest, StatusIsTheLastFailedCheckAndEveryFailureIsDumped) {
  std::string deck = deck_of(4);
  db::clear_marker(deck, 1);  // -1
  db::clear_marker(deck, 2);  // -2: marker and checksum
  db::break_checksum(deck, 2);
  db::clear_marker(deck, 3);  // -3: all three
  db::break_checksum(deck, 3);
  db::set_sequence(deck, 3, 7);
  db::break_checksum(deck, 4);  // -3: 8 follows the 7 of record 3
  EXPECT_FALSE(reader_.opencb(dir_.write("deck", deck)));
  std::int32_t status = 0;
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(reader_.last_failures(), readcb_m::kMarkerFailed);
  EXPECT_EQ(output(), "Record 1 is not column binary\n" + dump_of(deck, 1));
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, -2);
  EXPECT_EQ(reader_.last_failures(), readcb_m::kMarkerFailed | readcb_m::kChecksumFailed);
  EXPECT_EQ(output(), "Record 2 is not column binary\n" + dump_of(deck, 2) +
                          "Record 2 checksum does not check\n" + dump_of(deck, 2));
  reader_.DUMP = true;
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, -3);
  EXPECT_EQ(reader_.last_failures(),
            readcb_m::kMarkerFailed | readcb_m::kChecksumFailed | readcb_m::kSequenceFailed);
  EXPECT_EQ(buf_, codes_of(deck, 3));
  EXPECT_EQ(output(), dump_of(deck, 3) + "Record 3 is not column binary\n" + dump_of(deck, 3) +
                          "Record 3 checksum does not check\n" + dump_of(deck, 3) +
                          "Record 3 out of sequence.  Expected 3, got 7\n" + dump_of(deck, 3));
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, -3);  // 8 was expected after 7
  EXPECT_EQ(reader_.last_failures(), readcb_m::kChecksumFailed | readcb_m::kSequenceFailed);
  EXPECT_EQ(output(), dump_of(deck, 4) + "Record 4 checksum does not check\n" + dump_of(deck, 4) +
                          "Record 4 out of sequence.  Expected 8, got 4\n" + dump_of(deck, 4));
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));  // past the end: no record, no failed check
  EXPECT_NE(status, 0);
  EXPECT_EQ(reader_.last_failures(), 0u);
}

// The reporter is told of each finding as it is made, in the reader's order:
// the dump of a record read with DUMP, then each failed check with the
// record; a read without a status that fails is told too.
TEST_F(ReaderTest, TheReporterIsToldOfEachFindingInOrder) {
  std::string deck = deck_of(3);
  db::clear_marker(deck, 2);
  db::break_checksum(deck, 2);
  db::set_sequence(deck, 3, 9);
  struct Heard {
    std::string what;
    std::int64_t record;
    unsigned check;
    std::int32_t expected;
    std::int32_t found;
    bool operator==(const Heard&) const = default;
  };
  class Listening final : public readcb_m::Reporter {
   public:
    std::vector<Heard> heard;
    void dumped(std::int32_t n, const unsigned char*) override {
      heard.push_back({"dumped", n, 0, 0, 0});
    }
    void failed(std::int32_t n, unsigned check, const recordformat::Sequence& sequence,
                const unsigned char*) override {
      heard.push_back({"failed", n, check, sequence.expected, sequence.found});
    }
    void unreadable(std::int64_t n, int code) override {
      heard.push_back({"unreadable", n, 0, 0, code});
    }
  } listening;
  readcb_m::Reader reader(file_, listening);
  reader.KEEP = true;
  ASSERT_FALSE(reader.opencb(dir_.write("deck", deck)));
  std::int32_t status = 0;
  for (int n = 1; n <= 2; ++n) EXPECT_FALSE(reader.readcb(buf_.data(), &status));
  reader.DUMP = true;
  EXPECT_FALSE(reader.readcb(buf_.data()));
  EXPECT_TRUE(reader.readcb(buf_.data()));
  const std::vector<Heard> want = {
      {"failed", 2, readcb_m::kMarkerFailed, 0, 0},
      {"failed", 2, readcb_m::kChecksumFailed, 0, 0},
      {"dumped", 3, 0, 0, 0},
      {"failed", 3, readcb_m::kSequenceFailed, 3, 9},
      {"unreadable", 4, 0, 0, iolayer::kPastEnd},
  };
  EXPECT_EQ(listening.heard, want);
  EXPECT_EQ(output(), "");  // the reporter decides what is written, and this one writes nothing
}

TEST_F(ReaderTest, WithoutStatusTheFirstFailedCheckStopsTheRun) {
  std::string deck = deck_of(3);
  db::clear_marker(deck, 2);
  db::break_checksum(deck, 2);
  EXPECT_FALSE(reader_.opencb(dir_.write("deck", deck)));
  EXPECT_FALSE(reader_.readcb(buf_.data()));
  output();
  {
    const readcb_m::Stop stop = reader_.readcb(buf_.data());
    EXPECT_EQ(stop.kind, readcb_m::Stop::Kind::kDamagedRecord);
    EXPECT_EQ(stop.record, 2);
  }
  EXPECT_EQ(reader_.last_failures(), readcb_m::kMarkerFailed);  // the run ends at the first
  EXPECT_EQ(output(), "Record 2 is not column binary\n" + dump_of(deck, 2));
}

// KEEP: without a status, a damaged record is reported as with one and its
// codes delivered; reads go on, and kept() counts what was let through. A
// record that cannot be read still ends the run.
TEST_F(ReaderTest, KeepReadsOnThroughDamageButNotPastTheEnd) {
  std::string deck = deck_of(5);
  db::clear_marker(deck, 2);
  db::break_checksum(deck, 2);
  db::set_sequence(deck, 4, 9);
  reader_.KEEP = true;
  EXPECT_FALSE(reader_.opencb(dir_.write("deck", deck)));
  const std::string reports[] = {
      "",
      "Record 2 is not column binary\n" + dump_of(deck, 2) + "Record 2 checksum does not check\n" +
          dump_of(deck, 2),
      "",
      "Record 4 out of sequence.  Expected 4, got 9\n" + dump_of(deck, 4),
      "Record 5 out of sequence.  Expected 10, got 5\n" + dump_of(deck, 5),
  };
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(reader_.readcb(buf_.data()));
    EXPECT_EQ(output(), reports[n - 1]);
    EXPECT_EQ(buf_, codes_of(deck, n));
  }
  EXPECT_EQ(reader_.kept().count, 3);
  EXPECT_EQ(reader_.kept().first, 2);
  {
    const readcb_m::Stop stop = reader_.readcb(buf_.data());
    EXPECT_EQ(stop.kind, readcb_m::Stop::Kind::kReadFailed);
    EXPECT_EQ(stop.record, 6);
  }
  // A read with a status is the caller's to judge, and opencb starts afresh.
  std::int32_t status = 0;
  EXPECT_FALSE(reader_.opencb(dir_.write("deck", deck), &status, 2));
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, -3);
  EXPECT_EQ(reader_.kept().count, 0);
  EXPECT_EQ(reader_.kept().first, 0);
}

TEST_F(ReaderTest, StartRecordAndReopen) {
  std::string deck = deck_of(6);
  std::string path = dir_.write("deck", deck);
  EXPECT_FALSE(reader_.opencb(path, nullptr, 5));
  std::int32_t status = 0;
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, -3);
  EXPECT_EQ(output(), "Record 5 out of sequence.  Expected 1, got 5\n" + dump_of(deck, 5));
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, 0);  // record 6 was expected to carry 6
  EXPECT_EQ(buf_, codes_of(deck, 6));

  EXPECT_FALSE(reader_.closecb(&status));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(reader_.opencb(path, &status));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, 0);  // numbering starts again at 1
  EXPECT_EQ(output(), "");
}

TEST_F(ReaderTest, FailedOpenAndReadsWithoutStatus) {
  std::int32_t status = 0;
  EXPECT_FALSE(reader_.opencb(dir_.path() + "/none", &status, 3));
  EXPECT_EQ(status, ENOENT);
  EXPECT_FALSE(reader_.readcb(buf_.data(), &status));
  EXPECT_EQ(status, iolayer::kNotOpen);
  EXPECT_EQ(reader_.last_record(), 3);  // the record number advances on a failed read
  const readcb_m::Stop open = reader_.opencb(dir_.path() + "/none");
  EXPECT_EQ(open.kind, readcb_m::Stop::Kind::kOpenFailed);
  EXPECT_EQ(open.code, ENOENT);

  std::string path = dir_.write("deck", deck_of(1));
  for (std::int32_t start : {0, -1, INT32_MIN, 2, INT32_MAX}) {
    SCOPED_TRACE(start);
    EXPECT_FALSE(reader_.opencb(path, nullptr, start));
    {
      const readcb_m::Stop stop = reader_.readcb(buf_.data());
      EXPECT_EQ(stop.kind, readcb_m::Stop::Kind::kReadFailed);
      EXPECT_EQ(stop.record, start == INT32_MIN ? INT32_MIN + 1 : start);
      EXPECT_EQ(stop.code, start >= 1 ? iolayer::kPastEnd : iolayer::kBadRecord);
    }
  }
  EXPECT_EQ(output(), "");
}

// Record numbers are 32-bit: a record after the last one is refused as one
// too many (kPastLimit), however often it is asked for, and a deck that
// ends there ends as any deck does.
TEST_F(ReaderTest, RecordsPastTheLast32BitNumberAreRefused) {
  const std::string deck = deck_of(5);
  const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data());
  constexpr std::int32_t kFirst = INT32_MAX - 2;
  for (const bool more : {true, false}) {
    SCOPED_TRACE(more ? "records after the last number" : "the deck ends at the last number");
    iolayer::RecordPieces pieces;
    pieces.supply({bytes, kFirst, more ? 5 : 3, true, 0});
    readcb_m::Reader reader(pieces, report_);
    ASSERT_FALSE(reader.opencb("near the end", nullptr, kFirst));
    for (std::int64_t n = kFirst; n <= INT32_MAX; ++n) {
      ASSERT_FALSE(reader.readcb(buf_.data()));
      EXPECT_EQ(reader.last_record(), n);
    }
    const int code = more ? iolayer::kPastLimit : iolayer::kPastEnd;
    for (int again = 0; again < 2; ++again) {
      const readcb_m::Stop stop = reader.readcb(buf_.data());
      EXPECT_EQ(stop.kind, readcb_m::Stop::Kind::kReadFailed);
      EXPECT_EQ(stop.record, std::int64_t{INT32_MAX} + 1);
      EXPECT_EQ(stop.code, code);
      EXPECT_EQ(reader.last_record(), INT32_MAX);
      std::int32_t status = 0;
      EXPECT_FALSE(reader.readcb(buf_.data(), &status));
      EXPECT_EQ(status, code);
    }
  }
}

}  // namespace

// The record reader, in-process: statuses, stops, dumps and positions.
#include "readcb.hpp"

#include <gtest/gtest.h>

#include "deck_views.hpp"
#include "deckbuilder.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;

// Tests and TearDown share this unit, so a deck a test leaves open is closed by the fixture.
constexpr std::int32_t kUnit = 10;

// A record holds 156 codes. The pattern moves on by 156 * 5 = 780, or 12 modulo 64, from one
// record to the next, so record 1 starts with code 3 and record 2 with 15. Codes left over from
// the record before can't pass for the new ones.
std::string deck_of(int records) {
  std::vector<unsigned char> codes;
  for (int i = 0; i < records * 156; ++i)
    codes.push_back(static_cast<unsigned char>((i * 5 + 3) % 64));
  return db::deck_from_codes(codes);
}

// Captures standard output for one test and closes any deck left open.
class ReaderTest : public testing::Test {
 protected:
  // The output writer and the DUMP and KEEP switches outlive a test, so they are set here rather
  // than taken as the last test left them.
  void SetUp() override {
    iolayer::out().reset();
    iolayer::out().capture(&out_);
    readcb_m::DUMP = false;
    readcb_m::KEEP = false;
  }
  // The writer must let go of out_ here, because out_ ends with the fixture while the writer lives
  // on. The status from closing is taken but not judged.
  void TearDown() override {
    std::int32_t status;
    readcb_m::closecb(kUnit, &status);
    readcb_m::DUMP = false;
    readcb_m::KEEP = false;
    iolayer::out().capture(nullptr);
  }
  // Hands over what was written since the last call and empties the capture, so each expectation
  // covers just the reads made in between.
  std::string output() {
    iolayer::out().flush();
    std::string s = out_;
    out_.clear();
    return s;
  }

  TempDir dir_;
  std::string out_;
  // 0xEE is above 63, the highest code, so a place in the buffer that was not written can't look
  // like a delivered code.
  std::vector<unsigned char> buf_ = std::vector<unsigned char>(156, 0xEE);
};

TEST_F(ReaderTest, SoundRecordsDeliverTheirCodes) {
  std::string deck = deck_of(3);
  readcb_m::opencb(dir_.write("deck", deck), kUnit);
  for (int n = 1; n <= 3; ++n) {
    std::int32_t status = 99;
    readcb_m::readcb(kUnit, buf_.data(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readcb_m::last_failures(), 0u);
    EXPECT_EQ(buf_, codes_of(deck, n));
  }
  EXPECT_EQ(output(), "");
  // Past the end: a failure code of the I/O layer, no output, nothing changed.
  std::int32_t status = 0;
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_NE(status, 0);
  // These three values are kept for failed checks: marker, checksum and sequence.
  EXPECT_TRUE(status != -1 && status != -2 && status != -3);
  EXPECT_EQ(buf_, codes_of(deck, 3));
  EXPECT_EQ(output(), "");
  // The record number moves on to 4 although no fourth record was read.
  EXPECT_EQ(readcb_m::last_record(), 4);
}

// The checks run in the order marker, checksum, sequence, and a later failure overwrites the
// status of an earlier one. Status -2 therefore doesn't say whether the marker failed too;
// last_failures() keeps one bit for each failed check.
TEST_F(ReaderTest, StatusIsTheLastFailedCheckAndEveryFailureIsDumped) {
  std::string deck = deck_of(4);
  db::clear_marker(deck, 1);  // -1
  db::clear_marker(deck, 2);  // -2: marker and checksum
  db::break_checksum(deck, 2);
  db::clear_marker(deck, 3);  // -3: all three
  db::break_checksum(deck, 3);
  db::set_sequence(deck, 3, 7);
  db::break_checksum(deck, 4);  // -3: 8 follows the 7 of record 3
  readcb_m::opencb(dir_.write("deck", deck), kUnit);
  std::int32_t status = 0;
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(readcb_m::last_failures(), readcb_m::kMarkerFailed);
  EXPECT_EQ(output(), "Record 1 is not column binary\n" + dump_of(deck, 1));
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(readcb_m::last_failures(), readcb_m::kMarkerFailed | readcb_m::kChecksumFailed);
  EXPECT_EQ(output(), "Record 2 is not column binary\n" + dump_of(deck, 2) +
                          "Record 2 checksum does not check\n" + dump_of(deck, 2));
  // With DUMP on, a record is dumped as soon as it is read, ahead of the messages. Record 3 fails
  // three checks and so appears four times in all, record 4 with two failures three times.
  readcb_m::DUMP = true;
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(readcb_m::last_failures(),
            readcb_m::kMarkerFailed | readcb_m::kChecksumFailed | readcb_m::kSequenceFailed);
  EXPECT_EQ(buf_, codes_of(deck, 3));
  EXPECT_EQ(output(), dump_of(deck, 3) + "Record 3 is not column binary\n" + dump_of(deck, 3) +
                          "Record 3 checksum does not check\n" + dump_of(deck, 3) +
                          "Record 3 out of sequence.  Expected 3, got 7\n" + dump_of(deck, 3));
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, -3);  // 8 was expected after 7
  EXPECT_EQ(readcb_m::last_failures(), readcb_m::kChecksumFailed | readcb_m::kSequenceFailed);
  EXPECT_EQ(output(), dump_of(deck, 4) + "Record 4 checksum does not check\n" + dump_of(deck, 4) +
                          "Record 4 out of sequence.  Expected 8, got 4\n" + dump_of(deck, 4));
  readcb_m::readcb(kUnit, buf_.data(), &status);  // past the end: no record, no failed check
  EXPECT_NE(status, 0);
  EXPECT_EQ(readcb_m::last_failures(), 0u);
}

// The listener hears, after each line about a damaged record, which record
// and what the line was, as the output stands at that moment.
TEST_F(ReaderTest, TheListenerIsToldOfEachMessageAndDumpAsWritten) {
  std::string deck = deck_of(3);
  db::clear_marker(deck, 2);
  db::break_checksum(deck, 2);
  // The size of the output at each call shows that the line or dump was already written when the
  // listener was told of it.
  struct Heard {
    std::int32_t record;
    readcb_m::Said what;
    std::size_t bytes;  // of output by then
  };
  struct Context {
    std::vector<Heard> heard;
    std::string* out;
  } context{{}, &out_};
  // The listener is a plain function with a context pointer, so the lambda captures nothing and
  // finds its state through c. It flushes first, or the size of the captured text would lag behind
  // what was written.
  readcb_m::listen(
      [](void* c, std::int32_t record, readcb_m::Said what) {
        auto* self = static_cast<Context*>(c);
        iolayer::out().flush();
        self->heard.push_back({record, what, self->out->size()});
      },
      &context);
  readcb_m::opencb(dir_.write("deck", deck), kUnit);
  std::int32_t status = 0;
  for (int n = 1; n <= 3; ++n) readcb_m::readcb(kUnit, buf_.data(), &status);
  // The listener has to be removed before context goes out of scope, since later reads would
  // otherwise call it with a dangling pointer.
  readcb_m::listen(nullptr, nullptr);
  const std::string marker = "Record 2 is not column binary\n";
  const std::string checksum = "Record 2 checksum does not check\n";
  const std::size_t dump = dump_of(deck, 2).size();
  // Record 2 fails two checks, each with a message and a dump, which makes four calls; records 1
  // and 3 add none. The loop below indexes heard, so a wrong count must end the test here.
  ASSERT_EQ(context.heard.size(), 4u);
  const std::vector<std::pair<readcb_m::Said, std::size_t>> want = {
      {readcb_m::Said::kMessage, marker.size()},
      {readcb_m::Said::kDump, marker.size() + dump},
      {readcb_m::Said::kMessage, marker.size() + dump + checksum.size()},
      {readcb_m::Said::kDump, marker.size() + dump + checksum.size() + dump}};
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(context.heard[k].record, 2) << k;
    EXPECT_EQ(context.heard[k].what, want[k].first) << k;
    EXPECT_EQ(context.heard[k].bytes, want[k].second) << k;
  }
  EXPECT_EQ(output(), marker + dump_of(deck, 2) + checksum + dump_of(deck, 2));
}

// Record 2 has a bad marker and a bad checksum. Without a status the stop comes right after the
// marker's message and dump, so the checksum is neither reported nor recorded in last_failures().
TEST_F(ReaderTest, WithoutStatusTheFirstFailedCheckStopsTheRun) {
  std::string deck = deck_of(3);
  db::clear_marker(deck, 2);
  db::break_checksum(deck, 2);
  readcb_m::opencb(dir_.write("deck", deck), kUnit);
  readcb_m::readcb(kUnit, buf_.data());
  output();
  try {
    readcb_m::readcb(kUnit, buf_.data());
    FAIL() << "no stop";
  } catch (const iolayer::Stop& stop) {
    EXPECT_EQ(stop.kind, iolayer::Stop::Kind::kDamagedRecord);
    EXPECT_EQ(stop.record, 2);
  }
  EXPECT_EQ(readcb_m::last_failures(), readcb_m::kMarkerFailed);  // the run ends at the first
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
  readcb_m::KEEP = true;
  readcb_m::opencb(dir_.write("deck", deck), kUnit);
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
    readcb_m::readcb(kUnit, buf_.data());
    EXPECT_EQ(output(), reports[n - 1]);
    EXPECT_EQ(buf_, codes_of(deck, n));
  }
  // Damaged records are counted, not failed checks: record 2 fails two and counts once. Record 5
  // is counted although it was not altered, because record 4 carries 9 and 10 is expected next.
  // That makes records 2, 4 and 5.
  EXPECT_EQ(readcb_m::kept().count, 3);
  EXPECT_EQ(readcb_m::kept().first, 2);
  try {
    readcb_m::readcb(kUnit, buf_.data());
    FAIL() << "no stop";
  } catch (const iolayer::Stop& stop) {
    EXPECT_EQ(stop.kind, iolayer::Stop::Kind::kReadFailed);
    EXPECT_EQ(stop.record, 6);
  }
  // A read with a status is the caller's to judge, and opencb starts afresh.
  std::int32_t status = 0;
  // The unit is still open from the reads above, and opening it again is enough to restart.
  // Numbering is expected to begin at 1, so record 2 now fails the sequence check as well and the
  // status becomes -3. KEEP is still on, yet the read isn't counted, because it passes a status.
  readcb_m::opencb(dir_.write("deck", deck), kUnit, &status, 2);
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(readcb_m::kept().count, 0);
  EXPECT_EQ(readcb_m::kept().first, 0);
}

TEST_F(ReaderTest, StartRecordAndReopen) {
  std::string deck = deck_of(6);
  std::string path = dir_.write("deck", deck);
  // The start record does not set the expected number, which is 1 after each open. Record 5 is
  // therefore reported once, its number is then taken over, and record 6 passes.
  readcb_m::opencb(path, kUnit, nullptr, 5);
  std::int32_t status = 0;
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(output(), "Record 5 out of sequence.  Expected 1, got 5\n" + dump_of(deck, 5));
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, 0);  // record 6 was expected to carry 6
  EXPECT_EQ(buf_, codes_of(deck, 6));

  readcb_m::closecb(kUnit, &status);
  EXPECT_EQ(status, 0);
  readcb_m::opencb(path, kUnit, &status);
  EXPECT_EQ(status, 0);
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, 0);  // numbering starts again at 1
  EXPECT_EQ(output(), "");
}

TEST_F(ReaderTest, FailedOpenAndReadsWithoutStatus) {
  std::int32_t status = 0;
  readcb_m::opencb(dir_.path() + "/none", kUnit, &status, 3);
  EXPECT_EQ(status, ENOENT);
  readcb_m::readcb(kUnit, buf_.data(), &status);
  EXPECT_EQ(status, iolayer::kNotOpen);
  EXPECT_EQ(readcb_m::last_record(), 3);  // the record number advances on a failed read

  std::string path = dir_.write("deck", deck_of(1));
  // The deck has one record. Opening accepts each of these starts, and it is the first read that
  // stops: starts below 1 with kBadRecord, starts 2 and INT32_MAX with kPastEnd.
  for (std::int32_t start : {0, -1, INT32_MIN, 2, INT32_MAX}) {
    SCOPED_TRACE(start);
    readcb_m::opencb(path, kUnit, nullptr, start);
    try {
      readcb_m::readcb(kUnit, buf_.data());
      FAIL() << "no stop";
    } catch (const iolayer::Stop& stop) {
      EXPECT_EQ(stop.kind, iolayer::Stop::Kind::kReadFailed);
      // The stop names the start record itself. INT32_MIN is the exception, since no 32-bit number
      // comes before it to count up from, and the read reports INT32_MIN + 1.
      EXPECT_EQ(stop.record, start == INT32_MIN ? INT32_MIN + 1 : start);
      EXPECT_EQ(stop.code, start >= 1 ? iolayer::kPastEnd : iolayer::kBadRecord);
    }
  }
  EXPECT_EQ(output(), "");
}

}  // namespace

#include "iolayer/iolayer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "temp_files.hpp"

namespace {

std::string decimal(std::int64_t v) {
  char buf[32];
  return std::string(buf, iolayer::put_decimal(buf, v));
}

std::string octal(std::int64_t v, int width, int digits) {
  char buf[32];
  return std::string(buf, iolayer::put_octal(buf, v, width, digits));
}

TEST(Numbers, DecimalAtMinimalWidth) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {10, "10"},
               {99, "99"},
               {100, "100"},
               {255, "255"},
               {1000000, "1000000"},
               {-1, "-1"},
               {-40, "-40"},
               {2147483647, "2147483647"},
               {-2147483648LL, "-2147483648"},
               {INT64_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) EXPECT_EQ(decimal(c.value), c.text) << c.value;
}

TEST(Numbers, OctalFields) {
  const struct {
    std::int64_t value;
    int width, digits;
    const char* text;
  } cases[] = {
      {0, 5, 4, " 0000"},    {1793, 5, 4, " 3401"}, {4095, 5, 4, " 7777"}, {8, 5, 4, " 0010"},
      {1, 3, 2, " 01"},      {63, 3, 2, " 77"},     {65, 3, 2, "101"},     {223, 3, 2, "337"},
      {-1, 3, 2, "-01"},     {-32, 3, 2, "-40"},    {-7, 3, 2, "-07"},     {-8, 3, 2, "-10"},
      {4096, 5, 4, "10000"}, {0, 1, 1, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(octal(c.value, c.width, c.digits), c.text) << c.value;
  }
}

TEST(Numbers, OctalField5AgreesWithGeneralFormatterForEveryColumnValue) {
  for (int v = 0; v < 4096; ++v) {
    char buf[16];
    char* end = iolayer::put_octal_field5(buf, v);
    ASSERT_EQ(std::string(buf, end), octal(v, 5, 4)) << v;
  }
}

TEST(ReadInteger, FreeForm) {
  using R = iolayer::IntResult;
  const struct {
    const char* field;
    R result;
    std::int32_t value;
  } cases[] = {
      {"5", R::kValue, 5},
      {"   12   ", R::kValue, 12},
      {"+7", R::kValue, 7},
      {"-3", R::kValue, -3},
      {"42,junk", R::kValue, 42},
      {"42/junk", R::kValue, 42},
      {"42 junk", R::kValue, 42},
      {"2147483647", R::kValue, 2147483647},
      {"-2147483648", R::kValue, INT32_MIN},
      {"0000000000000000000009", R::kValue, 9},
      {",5", R::kNoValue, 0},
      {"  /", R::kNoValue, 0},
      {"", R::kBlank, 0},
      {"     ", R::kBlank, 0},
      {"x", R::kNotNumber, 0},
      {"-u", R::kNotNumber, 0},
      {"12x", R::kNotNumber, 0},
      {"+", R::kNotNumber, 0},
      {"- 5", R::kNotNumber, 0},
      {"1.5", R::kNotNumber, 0},
      {"2147483648", R::kTooLarge, 0},
      {"-2147483649", R::kTooLarge, 0},
      {"99999999999999999999999", R::kTooLarge, 0},
  };
  for (const auto& c : cases) {
    std::int32_t value = 0;
    EXPECT_EQ(iolayer::read_integer(c.field, &value), c.result) << '"' << c.field << '"';
    if (c.result == R::kValue) {
      EXPECT_EQ(value, c.value) << c.field;
    }
  }
}

TEST(Arguments, FieldsAreBlankPaddedOrCut) {
  const char* argv[] = {"prog", "-a", "abcdef", nullptr};
  EXPECT_EQ(iolayer::fetch_argument(3, argv, 1, 5), "-a   ");
  EXPECT_EQ(iolayer::fetch_argument(3, argv, 2, 3), "abc");
  EXPECT_EQ(iolayer::fetch_argument(3, argv, 3, 4), "    ");
  EXPECT_EQ(iolayer::trim_trailing("  name  "), "  name");
  EXPECT_EQ(iolayer::trim_trailing("   "), "");
}

TEST(Reports, ControlCharactersAreShownAsOctal) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"deck.dat", "deck.dat"},
      {"a\nb", "a\\012b"},
      {"\033[2J", "\\033[2J"},
      {std::string("\0\x1f \x7e\x7f", 5), "\\000\\037 ~\\177"},  // the edges of the range
      {"d\xc3\xa9j\xe0 vu", "d\xc3\xa9j\xe0 vu"},                // other bytes stay: names in UTF-8
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(iolayer::visible(c.text), c.shown) << c.text;
  EXPECT_EQ(iolayer::read_failure("a\tb", 3, iolayer::kPastEnd),
            "a\\011b: record 3 cannot be read: past the end of the deck");
}

TEST(Writer, CapturesLinesAndLargeOutputInOrder) {
  iolayer::Writer w(-1);
  std::string sink;
  w.capture(&sink);
  w.line("first");
  std::string big(200000, 'x');
  w.write(big);
  w.put('\n');
  char* p = w.reserve(10);
  p = iolayer::put_decimal(p, 123);
  *p++ = '\n';
  w.commit(p);
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(sink, "first\n" + big + "\n123\n");
}

TEST(Writer, WriteErrorIsKept) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  iolayer::Writer w(fd);
  w.line("lost");
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(w.error(), ENOSPC);
  w.line("more");
  EXPECT_FALSE(w.flush());
  close(fd);
}

// Only a writer to a terminal is told it is one (a binary deck is refused
// there): not one to a pipe, to /dev/null, to a Sink or to a string.
TEST(Writer, ToTerminalOnlyOnATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int tty = ::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  std::string text;
  iolayer::Spool spool;
  EXPECT_TRUE(iolayer::Writer(tty).to_terminal());
  EXPECT_FALSE(iolayer::Writer(ends[1]).to_terminal());
  EXPECT_FALSE(iolayer::Writer(null).to_terminal());
  EXPECT_FALSE(iolayer::Writer(spool).to_terminal());
  EXPECT_FALSE(iolayer::Writer(&text).to_terminal());
  EXPECT_FALSE(iolayer::Writer(-1).to_terminal());
  for (int fd : {tty, ends[0], ends[1], null, master}) ::close(fd);
}

std::string records(int n) {
  std::string deck;
  for (int r = 1; r <= n; ++r) {
    std::string rec(160, '\0');
    rec[0] = static_cast<char>(r & 0xFF);
    rec[1] = static_cast<char>(r >> 8);
    deck += rec;
  }
  return deck;
}

int record_id(const unsigned char* rec) {
  return rec[0] | rec[1] << 8;
}

TEST(RecordFile, ReadsRecordsByNumberAcrossChunks) {
  TempDir dir;
  const int n = iolayer::RecordFile::kChunkRecords * 2 + 5;
  std::string path = dir.write("deck", records(n));
  iolayer::RecordFile f;
  ASSERT_EQ(f.open(path), 0);
  const unsigned char* rec = nullptr;
  for (int r : {1, 2, n, 3, iolayer::RecordFile::kChunkRecords,
                iolayer::RecordFile::kChunkRecords + 1, n - 1}) {
    ASSERT_EQ(f.read(r, &rec), 0) << r;
    EXPECT_EQ(record_id(rec), r);
  }
  EXPECT_EQ(f.read(n + 1, &rec), iolayer::kPastEnd);
  EXPECT_EQ(f.read(INT32_MAX, &rec), iolayer::kPastEnd);
  EXPECT_EQ(f.read(0, &rec), iolayer::kBadRecord);
  EXPECT_EQ(f.read(-5, &rec), iolayer::kBadRecord);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(f.read(1, &rec), iolayer::kNotOpen);
}

TEST(RecordFile, EveryShortTailLengthIsReportedAfterTheLastWholeRecord) {
  TempDir dir;
  for (int tail = 1; tail < 160; ++tail) {
    std::string path =
        dir.write("deck", records(3) + std::string(static_cast<std::size_t>(tail), 'x'));
    iolayer::RecordFile f;
    ASSERT_EQ(f.open(path), 0);
    const unsigned char* rec = nullptr;
    ASSERT_EQ(f.read(3, &rec), 0);
    ASSERT_EQ(f.read(4, &rec), iolayer::kShortTail) << tail;
    EXPECT_EQ(f.tail_bytes(), tail);
    EXPECT_EQ(f.read(5, &rec), iolayer::kPastEnd);
  }
}

TEST(RecordFile, OpenFailures) {
  TempDir dir;
  iolayer::RecordFile f;
  EXPECT_EQ(f.open(dir.path() + "/missing"), ENOENT);
  EXPECT_EQ(f.open(dir.path()), EISDIR);
  EXPECT_EQ(f.open(""), ENOENT);
  EXPECT_EQ(iolayer::reason(iolayer::kPastEnd), "past the end of the deck");
  EXPECT_EQ(iolayer::reason(ENOENT), "No such file or directory");
}

TEST(RecordFile, PipesAreReadFrontToBack) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int n = iolayer::RecordFile::kChunkRecords * 3 + 7;
  std::string deck = records(n) + "xyz";
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < deck.size()) {
      // Small writes: the reader must put records together from pieces.
      ssize_t w =
          write(fds[1], deck.data() + done, std::min<std::size_t>(1000, deck.size() - done));
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    close(fds[1]);
  });
  iolayer::RecordFile f;
  ASSERT_EQ(f.open("/dev/fd/" + std::to_string(fds[0])), 0);
  const unsigned char* rec = nullptr;
  ASSERT_EQ(f.read(2, &rec), 0);
  EXPECT_EQ(record_id(rec), 2);
  EXPECT_EQ(f.read(1, &rec), 0);  // still in the chunk at hand
  ASSERT_EQ(f.read(iolayer::RecordFile::kChunkRecords * 2 + 10, &rec), 0);  // skips a whole chunk
  EXPECT_EQ(record_id(rec), iolayer::RecordFile::kChunkRecords * 2 + 10);
  EXPECT_EQ(f.read(1, &rec), iolayer::kCannotSeek);
  ASSERT_EQ(f.read(n, &rec), 0);
  EXPECT_EQ(record_id(rec), n & 0xFFFF);
  EXPECT_EQ(f.read(n + 1, &rec), iolayer::kShortTail);
  EXPECT_EQ(f.tail_bytes(), 3);
  writer.join();
  close(fds[0]);
}

// The records after one, for the line after a listing that ended before
// the deck: a file by its length, a pipe read to its end (a piece shorter
// than a record is no record) or, when it goes on, only so far, and no
// count where the input may not end.
TEST(RecordFile, RecordsAfterOneAreCountedWithoutReadingThemAsRecords) {
  TempDir dir;
  const int n = iolayer::RecordFile::kChunkRecords * 2 + 7;
  const std::string deck = records(n) + "xyz";
  iolayer::RecordFile f;
  ASSERT_EQ(f.open(dir.write("deck", deck)), 0);
  const unsigned char* rec = nullptr;
  ASSERT_EQ(f.read(3, &rec), 0);
  bool more = true;
  EXPECT_EQ(f.records_after(3, &more), n - 3);
  EXPECT_FALSE(more);
  EXPECT_EQ(f.records_after(n, &more), 0);
  EXPECT_EQ(f.records_after(n + 5, &more), 0);
  EXPECT_FALSE(more);
  EXPECT_EQ(f.read(4, &rec), 0);  // the file is read as before
  EXPECT_EQ(record_id(rec), 4);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < deck.size()) {
      ssize_t w =
          write(fds[1], deck.data() + done, std::min<std::size_t>(1000, deck.size() - done));
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    close(fds[1]);
  });
  iolayer::RecordFile piped;
  ASSERT_EQ(piped.open("/dev/fd/" + std::to_string(fds[0])), 0);
  ASSERT_EQ(piped.read(2, &rec), 0);
  EXPECT_EQ(piped.records_after(2, &more), n - 2);
  EXPECT_FALSE(more);
  writer.join();  // the writer has written it all
  close(fds[0]);

  // A stream that goes on past what is counted: counted only so far. (The
  // writer stops after a while, and the rest is drained, so that it never
  // writes into a pipe with no reader.)
  ASSERT_EQ(pipe(fds), 0);
  std::thread long_writer([&] {
    const std::string block(1 << 16, '\0');
    const std::int64_t blocks =
        (iolayer::RecordFile::kCountedAhead + 4 * iolayer::RecordFile::kChunkRecords) *
        iolayer::kRecordBytes / static_cast<std::int64_t>(block.size());
    for (std::int64_t i = 0; i < blocks; ++i) {
      if (write(fds[1], block.data(), block.size()) <= 0) break;
    }
    close(fds[1]);
  });
  iolayer::RecordFile long_stream;
  ASSERT_EQ(long_stream.open("/dev/fd/" + std::to_string(fds[0])), 0);
  ASSERT_EQ(long_stream.read(1, &rec), 0);
  EXPECT_EQ(long_stream.records_after(1, &more), iolayer::RecordFile::kCountedAhead);
  EXPECT_TRUE(more);
  std::string drain(1 << 16, '\0');
  while (read(fds[0], drain.data(), drain.size()) > 0) {
  }
  long_writer.join();
  long_stream.close();
  close(fds[0]);

  iolayer::RecordFile zeros;
  ASSERT_EQ(zeros.open("/dev/zero"), 0);
  ASSERT_EQ(zeros.read(1, &rec), 0);
  EXPECT_EQ(zeros.records_after(1, &more), -1);
  iolayer::RecordPieces pieces;
  pieces.supply({reinterpret_cast<const unsigned char*>(deck.data()), 1, 3, true, 0});
  ASSERT_EQ(pieces.open("in hand"), 0);
  EXPECT_EQ(pieces.records_after(1, &more), -1);
  iolayer::RecordFile closed;
  EXPECT_EQ(closed.records_after(1, &more), -1);
}

// Records supplied in memory read as a file of them would, within what was
// supplied: past it a deck that goes on reads as not in hand, one that ends
// there as a file's end.
TEST(RecordFile, SuppliedRecordsAreReadInPlace) {
  const std::string deck = records(10) + "xyz";
  const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data());
  const unsigned char* rec = nullptr;
  iolayer::RecordPieces f;
  // Records 4..7 of a deck that goes on.
  f.supply({bytes + 3 * 160, 4, 4, false, 0});
  ASSERT_EQ(f.open("in hand"), 0);
  ASSERT_EQ(f.read(5, &rec), 0);
  EXPECT_EQ(rec, bytes + 4 * 160);  // in place, not copied
  std::int64_t count = 0;
  EXPECT_EQ(f.peek(4, &count), bytes + 3 * 160);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(f.read(3, &rec), iolayer::kNotSupplied);
  EXPECT_EQ(f.read(8, &rec), iolayer::kNotSupplied);
  EXPECT_EQ(f.read(0, &rec), iolayer::kBadRecord);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(f.read(5, &rec), iolayer::kNotOpen);
  // Records 8..10 and the part after them: the deck's end.
  f.supply({bytes + 7 * 160, 8, 3, true, 3});
  ASSERT_EQ(f.open("in hand"), 0);
  ASSERT_EQ(f.read(10, &rec), 0);
  EXPECT_EQ(record_id(rec), 10);
  EXPECT_EQ(f.read(11, &rec), iolayer::kShortTail);
  EXPECT_EQ(f.tail_bytes(), 3);
  EXPECT_EQ(f.read(12, &rec), iolayer::kPastEnd);
}

// Records asked of a supplier a piece at a time read as the file of them
// would: forward, back, the part after the last whole record, the end, and
// a supplier's failure as the read's.
TEST(RecordFile, SuppliedPiecesAreAskedForAsRead) {
  const std::string deck = records(10) + "xyz";
  const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data());
  // Pieces of 3 records (the last one with the part after it); fails past
  // `fail_from`.
  struct Thirds final : iolayer::PieceSupplier {
    const unsigned char* bytes = nullptr;
    int asked = 0;
    std::int64_t fail_from = 100;
    int supply(std::int64_t n, iolayer::Supplied* out) override {
      ++asked;
      if (n >= fail_from) return EIO;
      const std::int64_t first = std::min<std::int64_t>((n - 1) / 3 * 3 + 1, 11);
      const std::int64_t count = std::min<std::int64_t>(3, 10 - first + 1);
      const bool at_end = first + count > 10;
      *out = {bytes + (first - 1) * 160,          first, count, at_end, at_end ? 3 : 0,
              at_end ? bytes + 10 * 160 : nullptr};
      return 0;
    }
  } thirds;
  thirds.bytes = bytes;
  iolayer::RecordPieces f(thirds);
  const unsigned char* rec = nullptr;
  ASSERT_EQ(f.open("pieces"), 0);
  EXPECT_EQ(thirds.asked, 0);
  for (std::int64_t n = 1; n <= 10; ++n) {
    ASSERT_EQ(f.read(n, &rec), 0) << n;
    EXPECT_EQ(record_id(rec), n);
  }
  EXPECT_EQ(thirds.asked, 4);  // a piece, not a record, a call
  std::int64_t count = 0;
  EXPECT_EQ(f.peek(10, &count), bytes + 9 * 160);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(f.read(11, &rec), iolayer::kShortTail);
  EXPECT_EQ(f.tail_bytes(), 3);
  ASSERT_NE(f.tail(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.tail()), 3), "xyz");
  EXPECT_EQ(f.read(12, &rec), iolayer::kPastEnd);
  EXPECT_EQ(thirds.asked, 4);  // past the end nothing more is asked
  ASSERT_EQ(f.read(2, &rec), 0);
  EXPECT_EQ(record_id(rec), 2);
  thirds.fail_from = 4;
  EXPECT_EQ(f.read(5, &rec), EIO);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(f.read(1, &rec), iolayer::kNotOpen);
}

// Record numbers are 64-bit in every source and in the messages that name
// a record: past 2^31 and past 2^32 they neither wrap nor turn negative.
TEST(RecordFile, RecordNumbersPast32Bits) {
  constexpr std::int64_t kFar = (std::int64_t{1} << 32) + 5;
  const std::string deck = records(4) + "xyz";
  const auto* bytes = reinterpret_cast<const unsigned char*>(deck.data());
  const unsigned char* rec = nullptr;
  TempDir dir;
  iolayer::RecordFile file;
  ASSERT_EQ(file.open(dir.write("deck", deck)), 0);
  for (std::int64_t n : {std::int64_t{INT32_MAX} + 1, std::int64_t{3000000000}, kFar}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(file.read(n, &rec), iolayer::kPastEnd);
  }
  // Records numbered from 2^32 + 5, the last of them and a part after it.
  iolayer::RecordPieces pieces;
  pieces.supply({bytes, kFar, 4, true, 3});
  ASSERT_EQ(pieces.open("in hand"), 0);
  ASSERT_EQ(pieces.read(kFar + 3, &rec), 0);
  EXPECT_EQ(record_id(rec), 4);
  std::int64_t count = 0;
  EXPECT_EQ(pieces.peek(kFar + 1, &count), bytes + 160);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(pieces.read(5, &rec), iolayer::kNotSupplied);
  EXPECT_EQ(pieces.read(kFar + 4, &rec), iolayer::kShortTail);
  EXPECT_EQ(pieces.read(kFar + 5, &rec), iolayer::kPastEnd);

  EXPECT_EQ(iolayer::read_failure("deck", 3000000000, iolayer::kPastEnd),
            "deck: record 3000000000 cannot be read: past the end of the deck");
  // Past the last record a listing or an audit numbers, as the programs say it.
  EXPECT_EQ(iolayer::past_limit("deck\n", "the rest is not checked"),
            "deck\\012: more than 2147483647 records: the rest is not checked");
  EXPECT_EQ(iolayer::read_failure("deck", iolayer::kLastNumbered + 1, iolayer::kPastLimit),
            "deck: more than 2147483647 records: the rest is not read");
}

}  // namespace

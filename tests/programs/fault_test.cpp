// Both built programs against the faults that archives, transfers and shells
// hand them: output that cannot be written, decks that are not regular files
// or not decks at all, a read that fails in the middle of a deck, extreme
// command lines and very large decks. Each case checks standard output,
// standard error and the exit status, and that the deck file kept its bytes
// and its modification time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "deck_views.hpp"
#include "deckbuilder.hpp"
#include "iolayer/iolayer.hpp"
#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;

enum class Program { kAudit, kPrint };

std::string name_of(Program p) {
  return p == Program::kAudit ? "deckaudit" : "deckprint";
}

RunResult run(Program p, const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(p == Program::kAudit ? DECKAUDIT_PATH : DECKPRINT_PATH, args, options);
}

// A digest of a file's bytes, read in blocks so that big decks need no copy.
std::size_t digest_of_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::size_t digest = 0;
  while (f) {
    f.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::string_view got(block.data(), static_cast<std::size_t>(f.gcount()));
    digest = digest * 1000003 ^ std::hash<std::string_view>{}(got);
  }
  return digest;
}

timespec mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// A deck file that remembers a digest of its bytes and its modification time, so that a test can
// show that no run changed it.
class Deck {
 public:
  Deck(const TempDir& dir, const std::string& name, const std::string& bytes)
      : Deck(dir.write(name, bytes)) {}
  explicit Deck(std::string path)
      : path_(std::move(path)), digest_(digest_of_file(path_)), mtime_(mtime_of(path_)) {}

  const std::string& path() const { return path_; }

  void expect_unchanged() const {
    SCOPED_TRACE("deck file " + path_);
    EXPECT_EQ(digest_of_file(path_), digest_);
    const timespec now = mtime_of(path_);
    EXPECT_EQ(now.tv_sec, mtime_.tv_sec);
    EXPECT_EQ(now.tv_nsec, mtime_.tv_nsec);
  }

 private:
  std::string path_;
  std::size_t digest_;
  timespec mtime_;
};

// The codes of the lines' images, then the end mark.
std::vector<unsigned char> image_codes(const std::vector<std::string>& lines) {
  std::vector<unsigned char> codes;
  for (const std::string& line : lines) EXPECT_TRUE(db::encode_image(line, codes)) << line;
  codes.push_back(0);
  return codes;
}

std::string image_deck(const std::vector<std::string>& lines) {
  return db::deck_from_codes(image_codes(lines));
}

std::string listing_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Lines of 80 characters without a blank: 85 codes each (two groups).
constexpr int kCodesPerWideLine = 85;
std::vector<std::string> wide_lines(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    std::string line = "CARD" + std::to_string(i);
    line += std::string(80 - line.size(), static_cast<char>('A' + i % 26));
    lines.push_back(line);
  }
  return lines;
}

struct Expect {
  std::string out;
  std::string err;
  int status;
};

void expect_run(Program p, const std::vector<std::string>& args, const RunOptions& options,
                const Expect& expect) {
  RunResult r = run(p, args, options);
  EXPECT_EQ(r.out, expect.out);
  EXPECT_EQ(r.err, expect.err);
  EXPECT_EQ(r.status, expect.status);
}

// Writes bytes into a FIFO from a thread, in small pieces, as a slow producer
// (a decompressor, a network copy) does.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string bytes) : path_(path) {
    // A reader that stops early leaves the writer with EPIPE, not a signal
    // that would end the test.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      opened_ = true;
      if (fd < 0) return;
      for (std::size_t at = 0; at < bytes.size(); at += 77) {
        std::size_t n = std::min<std::size_t>(77, bytes.size() - at);
        if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      close(fd);
    });
  }
  ~FifoWriter() {
    // A program that never opened the FIFO leaves the writer waiting for a
    // reader: one that comes and goes lets it through.
    while (!opened_) {
      int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
    unlink(path_.c_str());
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::string path_;
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

// ------------------------------------------------------------ standard output

TEST(FaultOutput, OutputThatCannotBeWritten) {
  TempDir dir;
  // Output larger than the writer's buffer, so the failure comes mid-run.
  const std::vector<std::string> lines = wide_lines(1500);
  const Deck big(dir, "big", image_deck(lines));
  std::string damaged_bytes = image_deck({"ONE", "TWO", "THREE"});
  db::clear_marker(damaged_bytes, 1);
  const Deck damaged(dir, "damaged", damaged_bytes);
  const Deck sound(dir, "sound", image_deck({"ONE"}));

  RunOptions full;
  full.stdout_path = "/dev/full";
  RunOptions closed;
  closed.close_stdout = true;
  RunOptions broken;
  broken.stdout_broken_pipe = true;
  const std::string nospace = "write error: No space left on device\n";
  const std::string badfd = "write error: Bad file descriptor\n";
  const struct {
    const char* what;
    Program program;
    std::vector<std::string> args;
    const RunOptions& options;
    std::string err;  // after the program's name and ": "; empty for none
    int status;
  } cases[] = {
      {"listing larger than a buffer", Program::kPrint, {big.path()}, full, nospace, 2},
      {"dumps larger than a buffer", Program::kAudit, {"-f", "-a", big.path()}, full, nospace, 2},
      {"stopped at a damaged record", Program::kPrint, {damaged.path()}, full, nospace, 2},
      {"damaged record reported", Program::kAudit, {damaged.path()}, full, nospace, 2},
      {"nothing to write", Program::kAudit, {sound.path()}, full, "", 0},
      // The first failure ends a run of several decks: it is said once.
      {"several decks", Program::kPrint, {big.path(), sound.path(), big.path()}, full, nospace, 2},
      {"several decks", Program::kAudit, {damaged.path(), "-", damaged.path()}, full, nospace, 2},
      {"stopped at a damaged record", Program::kPrint, {damaged.path()}, closed, badfd, 2},
      {"damaged record reported", Program::kAudit, {damaged.path()}, closed, badfd, 2},
      {"nothing to write", Program::kAudit, {"-q", big.path()}, closed, "", 0},
      // A reader that went away (`| head`): the default SIGPIPE ends the run quietly.
      {"listing into a closed pipe", Program::kPrint, {big.path()}, broken, "", 128 + SIGPIPE},
      {"dumps into a closed pipe", Program::kAudit, {"-f", big.path()}, broken, "", 128 + SIGPIPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.program) + ": " + c.what);
    RunResult r = run(c.program, c.args, c.options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err.empty() ? "" : name_of(c.program) + ": " + c.err);
    EXPECT_EQ(r.status, c.status);
  }
  for (const Deck* deck : {&big, &damaged, &sound}) deck->expect_unchanged();
}

// ------------------------------------------------------------ odd decks

TEST(FaultInput, DecksThatAreNotRegularFilesOrNotDecks) {
  TempDir dir;
  const std::vector<std::string> lines = {"      PROGRAM FIFO", "      END"};
  const std::string listing = image_deck(lines);
  const std::string wide = image_deck(wide_lines(8));  // 681 codes: 5 records
  std::string damaged = wide;
  db::break_checksum(damaged, 3);
  const Deck empty(dir, "empty", "");
  const Deck one_byte(dir, "one", "x");
  std::string text;
  for (int i = 0; i < 4; ++i)
    text += "This is a letter, not a deck.\nIt has three lines\nof text.\n";
  const Deck letter(dir, "letter", text);  // one record and a short tail
  const std::string tail = std::to_string(text.size() - 160);
  std::string script;
  for (int i = 0; i < 3; ++i)
    script +=
        "#!/bin/sh\n# Lists every deck in this folder.\nfor deck in *.deck; do\n"
        "  deckprint \"$deck\"\ndone\n";
  const Deck shell_script(dir, "script", script);  // one record and a short tail
  // A text is a card file of the text layout, and a last line says so.
  const auto as_text = [](const Deck& deck) {
    return deck.path() +
           ": looks like Hollerith cards in the text layout (characters of 029): "
           "--format=text --hollerith=029 reads it\n";
  };
  const std::string fifo = dir.path() + "/fifo";
  RunOptions no_stdin;
  no_stdin.close_stdin = true;

  const struct {
    const char* what;
    Program program;
    std::vector<std::string> args;
    std::string fifo_bytes;  // nonempty: written into the FIFO while the program runs
    const RunOptions* options;
    Expect expect;
  } cases[] = {
      {"empty file",
       Program::kPrint,
       {empty.path()},
       "",
       nullptr,
       {"", "deckprint: " + empty.path() + ": record 1 cannot be read: past the end of the deck\n",
        2}},
      {"one-byte file",
       Program::kPrint,
       {one_byte.path()},
       "",
       nullptr,
       {"",
        "deckprint: " + one_byte.path() +
            ": record 1 cannot be read: the deck ends inside the record\ndeckprint: " +
            as_text(one_byte),
        2}},
      // "Th" makes column 1 octal 3205: marker bits, no checksum bit, sequence
      // 133. deckprint accepts a start record that is only out of sequence,
      // then needs the second record for the image that the codes announce.
      // The read failure decides the status.
      {"a text file",
       Program::kAudit,
       {letter.path()},
       "",
       nullptr,
       {"Record 1 out of sequence.  Expected 1, got 133\n" + audit_dump_of(text, 1),
        "deckaudit: " + letter.path() + ": " + tail +
            " bytes after record 1 do not make a whole record\ndeckaudit: " + as_text(letter),
        1}},
      {"a text file",
       Program::kPrint,
       {letter.path()},
       "",
       nullptr,
       {"Record 1 out of sequence.  Expected 1, got 133\n" + dump_of(text, 1),
        "deckprint: " + letter.path() +
            ": record 2 cannot be read: the deck ends inside the record\ndeckprint: " +
            as_text(letter),
        2}},
      // "#!" makes column 1 octal 1022: one marker bit, sequence 18. The start
      // record is accepted out of sequence; that it is not column binary is
      // said after the listing, before the read failure that ends it.
      {"a shell script",
       Program::kPrint,
       {shell_script.path()},
       "",
       nullptr,
       {"Record 1 is not column binary\n" + dump_of(script, 1) +
            "Record 1 out of sequence.  Expected 1, got 18\n" + dump_of(script, 1),
        "deckprint: start record 1 failed the marker check\ndeckprint: " + shell_script.path() +
            ": record 2 cannot be read: the deck ends inside the record\ndeckprint: " +
            as_text(shell_script),
        2}},
      // All zeros fail the marker and the sequence check. The start record's
      // status is that of the last failed check, -3, which the decoder
      // accepts; its first code, 0, is the end mark. The listing ends well,
      // but its start record was no card: status 1.
      {"a device of zeros",
       Program::kPrint,
       {"/dev/zero"},
       "",
       nullptr,
       {"Record 1 is not column binary\n" + dump_of(std::string(160, '\0'), 1) +
            "Record 1 out of sequence.  Expected 1, got 0\n" + dump_of(std::string(160, '\0'), 1),
        "deckprint: start record 1 failed the marker check\n", 1}},
      {"FIFO with a writer", Program::kPrint, {fifo}, listing, nullptr, {listing_of(lines), "", 0}},
      {"FIFO with a writer",
       Program::kAudit,
       {fifo},
       damaged,
       nullptr,
       {"Record 3 checksum does not check\n" + audit_dump_of(damaged, 3), "", 1}},
      {"FIFO with a short tail",
       Program::kAudit,
       {"-q", fifo},
       listing + "12345",
       nullptr,
       {"", "deckaudit: " + fifo + ": 5 bytes after record 1 do not make a whole record\n", 1}},
      // Four whole records hold the first 7 images; the 8th needs record 5.
      {"FIFO with a short tail",
       Program::kPrint,
       {fifo},
       wide.substr(0, 700),
       nullptr,
       {listing_of(wide_lines(7)),
        "deckprint: " + fifo + ": record 5 cannot be read: the deck ends inside the record\n", 2}},
      {"standard input closed",
       Program::kAudit,
       {"/dev/stdin"},
       "",
       &no_stdin,
       {"", "deckaudit: /dev/stdin: No such file or directory\n", 2}},
      {"standard input closed",
       Program::kPrint,
       {"/dev/stdin"},
       "",
       &no_stdin,
       {"", "deckprint: /dev/stdin: No such file or directory\n", 2}},
      // "-" with standard input closed: no deck opened before it stands in.
      {"standard input closed, named -",
       Program::kAudit,
       {letter.path(), "-"},
       "",
       &no_stdin,
       {"==> " + letter.path() + " <==\nRecord 1 out of sequence.  Expected 1, got 133\n" +
            audit_dump_of(text, 1),
        "deckaudit: " + letter.path() + ": " + tail +
            " bytes after record 1 do not make a whole record\ndeckaudit: " + as_text(letter) +
            "deckaudit: standard input: Bad file descriptor\n",
        2}},
      {"standard input closed, named -",
       Program::kPrint,
       {"-", "-"},
       "",
       &no_stdin,
       {"", "deckprint: standard input: Bad file descriptor\n", 2}},
      // A FIFO after another deck.
      {"FIFO among decks",
       Program::kPrint,
       {empty.path(), fifo},
       listing,
       nullptr,
       {"==> " + empty.path() + " <==\n\n==> " + fifo + " <==\n" + listing_of(lines),
        "deckprint: " + empty.path() + ": record 1 cannot be read: past the end of the deck\n", 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.program) + ": " + c.what);
    std::optional<FifoWriter> writer;
    if (!c.fifo_bytes.empty()) writer.emplace(fifo, c.fifo_bytes);
    expect_run(c.program, c.args, c.options != nullptr ? *c.options : RunOptions{}, c.expect);
  }
  for (const Deck* deck : {&empty, &one_byte, &letter, &shell_script}) deck->expect_unchanged();
}

// ------------------------------------------------------------ read errors

// A read that fails with EIO in the middle of a deck, through the shim: the
// run ends with status 2 and a report naming the record that could not be
// read; the records before it are still checked, the images before it listed.
TEST(FaultInput, ReadErrorInTheMiddleOfTheDeck) {
  TempDir dir;
  // About 10,000 records, so that they are read in more than one chunk.
  const std::vector<std::string> lines = wide_lines(18400);
  const std::string sound_bytes = image_deck(lines);
  std::string damaged_bytes = sound_bytes;
  db::clear_marker(damaged_bytes, 7);  // a damaged record before the failure is still reported
  const Deck sound(dir, "sound", sound_bytes);
  const Deck damaged(dir, "damaged", damaged_bytes);
  const std::string fifo = dir.path() + "/fifo";
  const std::string listing = listing_of(lines);
  const std::string record7 = "Record 7 is not column binary\n" + audit_dump_of(damaged_bytes, 7);
  constexpr int kChunk = iolayer::RecordFile::kChunkRecords;

  enum class Source { kFile, kFifo };
  const struct {
    const char* what;
    Program program;
    Source source;
    std::string fault;  // the shim's setting
    int record;         // the record that cannot be read
  } cases[] = {
      {"first read", Program::kAudit, Source::kFile, "DECK_FAIL_READ=1", 1},
      {"first read", Program::kPrint, Source::kFile, "DECK_FAIL_READ=1", 1},
      {"second chunk", Program::kAudit, Source::kFile, "DECK_FAIL_READ=2", kChunk + 1},
      {"second chunk", Program::kPrint, Source::kFile, "DECK_FAIL_READ=2", kChunk + 1},
      // The first read stops short inside record 101, the next one fails.
      {"inside the first chunk", Program::kAudit, Source::kFile, "DECK_FAIL_BYTE=16050", 101},
      {"inside the first chunk", Program::kPrint, Source::kFile, "DECK_FAIL_BYTE=16050", 101},
      {"inside a pipe's stream", Program::kAudit, Source::kFifo, "DECK_FAIL_BYTE=65540", 410},
      {"inside a pipe's stream", Program::kPrint, Source::kFifo, "DECK_FAIL_BYTE=65540", 410},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.program) + ": " + c.what);
    // deckaudit reads on past a damaged record, deckprint would stop there.
    const std::string& bytes = c.program == Program::kAudit ? damaged_bytes : sound_bytes;
    const std::string& path =
        c.source == Source::kFifo ? fifo : (c.program == Program::kAudit ? damaged : sound).path();
    std::optional<FifoWriter> writer;
    if (c.source == Source::kFifo) writer.emplace(fifo, bytes);
    RunOptions options;
    options.env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "DECK_FAIL_PATH=" + path, c.fault,
                   // A preloaded library ahead of a shared sanitizer runtime is fine here.
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    // The reads the shim counts and fails are the record reader's:
    // deckprint on one thread (its threads' reads would take the fault).
    std::vector<std::string> args = {path};
    if (c.program == Program::kPrint) {
      args.insert(args.begin(), "--threads=1");
    }
    RunResult r = run(c.program, args, options);
    EXPECT_EQ(r.err, name_of(c.program) + ": " + path + ": record " + std::to_string(c.record) +
                         " cannot be read: Input/output error\n");
    EXPECT_EQ(r.status, 2);
    if (c.program == Program::kAudit) {
      EXPECT_EQ(r.out, c.record > 7 ? record7 : "");
    } else {
      // Every image that lies wholly before the failing record, nothing after.
      const std::size_t codes_before = static_cast<std::size_t>(c.record - 1) * 156;
      EXPECT_EQ(r.out, listing.substr(0, codes_before / kCodesPerWideLine * 81));
    }
  }
  // The deck that cannot be read does not end a run of several: the next is read.
  std::string next_bytes = image_deck({"NEXT"});
  db::clear_marker(next_bytes, 1);
  const Deck next(dir, "next", next_bytes);
  for (const Program program : {Program::kAudit, Program::kPrint}) {
    SCOPED_TRACE(name_of(program) + ": then another deck");
    const std::string& path = (program == Program::kAudit ? damaged : sound).path();
    RunOptions options;
    options.env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "DECK_FAIL_PATH=" + path,
                   "DECK_FAIL_READ=2", "ASAN_OPTIONS=verify_asan_link_order=0"};
    std::vector<std::string> args = {path, next.path()};
    if (program == Program::kPrint) args.insert(args.begin(), "--threads=1");
    const RunResult r = run(program, args, options);
    EXPECT_TRUE(r.err.starts_with(name_of(program) + ": " + path + ": record " +
                                  std::to_string(kChunk + 1) +
                                  " cannot be read: Input/output error\n"))
        << r.err;
    EXPECT_NE(r.out.find("\n==> " + next.path() + " <==\nRecord 1 is not column binary\n"),
              std::string::npos);
    EXPECT_EQ(r.status, 2);
  }
  sound.expect_unchanged();
  damaged.expect_unchanged();
  next.expect_unchanged();
}

// A read that fails inside a run of sound records that deckaudit takes many
// at a time: the records before the failure are checked and reported in
// their places, damage right before it included, and none after it.
TEST(FaultInput, AuditReadErrorInsideARunOfSoundRecords) {
  TempDir dir;
  std::vector<unsigned char> codes;
  for (int i = 0; i < 3000 * 156; ++i) codes.push_back(static_cast<unsigned char>((i * 11) % 64));
  std::string bytes = db::deck_from_codes(codes);
  db::clear_marker(bytes, 998);
  db::break_checksum(bytes, 1000);
  db::clear_marker(bytes, 1002);  // after the failure: never read
  const Deck deck(dir, "deck", bytes);
  RunOptions options;
  // The first read stops short inside record 1001, the next one fails.
  options.env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "DECK_FAIL_PATH=" + deck.path(),
                 "DECK_FAIL_BYTE=" + std::to_string(1000 * 160 + 80),
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  const RunResult r = run(Program::kAudit, {deck.path()}, options);
  EXPECT_EQ(r.out, "Record 998 is not column binary\n" + audit_dump_of(bytes, 998) +
                       "Record 1000 checksum does not check\n" + audit_dump_of(bytes, 1000));
  EXPECT_EQ(r.err,
            "deckaudit: " + deck.path() + ": record 1001 cannot be read: Input/output error\n");
  EXPECT_EQ(r.status, 2);
}

// ------------------------------------------------------------ command lines

TEST(FaultCommandLine, ExtremeOptionValues) {
  TempDir dir;
  // Record 1: images at positions 1, 6 and 11; record 2 starts with "REC2".
  std::vector<unsigned char> codes = image_codes({"AB", "CD", "EF"});
  codes.pop_back();
  codes.resize(156, 0);
  std::vector<unsigned char> more = image_codes({"REC2"});
  codes.insert(codes.end(), more.begin(), more.end());
  const Deck small(dir, "small", db::deck_from_codes(codes));
  const std::vector<std::string> lines = wide_lines(18400);  // about 10,000 records
  const Deck large(dir, "large", image_deck(lines));
  const int records = static_cast<int>((18400 * kCodesPerWideLine + 1 + 155) / 156);
  const std::string digits(100000, '9');
  RunOptions piped;
  piped.input = read_file(large.path());

  const std::string s = small.path();
  const std::string l = large.path();
  const std::string past =
      ": record " + std::to_string(records + 1) + " cannot be read: past the end of the deck\n";
  const struct {
    std::vector<std::string> args;
    const RunOptions* options;
    Expect expect;
  } cases[] = {
      // A start position past the record's 156 codes starts the stream at
      // the next record.
      {{"-c", "2147483647", s}, nullptr, {"REC2\n", "", 0}},
      {{"-c157", s}, nullptr, {"REC2\n", "", 0}},
      {{"-r", "2147483647", "-c", "2147483647", s},
       nullptr,
       {"", "deckprint: " + s + ": record 2147483647 cannot be read: past the end of the deck\n",
        2}},
      {{"-c", "2147483648", s},
       nullptr,
       {"", "deckprint: option -c: out of range: '2147483648'\n", 2}},
      {{"-r4294967297", s}, nullptr, {"", "deckprint: option -r: out of range: '4294967297'\n", 2}},
      {{"-r", "-2147483649", s},
       nullptr,
       {"", "deckprint: option -r: out of range: '-2147483649'\n", 2}},
      {{"-c", "-2147483648", s},
       nullptr,
       {"", "deckprint: option -c: the start position must be at least 1, not -2147483648\n", 2}},
      {{"-r", "-2147483648", s},
       nullptr,
       {"", "deckprint: option -r: the start record must be at least 1, not -2147483648\n", 2}},
      // Control characters in a value are shown, never sent to the terminal.
      {{"-r", "\n", s}, nullptr, {"", "deckprint: option -r: not a number: '\\012'\n", 2}},
      {{"-c", "1\033[2J", s},
       nullptr,
       {"", "deckprint: option -c: not a number: '1\\033[2J'\n", 2}},
      // The value field holds 125 characters of the argument.
      {{"-c" + digits, s},
       nullptr,
       {"", "deckprint: option -c: out of range: '" + digits.substr(0, 125) + "'\n", 2}},
      {{"-r", std::to_string(records + 1), l}, nullptr, {"", "deckprint: " + l + past, 2}},
      {{"-r", std::to_string(records + 1), "/dev/stdin"},
       &piped,
       {"", "deckprint: /dev/stdin" + past, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 200));
    expect_run(Program::kPrint, c.args, c.options != nullptr ? *c.options : RunOptions{}, c.expect);
  }
  small.expect_unchanged();
  large.expect_unchanged();
}

TEST(FaultCommandLine, HugeArgumentsAndArgumentLists) {
  TempDir dir;
  const std::vector<std::string> lines = {"ONE", "TWO"};
  const std::string bytes = image_deck(lines);
  const Deck deck(dir, "deck", bytes);
  const std::string name(100000, 'n');
  const std::string blanks(99998, ' ');
  std::vector<std::string> many_options(9999, "-q");
  many_options.push_back(deck.path());
  std::vector<std::string> many_decks = {"-f"};
  many_decks.resize(10001, deck.path());
  std::string every_deck;
  for (int i = 0; i < 10000; ++i) {
    every_deck += (i == 0 ? "==> " : "\n==> ") + deck.path() + " <==\n" + audit_dump_of(bytes, 1);
  }
  std::vector<std::string> many_values;
  for (int i = 0; i < 4999; ++i)
    many_values.insert(many_values.end(), {"-c", std::to_string(i % 7 + 1)});
  many_values.insert(many_values.end(), {"-", deck.path()});  // the last -c is 4998 % 7 + 1 = 1

  const std::string too_long = ": File name too long\n";
  const struct {
    const char* what;
    Program program;
    std::vector<std::string> args;
    Expect expect;
  } cases[] = {
      {"100,000-character name", Program::kAudit, {name}, {"", "deckaudit: " + name + too_long, 2}},
      {"100,000-character name", Program::kPrint, {name}, {"", "deckprint: " + name + too_long, 2}},
      // An option is recognised by its first characters; the blanks after it
      // do not matter.
      {"option with 99,998 blanks",
       Program::kAudit,
       {"-f" + blanks, deck.path()},
       {audit_dump_of(bytes, 1), "", 0}},
      {"option with 99,998 blanks",
       Program::kPrint,
       {"-c" + blanks, "1", deck.path()},
       {listing_of(lines), "", 0}},
      {"10,000 arguments, options first", Program::kAudit, many_options, {"", "", 0}},
      {"10,000 decks", Program::kAudit, many_decks, {every_deck, "", 0}},
      {"10,000 arguments, option values", Program::kPrint, many_values, {listing_of(lines), "", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.program) + ": " + c.what);
    expect_run(c.program, c.args, {}, c.expect);
  }
  deck.expect_unchanged();
}

// A file name with control characters, from the command line or the prompt,
// is shown in every report as option values are: one line, nothing that a
// terminal would act on.
TEST(FaultCommandLine, ControlCharactersInFileNamesAreShownEscaped) {
  TempDir dir;
  const std::string odd = "deck\n\033[2J";
  const std::string shown = "deck\\012\\033[2J";
  const std::string missing = dir.path() + "/no " + odd;
  // A link to the process's own memory: it opens, and its first read fails.
  const std::string unreadable = dir.path() + "/mem " + odd;
  ASSERT_EQ(symlink("/proc/self/mem", unreadable.c_str()), 0);
  const Deck tailed(dir, odd, image_deck({"ONE"}) + "12345");
  RunOptions prompt;  // a line read at the prompt holds no control character
  prompt.input = dir.path() + "/no\033[2J\n";
  const std::string nofile = "No such file or directory\n";
  const std::string eio = ": record 1 cannot be read: Input/output error\n";
  const struct {
    Program program;
    std::vector<std::string> args;
    const RunOptions* options;
    std::string out;
    std::string err;  // after the program's name and ": "
    int status;
  } cases[] = {
      {Program::kAudit, {missing}, nullptr, "", dir.path() + "/no " + shown + ": " + nofile, 2},
      {Program::kPrint, {missing}, nullptr, "", dir.path() + "/no " + shown + ": " + nofile, 2},
      {Program::kPrint,
       {},
       &prompt,
       "Enter file name: \n",
       "standard input: not a file name; deckprint - - lists standard input\n",
       2},
      {Program::kAudit, {unreadable}, nullptr, "", dir.path() + "/mem " + shown + eio, 2},
      {Program::kPrint, {unreadable}, nullptr, "", dir.path() + "/mem " + shown + eio, 2},
      {Program::kAudit,
       {"-q", tailed.path()},
       nullptr,
       "",
       dir.path() + "/" + shown + ": 5 bytes after record 1 do not make a whole record\n",
       1},
      {Program::kPrint,
       {"-", "-x" + odd},
       nullptr,
       "",
       "-x" + shown + ": " + nofile +
           "usage: deckprint [-c position] [-r record] [-d] [-k] [-u] [--hollerith[=CODE]] "
           "[--format=LAYOUT] [--threads=N] [-] [deck-file...]\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.program) + " " + testing::PrintToString(c.args));
    expect_run(c.program, c.args, c.options != nullptr ? *c.options : RunOptions{},
               {c.out, name_of(c.program) + ": " + c.err, c.status});
  }
  tailed.expect_unchanged();
}

// ------------------------------------------------------------ memory

// Writes a deck of `records` records whose images fill it, the end mark in
// its last record, record by record through a fixed buffer.
std::string write_filled_deck(const TempDir& dir, const std::string& name, int records) {
  const std::vector<unsigned char> line = [] {
    std::vector<unsigned char> codes = image_codes(wide_lines(1));
    codes.pop_back();
    return codes;
  }();
  const std::int64_t images = (std::int64_t{records} * 156 - 1) / kCodesPerWideLine;
  const std::string path = dir.path() + "/" + name;
  std::ofstream f(path, std::ios::binary);
  db::CodeStreamDeck maker;
  std::string buffer;
  for (std::int64_t i = 0; i < images; ++i) {
    maker.put(line.data(), line.size(), buffer);
    if (buffer.size() >= (1 << 20)) {
      f.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  const unsigned char end_mark = 0;
  maker.put(&end_mark, 1, buffer);
  maker.finish(buffer);
  f.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  EXPECT_TRUE(f.good());
  EXPECT_EQ(maker.records(), records);
  return path;
}

// Peak memory does not grow with the deck: a million records (160 MB) are
// read in the room that ten take.
TEST(FaultMemory, MillionRecordDeckTakesNoMoreMemoryThanTenRecords) {
  if (under_valgrind()) GTEST_SKIP() << "peak memory under valgrind is valgrind's own";
  TempDir dir;
  const Deck small(write_filled_deck(dir, "small", 10));
  const Deck large(write_filled_deck(dir, "large", 1000000));
  constexpr long kMarginKiB = 512;
  // In a sanitizer build, stack-use-after-return detection keeps frames in
  // a fake stack that fills up over the first calls of a long run: that is
  // the checker's memory, not the program's.
  const std::vector<std::string> env = {"ASAN_OPTIONS=detect_stack_use_after_return=0"};
  RunOptions to_null;
  to_null.stdout_path = "/dev/null";
  to_null.env = env;
  RunOptions captured;
  captured.env = env;
  const struct {
    Program program;
    std::vector<std::string> options;
    RunOptions run_options;
    // deckprint's threads hold a bounded number of chunks with their lines,
    // whatever the deck: at most 64 MiB more than one thread.
    long margin_kib = kMarginKiB;
  } cases[] = {
      {Program::kAudit, {"-q"}, captured},
      {Program::kAudit, {}, captured},
      // The listing (about 150 MB) goes to /dev/null; status 0 says that it
      // reached the end mark in the last record.
      {Program::kPrint, {"--threads=1"}, to_null},
      {Program::kPrint, {"--threads=8"}, to_null, 64 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.program) + " " + testing::PrintToString(c.options));
    std::vector<std::string> args = c.options;
    args.push_back(small.path());
    RunResult ten = run(c.program, args, c.run_options);
    args.back() = large.path();
    RunResult million = run(c.program, args, c.run_options);
    for (const RunResult* r : {&ten, &million}) {
      EXPECT_EQ(r->out, "");
      EXPECT_EQ(r->err, "");
      EXPECT_EQ(r->status, 0);
    }
    EXPECT_GT(ten.max_rss_kib, 0);
    EXPECT_LE(million.max_rss_kib, ten.max_rss_kib + c.margin_kib)
        << "ten records: " << ten.max_rss_kib << " KiB, a million: " << million.max_rss_kib
        << " KiB";
  }
  small.expect_unchanged();
  large.expect_unchanged();
}

}  // namespace

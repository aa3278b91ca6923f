// Every input read once, end to end: --format=auto and deckdiff on a pipe,
// a FIFO with a writer and a process substitution, each run bounded by a
// timeout, so that a second open that waits or finds nothing fails the
// test instead of hanging it; and the spools' bounds: an endless input stops
// at a file size limit with a clear message and leaves nothing in the
// temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_program.hpp"
#include "temp_files.hpp"

namespace {

const std::string kExamples = std::string(TEST_DATA_DIR) + "/../../examples/";

// Writes bytes into a FIFO from a thread, in small pieces, as a slow producer does.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string bytes) : path_(path) {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      opened_ = true;
      if (fd < 0) return;
      for (std::size_t at = 0; at < bytes.size(); at += 4093) {
        const std::size_t n = std::min<std::size_t>(4093, bytes.size() - at);
        if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      close(fd);
    });
  }
  ~FifoWriter() {
    // A program that never opened the FIFO leaves the writer waiting.
    while (!opened_) {
      const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

// Runs `program` with `args` from bash, after `setup`, under timeout(1): a
// run that hangs ends with status 124. An argument "@IN@" stands for `in`,
// written into the command as it stands (a name, or <(...)).
RunResult run_bounded(const std::string& setup, const std::string& program,
                      const std::vector<std::string>& args, const std::string& in,
                      const RunOptions& options) {
  std::string command = setup + "; exec timeout 120 " + quoted(program);
  for (const std::string& a : args) command += " " + (a == "@IN@" ? in : quoted(a));
  return run_program("/bin/bash", {"-c", command}, options);
}

enum class Kind { kPipe, kFifo, kSubstitution };

std::string kind_name(Kind k) {
  return k == Kind::kPipe ? "a pipe on /dev/stdin" : k == Kind::kFifo ? "a FIFO" : "<(cat ...)";
}

// A run of `program args` with the input "@IN@" given as `kind`, holding `bytes`.
RunResult run_on(Kind kind, const TempDir& dir, const std::string& bytes,
                 const std::string& program, const std::vector<std::string>& args,
                 RunOptions options = {}) {
  const std::string fifo = dir.path() + "/fifo";
  std::optional<FifoWriter> writer;
  std::string in;
  switch (kind) {
    case Kind::kPipe:
      options.input = bytes;
      in = "/dev/stdin";
      break;
    case Kind::kFifo:
      writer.emplace(fifo, bytes);
      in = quoted(fifo);
      break;
    case Kind::kSubstitution:
      in = "<(cat " + quoted(dir.write("substituted", bytes)) + ")";
      break;
  }
  return run_bounded("true", program, args, in, options);
}

// The lines of a diff after its two header lines, which name the decks.
std::string hunks_of(const std::string& diff) {
  std::size_t at = diff.find('\n');
  at = at == std::string::npos ? at : diff.find('\n', at + 1);
  return at == std::string::npos ? diff : diff.substr(at + 1);
}

TEST(ReadOnce, AnInputThatIsNoFileIsReadOnceEvenWhenItIsIdentifiedFirst) {
  TempDir dir;
  const std::string tmp = dir.path() + "/tmp";
  std::filesystem::create_directory(tmp);
  const std::string damaged = read_file(kExamples + "damaged.deck");
  const std::string sample = read_file(kExamples + "sample.deck");
  const std::string cbn_path = dir.path() + "/sample.cbn";
  ASSERT_EQ(run_program(DECKCONVERT_PATH, {"-t", "cbn", "-o", cbn_path, kExamples + "sample.deck"})
                .status,
            0);
  const std::string cbn = read_file(cbn_path);
  const std::string empty = dir.write("empty.deck", "");
  // More than an input keeps in memory: the rest is kept in a spool.
  std::string big;
  while (big.size() < 3 * 1024 * 1024) big += sample;
  const std::string audited = run_program(DECKAUDIT_PATH, {kExamples + "damaged.deck"}).out;
  // Hollerith cards with a sequence field, the last card first: sorted, and
  // checked, as the file is.
  const std::string reversed_text = dir.path() + "/reversed.txt";
  {
    std::string lines = read_file(kExamples + "sample.txt");
    std::vector<std::string> each;
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      each.push_back(lines.substr(at, end - at + 1));
      at = end + 1;
    }
    std::string reversed;
    for (auto it = each.rbegin(); it != each.rend(); ++it) reversed += *it;
    dir.write("reversed.txt", reversed);
  }
  const std::string dropped_path = dir.path() + "/dropped.deck";
  ASSERT_EQ(run_program(DECKPUNCH_PATH, {"--hollerith", "-o", dropped_path, reversed_text}).status,
            0);
  const std::string dropped = read_file(dropped_path);
  const std::string sorted =
      run_program(DECKCONVERT_PATH, {"-t", "bin", "--sort", dropped_path}).out;
  const std::string out_of_order =
      run_program(DECKAUDIT_PATH, {"--hollerith", "--sequence", dropped_path}).out;
  ASSERT_NE(sorted, dropped);
  ASSERT_NE(out_of_order, "");
  const std::string differ =
      hunks_of(run_program(DECKDIFF_PATH, {kExamples + "damaged.deck", empty}).out);
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    const std::string& bytes;
    std::string out;  // for deckdiff: its hunks
    int status;
  } cases[] = {
      {"deckaudit identifies", DECKAUDIT_PATH, {"--format=auto", "@IN@"}, damaged, audited, 1},
      {"deckaudit identifies a big deck",
       DECKAUDIT_PATH,
       {"-q", "--format=auto", "@IN@"},
       big,
       "",
       0},
      {"deckprint identifies",
       DECKPRINT_PATH,
       {"--format=auto", "@IN@"},
       cbn,
       read_file(kExamples + "sample.txt"),
       0},
      {"deckdiff identifies", DECKDIFF_PATH, {"--format=auto", "@IN@", empty}, damaged, differ, 1},
      {"deckconvert --sort identifies",
       DECKCONVERT_PATH,
       {"-t", "bin", "--sort", "@IN@"},
       dropped,
       sorted,
       0},
      {"deckaudit --sequence",
       DECKAUDIT_PATH,
       {"--hollerith", "--sequence", "@IN@"},
       dropped,
       out_of_order,
       1},
      {"deckdiff, the deck with itself", DECKDIFF_PATH, {"@IN@", "@IN@"}, big, "", 0},
      {"deckdiff identifies, the deck with itself",
       DECKDIFF_PATH,
       {"--format=auto", "@IN@", "@IN@"},
       cbn,
       "",
       0},
      {"deckdiff --listing, the deck with itself",
       DECKDIFF_PATH,
       {"--listing", "@IN@", "@IN@"},
       sample,
       "",
       0},
  };
  RunOptions options;
  options.env = {"TMPDIR=" + tmp};
  for (const auto& c : cases) {
    for (const Kind kind : {Kind::kPipe, Kind::kFifo, Kind::kSubstitution}) {
      SCOPED_TRACE(std::string(c.what) + ", from " + kind_name(kind));
      const RunResult r = run_on(kind, dir, c.bytes, c.program, c.args, options);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_TRUE((c.program == DECKDIFF_PATH ? hunks_of(r.out) : r.out) == c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
  }
}

// What identification read of a pipe is kept on disk, not in memory: a
// deck of 64 MiB takes what one of ten records takes.
TEST(ReadOnce, MemoryDoesNotGrowWithAPipedDeckIdentifiedFirst) {
  if (under_valgrind()) GTEST_SKIP() << "peak memory under valgrind is valgrind's own";
  TempDir dir;
  const std::string sample = read_file(kExamples + "sample.deck");
  std::string big;
  while (big.size() < 64 * 1024 * 1024) big += sample;
  RunOptions small_run;
  small_run.input = sample;
  small_run.env = {"TMPDIR=" + dir.path(), "ASAN_OPTIONS=detect_stack_use_after_return=0"};
  RunOptions big_run = small_run;
  big_run.input = big;
  const std::vector<std::string> args = {"-q", "--format=auto", "/dev/stdin"};
  const RunResult small = run_program(DECKAUDIT_PATH, args, small_run);
  const RunResult large = run_program(DECKAUDIT_PATH, args, big_run);
  for (const RunResult* r : {&small, &large}) {
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err, "");
  }
  EXPECT_GT(small.max_rss_kib, 0);
  EXPECT_LE(large.max_rss_kib, small.max_rss_kib + 2048)
      << "ten records: " << small.max_rss_kib << " KiB, 64 MiB: " << large.max_rss_kib << " KiB";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// An endless input fills no disk: with a file size limit of 1 MiB standing
// for a full disk, each run stops at the limit with the reason, writes
// nothing, and leaves the temporary folder empty (the spools have no name).
TEST(Bounds, AnEndlessInputStopsAtTheDiskAndLeavesNothingBehind) {
  TempDir dir;
  const std::string tmp = dir.path() + "/tmp";
  std::filesystem::create_directory(tmp);
  const std::string too_large = ": File too large\n";
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // Identified first: what identification reads is kept for the conversion.
      {DECKCONVERT_PATH, {"-t", "cbn", "/dev/zero"}, "deckconvert: " + tmp + too_large},
      // Converted into the spool that standard output is copied from.
      {DECKCONVERT_PATH,
       {"-f", "bin", "-t", "cbn", "/dev/zero"},
       "deckconvert: " + tmp + too_large},
      {DECKPRINT_PATH, {"--format=auto", "/dev/zero"}, "deckprint: /dev/zero" + too_large},
      {DECKAUDIT_PATH, {"--format=auto", "/dev/zero"}, "deckaudit: /dev/zero" + too_large},
      // Two streams of noise differ in one endless hunk.
      {DECKDIFF_PATH, {"/dev/urandom", "/dev/urandom"}, "deckdiff: temporary file" + too_large},
  };
  RunOptions options;
  options.env = {"TMPDIR=" + tmp};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    const RunResult r = run_bounded("trap '' XFSZ; ulimit -f 2048", c.program, args, "", options);
    EXPECT_EQ(r.out.size(), 0U);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
  }
}

}  // namespace

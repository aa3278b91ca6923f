#include "read/parallel_listing.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardcode/card_code.hpp"
#include "format/deck_format.hpp"
#include "iolayer/file_parts.hpp"
#include "iolayer/page_buffer.hpp"
#include "iolayer/record_file.hpp"
#include "read/GetImage_m.hpp"
#include "read/Unpack_m.hpp"
#include "record/recordformat.hpp"

namespace parallel_listing {

namespace {

namespace rf = recordformat;

constexpr std::int64_t kCodes = deck_format::kCodes;
constexpr std::int64_t kRecordBytes = deck_format::kRecordBytes;
constexpr int kFirstChar = deck_format::kFirstChar;
// The most codes one group takes: its two counts and 63 significant codes.
constexpr std::int64_t kGroupCodes = 2 + 63;
// Runs are written 64 bytes at once; the codes and the lines have slack.
constexpr std::size_t kRun = 64;
// Records read at once past a chunk's own, as a walk needs them.
constexpr std::int64_t kMoreRecords = 64;
// Records read at once of a chunk's own (40 KiB): read, checked and
// decoded while they are in the core's cache. A chunk read whole at once
// went through memory twice, and the kernel's copy into it with it.
constexpr std::int64_t kPieceRecords = 256;
// Image starts a walk keeps for the meeting, at most: those of its first
// 3 x kMostStarts codes (an image that is kept takes 3 codes or more), 31%
// of a chunk. A walk from a guessed start meets the true walk within
// 78,000 codes at worst on the bench's decks; one that has not met past
// them runs on to the chunk's end, and the chunk after is decoded again.
constexpr std::size_t kMostStarts = std::size_t{1} << 16;
constexpr std::int64_t kStartCodes = 3 * static_cast<std::int64_t>(kMostStarts);
// Images only the stream may decode that a walk from a guessed start
// passes, at most.
constexpr std::size_t kMostSpecials = 4096;

// How a walk ended.
enum class End {
  kExit,     // at the first image start at or past its chunk's end
  kSpecial,  // at an image only the stream may decode
  kFull,     // at an image its lines have no more room for
  kMet,      // an overrun, on an image start of the next chunk's walk
  kUnmet,    // an overrun, at the end of the next chunk without meeting
};

// The deck as the walks see it: codes counted from the start record's
// first, records from the start record (0).
struct Deck {
  std::string file;
  std::int64_t first = 1;    // the start record's number
  std::int64_t records = 0;  // whole records from it on that may be read
  std::int64_t chunk = 1;    // records a chunk
  std::int64_t chunks = 0;
  bool unpack = false;
  std::size_t line_room = 0;  // bytes of lines a walk holds
};

// The walks in hand for `threads` threads: at least 8, so that the
// caller's thread may wait for a quarter of them at once.
std::int64_t ring_size(int threads) {
  return std::max<std::int64_t>(8, 2 * std::int64_t{threads});
}
// The bytes of lines all walks in hand hold together, at most: dense lines
// (a card of 81 bytes in 20 codes) would take 2.5 MiB a chunk and more,
// and twice that with an overrun that crosses the next chunk. A walk that
// fills its room stops, and the listing goes on from there on the caller's
// thread.
constexpr std::size_t kLineBudget = std::size_t{32} << 20;

// A thread's reading: the file through a descriptor of its own, and the
// records as read, before their checks.
// The buffer is page-aligned: the kernel's copy into a buffer off 32-byte
// alignment is several times slower (iolayer/page_buffer.hpp).
struct Part {
  explicit Part(const std::string& name)
      : file(name),
        size(static_cast<std::size_t>((std::max(kPieceRecords, kMoreRecords) + 1) * kRecordBytes)),
        raw(iolayer::page_buffer(size)) {}
  iolayer::FilePart file;
  std::size_t size;
  iolayer::PageBuffer raw;
};

// One image at w[i] (characters) into o (room for getimage_m::kLineRoom),
// when the codes in hand (those before `have`) hold it whole: the index
// after it, o moved past its characters; -1 when they do not. Groups that
// start at or before `sure` lie wholly in hand whatever their counts, one
// test a group; the rest are tested as they come. Always inlined: called
// out of line once an image, the walks took 5% more instructions.
[[gnu::always_inline]] inline std::int64_t image_at(const char* w, std::int64_t i,
                                                    std::int64_t have, char*& o) {
  if (i >= have) return -1;
  std::int32_t n = w[i++] - kFirstChar;
  char* p = o;
  const std::int64_t sure = have - kGroupCodes;
  // One group: its blanks, then its characters, each written a whole run
  // wide (the room holds a run past the line).
  const auto group = [&] {
    const auto RC = static_cast<unsigned char>(w[i] - kFirstChar);
    const auto SC = static_cast<unsigned char>(w[i + 1] - kFirstChar);
    std::memset(p, ' ', kRun);
    p += RC;
    std::memcpy(p, w + i + 2, kRun);
    p += SC;
    i += 2 + SC;
    --n;
  };
  // Groups that surely lie in the codes in hand, then the last ones, each
  // checked first.
  while (n > 0 && i <= sure) group();
  while (n > 0) {
    if (i + 2 > have || i + 2 + (w[i + 1] - kFirstChar) > have) return -1;
    group();
  }
  o = p;
  return i;
}

// The length of an image's line as listed (with -u expanded in place), or
// -1 for an image only the stream may decode: an empty one (the end mark,
// or empty groups), one cut to 80 positions, a line the fast expansion
// refuses. Always inlined, as image_at.
[[gnu::always_inline]] inline std::int32_t listed_length(char* line, std::int32_t length,
                                                         bool unpack) {
  if (length == 0 || length > getimage_m::kImageLength) return -1;
  if (!unpack) return length;
  char expanded[unpack_m::kLineLength + kRun];
  const std::int32_t n = unpack_m::unpack_line(line, static_cast<std::size_t>(length), expanded);
  if (n >= 0) std::memcpy(line, expanded, static_cast<std::size_t>(n));
  return n;
}

// A chunk's walk: its codes, its lines and where its first images start.
class Walk {
 public:
  // Room for a window of codes that moves on with the walk (two pieces and
  // a little more), and for the most lines two chunks' codes make (a line
  // takes at least 3 codes), taken once and never moved: only the pages
  // written are memory.
  explicit Walk(const Deck& deck)
      : w_room_(static_cast<std::size_t>((2 * kPieceRecords + 2 * kMoreRecords) * kCodes)),
        w_(new char[w_room_ + 2 * kRun]),
        out_room_(
            std::min((two_chunks(deck) / 3 + 1) * (getimage_m::kImageLength + 1), deck.line_room) +
            getimage_m::kLineRoom + 1),
        out_(new char[out_room_]),
        start_at_(new std::int64_t[kMostStarts]),
        offsets_(new std::uint32_t[kMostStarts]) {}

  // The codes of two chunks and a little more: what a walk and its
  // overrun may decode.
  static std::size_t two_chunks(const Deck& deck) {
    return static_cast<std::size_t>((2 * deck.chunk + 2 * kMoreRecords) * kCodes);
  }

  // Walks chunk k from code `from` (its first, or a true state in it) to
  // its exit or an image only the stream may decode.
  // A walk from a guessed start (`guessed`) goes on past such an image,
  // keeping where it was: only a walk on the true chain stops there.
  void walk(const Deck& deck, Part& part, std::int64_t k, std::int64_t from, bool guessed) {
    guessed_ = guessed;
    specials_.clear();
    chunk_ = k;
    base_ = from / kCodes;  // the record that holds it: none before it is read
    have_ = 0;
    ended_ = false;
    seq_ = -1;
    used_ = 0;
    lines_ = 0;
    starts_ = 0;
    last_ = {};
    more(deck, part, kPieceRecords, 0);
    at_ = from;
    first_ = from;
    end_ = run<false>(deck, part, (k + 1) * deck.chunk * kCodes, nullptr);
  }

  // Runs on from the exit into the next chunk, until it meets that
  // chunk's walk, reaches its end, or an image only the stream may decode.
  void overrun(const Deck& deck, Part& part, const Walk& next) {
    end_ = run<true>(deck, part, (chunk_ + 2) * deck.chunk * kCodes, &next);
  }

  End end() const { return end_; }
  std::int64_t at() const { return at_; }  // where it ended
  std::int64_t met() const { return met_; }
  std::int64_t lines() const { return lines_; }
  // The lines from image `entry` on (entry: an image whose start is kept),
  // up to `end` bytes of them (all: npos).
  std::string_view from_image(std::int64_t entry, std::size_t end = std::string_view::npos) const {
    const std::size_t at = entry == 0 ? 0 : offsets_[static_cast<std::size_t>(entry)];
    return {out_.get() + at, std::min(end, used_) - at};
  }

  // An image only the stream may decode that a guessed walk went past:
  // where it starts, the lines before it and where they end.
  struct Special {
    std::int64_t at;
    std::int64_t lines;
    std::size_t offset;
  };
  // The first of them after line `entry` begins, nullptr when none.
  const Special* special_after(std::int64_t entry) const {
    for (const Special& s : specials_) {
      if (s.lines > entry) return &s;
    }
    return nullptr;
  }

 private:
  // Reads up to n more records (with the one before the chunk, for its
  // sequence number); false when none more can be had: the file's end or
  // a record that fails a check. The codes before index `needed` (from
  // w_[0]) are no longer needed: when the window has no room for n more
  // records, the records before the one that holds it are dropped and the
  // rest moved to the front (less than an image), base_ moving on with
  // them. The codes stay in the core's cache: a window of two chunks, each
  // code written once, went through memory.
  bool more(const Deck& deck, Part& part, std::int64_t n, std::int64_t needed) {
    if (ended_) return false;
    if (static_cast<std::int64_t>(w_room_) - have_ < n * kCodes) {
      const std::int64_t drop = needed / kCodes * kCodes;
      std::memmove(w_.get(), w_.get() + drop, static_cast<std::size_t>(have_ - drop));
      base_ += drop / kCodes;
      have_ -= drop;
    }
    const std::int64_t next = base_ + have_ / kCodes;  // the next record to read
    const std::int64_t room = static_cast<std::int64_t>(w_room_) / kCodes - have_ / kCodes;
    n = std::min(
        {n, deck.records - next, room, static_cast<std::int64_t>(part.size) / kRecordBytes - 1});
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    // The record before, for the first read of a chunk after the first.
    const std::int64_t before = seq_ < 0 && next > 0 ? 1 : 0;
    const std::int64_t from = deck.first - 1 + next - before;
    std::size_t got = 0;
    const auto bytes = static_cast<std::size_t>((n + before) * kRecordBytes);
    if (part.file.read(static_cast<std::uint64_t>(from * kRecordBytes), part.raw.get(), bytes,
                       &got) != 0) {
      got = 0;
    }
    std::int64_t whole = static_cast<std::int64_t>(got) / kRecordBytes - before;
    if (whole < n) ended_ = true;
    const unsigned char* r = part.raw.get();
    if (before != 0 && whole >= 0) {
      seq_ = deck_format::control(r) & deck_format::kSequenceMask;
      r += kRecordBytes;
    }
    const std::int64_t have = have_;
    for (std::int64_t k = 0; k < whole; ++k, r += kRecordBytes) {
      const std::int32_t control = deck_format::control(r) & deck_format::kSequenceMask;
      // The start record is accepted as it is; the others as the reader
      // takes them.
      if (next + k > 0 && (!rf::marker_ok(r) || !rf::checksum_ok(r) ||
                           control != deck_format::next_sequence(seq_))) {
        ended_ = true;
        break;
      }
      seq_ = control;
      rf::characters(r, w_.get() + have_);
      have_ += kCodes;
    }
    // The runs copied whole read past the codes: what they read is known.
    std::memset(w_.get() + have_, 0, 2 * kRun);
    return have_ > have;
  }

  // Decodes images from at_ while it is before `until`; an overrun stops
  // on an image start of next's walk.
  template <bool kOverrun>
  End run(const Deck& deck, Part& part, std::int64_t until, const Walk* next) {
    std::int64_t base = base_ * kCodes;  // moves on with the window
    const bool unpack = deck.unpack;
    // The state in locals while the walk runs, codes counted from w_[0]:
    // the members, which the lines' stores through char pointers may
    // alias, would be read again after every image.
    const char* const w = w_.get();
    char* const out = out_.get();
    char* o = out + used_;
    char* const last_line = out + (out_room_ - (getimage_m::kLineRoom + 1));
    std::int64_t stop = until - base;
    std::int64_t keep = kOverrun ? 0 : std::min(stop, first_ - base + kStartCodes);
    std::int64_t have = have_;
    std::int64_t i = at_ - base;
    std::int64_t lines = lines_;
    std::size_t starts = starts_;
    std::size_t m = 0;
    // An overrun's last two images (codes from the start record's first),
    // for period().
    std::int64_t last = -1;
    std::int64_t before_last = -1;
    std::size_t last_line_at = 0;
    std::size_t before_last_line_at = 0;
    const auto leave = [&](End end) {
      at_ = base + i;
      used_ = static_cast<std::size_t>(o - out);
      lines_ = lines;
      // An overrun leaves the starts alone: the overrun of the walk before
      // reads them on another thread meanwhile.
      if constexpr (kOverrun) {
        last_ = {last, before_last, last_line_at, before_last_line_at};
      } else {
        starts_ = starts;
      }
      return end;
    };
    for (;;) {
      if (i >= stop) return leave(kOverrun ? End::kUnmet : End::kExit);
      if constexpr (kOverrun) {
        if (next->starts_at(base + i, &m)) {
          met_ = static_cast<std::int64_t>(m);
          return leave(End::kMet);
        }
      }
      if (o > last_line) return leave(End::kFull);
      char* const line = o;
      const std::int64_t c = image_at(w, i, have, o);
      if (c < 0) {
        o = line;
        // The chunk's own records a piece at a time, past them as needed.
        const bool own = base + have < (chunk_ + 1) * deck.chunk * kCodes;
        if (more(deck, part, own ? kPieceRecords : kMoreRecords, i)) {
          const std::int64_t moved = base_ * kCodes - base;
          base += moved;
          i -= moved;
          stop -= moved;
          keep -= moved;
          have = have_;
          continue;
        }
        return leave(End::kSpecial);
      }
      const std::int32_t shown = listed_length(line, static_cast<std::int32_t>(o - line), unpack);
      if (shown < 0) {
        o = line;
        if (!pass_special(kOverrun, {base + i, lines, static_cast<std::size_t>(line - out)})) {
          return leave(End::kSpecial);
        }
        i = c;
        continue;
      }
      o = line + shown;
      *o++ = '\n';
      if constexpr (kOverrun) {
        before_last = last;
        last = base + i;
        before_last_line_at = last_line_at;
        last_line_at = static_cast<std::size_t>(line - out);
      } else if (i < keep) {
        start_at_[starts] = base + i;
        offsets_[starts] = static_cast<std::uint32_t>(line - out);
        ++starts;
      }
      ++lines;
      i = c;
    }
  }

  // An image only the stream may decode: a walk from a guessed start goes
  // on past it, keeping where it was; false when the walk is to stop.
  bool pass_special(bool overrun, const Special& special) {
    if (!guessed_ || overrun || specials_.size() == kMostSpecials) return false;
    specials_.push_back(special);
    return true;
  }

  // Whether this walk keeps an image start at code `at`; *m, the kept
  // starts before it, moves on as an overrun's `at` does.
  bool starts_at(std::int64_t at, std::size_t* m) const {
    while (*m < starts_ && start_at_[*m] < at) ++*m;
    return *m < starts_ && start_at_[*m] == at;
  }

  // An overrun's last two images (code and line offsets), -1 when none.
  struct LastTwo {
    std::int64_t at = -1;
    std::int64_t before = -1;
    std::size_t line = 0;
    std::size_t line_before = 0;
  };
  LastTwo last_;

 public:
  // After an overrun that did not meet (it ran to its end or filled its
  // room): the codes of its last image when it and the one before it are
  // the same line in as many codes, as a deck of one line over and over has
  // them; else 0.
  std::int64_t period() const {
    if (last_.before < 0 || at_ - last_.at != last_.at - last_.before) return 0;
    const std::size_t length = used_ - last_.line;
    if (last_.line - last_.line_before != length) return 0;
    return std::memcmp(out_.get() + last_.line_before, out_.get() + last_.line, length) == 0
               ? at_ - last_.at
               : 0;
  }

 private:
  bool guessed_ = false;
  std::vector<Special> specials_;
  std::size_t w_room_;
  std::unique_ptr<char[]> w_;  // the records' codes as characters, in stream order
  std::int64_t chunk_ = 0;
  std::int64_t base_ = 0;  // the record of w_[0]
  std::int64_t have_ = 0;  // codes in w_
  bool ended_ = false;     // no more codes to be had
  std::int32_t seq_ = -1;  // the sequence number of the record read last; -1: none yet
  std::size_t out_room_;
  std::unique_ptr<char[]> out_;  // the lines
  std::size_t used_ = 0;
  std::int64_t lines_ = 0;
  std::unique_ptr<std::int64_t[]> start_at_;  // where the first images start
  std::unique_ptr<std::uint32_t[]> offsets_;  // and where their lines start
  std::size_t starts_ = 0;                    // how many are kept
  std::int64_t first_ = 0;                    // the code the walk started at
  End end_ = End::kExit;
  std::int64_t at_ = 0;
  std::int64_t met_ = 0;
};

// A chunk's place in the ring of walks in hand.
struct Slot {
  explicit Slot(const Deck& deck) : walk(deck) {}
  Walk walk;
  std::int64_t chunk = -1;
  bool walked = false;   // its walk is done
  bool claimed = false;  // its overrun is being run
  bool done = false;     // and done
};

// What both rings keep the same way: the lock, the next chunk to take, the
// chunks the caller's thread has let go of, and the stop. A chunk has its
// place in the ring while fewer than size_ after the last one let go are
// in hand.
class Turns {
 public:
  // Chunks before k are no longer needed.
  // A thread woken for each place freed, not all of them for each: those
  // that find nothing to take would only contend for the lock.
  void release(std::int64_t k) {
    const std::lock_guard lock(mu_);
    for (; released_ < k; ++released_) work_.notify_one();
  }
  void quit() {
    const std::lock_guard lock(mu_);
    quit_ = true;
    work_.notify_all();
  }

 protected:
  Turns(std::int64_t chunks, std::int64_t size) : chunks_(chunks), size_(size) {}

  // Under the lock: whether the next chunk has its place in the ring.
  bool may_take() const { return next_ < chunks_ && next_ < released_ + size_; }
  // Under the lock: waits until the next chunk may be taken or none will
  // be; false when the thread is to stop.
  bool wait_turn(std::unique_lock<std::mutex>& lock) {
    work_.wait(lock, [&] { return quit_ || next_ >= chunks_ || may_take(); });
    return !quit_ && next_ < chunks_;
  }

  std::int64_t chunks_;
  std::int64_t size_;
  std::mutex mu_;
  std::condition_variable work_;  // a chunk may be taken
  std::condition_variable news_;  // the chunk the caller's thread waits for is ready
  std::int64_t waiting_ = -1;     // that chunk; -1: none
  std::int64_t next_ = 0;         // the next chunk to take
  std::int64_t released_ = 0;     // chunks before it are no longer needed
  bool quit_ = false;
};

// The walks in hand and who does what next.
class Ring final : public Turns {
 public:
  Ring(const Deck& deck, std::int64_t start, int threads)
      : Turns(deck.chunks, ring_size(threads)), deck_(deck), start_(start) {
    for (std::int64_t k = 0; k < size_; ++k) slots_.push_back(std::make_unique<Slot>(deck));
  }

  Slot& slot(std::int64_t k) { return *slots_[static_cast<std::size_t>(k % size_)]; }

  // A thread's work: chunks in turn, each walk, then the overruns it makes
  // possible.
  void work() {
    Part part(deck_.file);
    std::unique_lock lock(mu_);
    while (wait_turn(lock) && take(part, lock)) {
    }
  }

  // The caller's thread: waits for chunk k's walk and overrun, walking the
  // next chunks itself meanwhile (with `part`, its own) while it may take
  // them. The caller's thread is one of the walks: woken once a chunk or
  // more while the walks ran on all the cores, it took a core from one of
  // them each time, and on 2 cores that was a tenth of the listing's time.
  // A chunk not done yet, when there is no chunk to take: waits for a
  // quarter of the ring after it too, so that the caller's thread wakes
  // once for them all. Chunk k + size_ / 4 done needs the walk after it,
  // which has its place in the ring also while the caller waits after a
  // walk not met.
  void wait_done(std::int64_t k, Part& part) {
    std::unique_lock lock(mu_);
    while (!ready(k, false) && may_take() && take(part, lock)) {
    }
    if (!ready(k, false)) wait(lock, std::min(k + size_ / 4, deck_.chunks - 1), false);
    wait(lock, k, false);
  }
  void wait_walked(std::int64_t k) {
    std::unique_lock lock(mu_);
    wait(lock, k, true);
  }
  // The true chain starts an image at code `at`, and the images before it
  // repeat every `period` codes: the walks of the chunks taken from now on
  // start where that repetition puts an image.
  void hint(std::int64_t at, std::int64_t period) {
    const std::lock_guard lock(mu_);
    hint_at_ = at;
    hint_period_ = period;
  }

 private:
  // Where chunk k's walk starts (under the lock): its first code, or the
  // first image start of the hint's repetition in it. Without a hint a walk
  // in a deck of one line over and over can fall into step with the wrong
  // repetition, never meeting the true one, and the chunk after each of
  // those is decoded again on the caller's thread. Any start is sound: the
  // lines before the meeting are dropped.
  std::int64_t guess(std::int64_t k) const {
    const std::int64_t first = k * deck_.chunk * kCodes;
    if (hint_period_ <= 0 || hint_at_ > first) return first;
    const std::int64_t g =
        first + (hint_period_ - (first - hint_at_) % hint_period_) % hint_period_;
    return g < first + deck_.chunk * kCodes ? g : first;
  }

  // Under the lock, when may_take(): walks the next chunk with `part`, then
  // the overruns it makes possible; false when there was none to walk.
  bool take(Part& part, std::unique_lock<std::mutex>& lock) {
    if (next_ >= deck_.chunks) return false;
    const std::int64_t k = next_++;
    Slot& s = slot(k);
    s.chunk = k;
    s.walked = s.claimed = s.done = false;
    const std::int64_t from = k == 0 ? start_ : guess(k);
    lock.unlock();
    // A part that could not open the file reads no records: the walk stops
    // at its first image, as one that only the stream may decode.
    s.walk.walk(deck_, part, k, from, k != 0);
    lock.lock();
    s.walked = true;
    tell(k);
    overrun_if_ready(k - 1, part, lock);
    overrun_if_ready(k, part, lock);
    return true;
  }

  void overrun_if_ready(std::int64_t k, Part& part, std::unique_lock<std::mutex>& lock) {
    if (k < 0) return;
    Slot& s = slot(k);
    if (s.chunk != k || !s.walked || s.claimed) return;
    const bool last = k + 1 >= deck_.chunks;
    if (!last && (slot(k + 1).chunk != k + 1 || !slot(k + 1).walked)) return;
    s.claimed = true;
    if (!last && s.walk.end() == End::kExit) {
      lock.unlock();
      s.walk.overrun(deck_, part, slot(k + 1).walk);
      lock.lock();
    }
    s.done = true;
    tell(k);
  }

  bool ready(std::int64_t k, bool walked) {
    const Slot& s = slot(k);
    return s.chunk == k && (walked ? s.walked : s.done);
  }
  void wait(std::unique_lock<std::mutex>& lock, std::int64_t k, bool walked) {
    waiting_ = k;
    waiting_walked_ = walked;
    news_.wait(lock, [&] { return ready(k, walked); });
    waiting_ = -1;
  }
  // Under the lock, after chunk k moved on: wakes the caller's thread only
  // when that is what it waits for. Woken for every walk and overrun, it
  // took a core from a walk each time, on a machine of two.
  void tell(std::int64_t k) {
    if (k == waiting_ && ready(k, waiting_walked_)) news_.notify_one();
  }

  const Deck& deck_;
  std::int64_t start_;
  std::vector<std::unique_ptr<Slot>> slots_;
  bool waiting_walked_ = false;   // the chunk waited for: its walk only, not its overrun
  std::int64_t hint_at_ = -1;     // hint(): a true image start
  std::int64_t hint_period_ = 0;  // and the period before it; 0: none
};

// Hollerith cards: every record a line of its own, so each chunk of
// records is listed on its own, with nothing to meet.

// The deck as the card threads see it: records counted from the start
// record (0).
struct CardDeck {
  std::string file;
  std::int64_t first = 1;    // the start record's number
  std::int64_t records = 0;  // whole records from it on, numbered at most kLastNumbered
  std::int64_t chunk = 1;    // records a chunk
  std::int64_t chunks = 0;
  const card_code::CardCode* code = nullptr;
};

// put_card's vector ways write 80 bytes whatever the line's length.
constexpr std::size_t kCardSlack = 128;

// A chunk's lines and what they counted.
struct CardSlot {
  explicit CardSlot(const CardDeck& deck)
      : room(static_cast<std::size_t>(deck.chunk) * listing::kCardLineBytes + kCardSlack),
        text(new char[room]) {}
  std::size_t room;
  std::unique_ptr<char[]> text;  // taken once and never moved: only the pages written are memory
  std::size_t used = 0;
  listing::CardsEnd seen;  // its cards and their columns that are no character
  bool whole = false;      // every record of the chunk was read
  std::int64_t chunk = -1;
  bool ready = false;
};

// Reads chunk k's records with `file` into `raw` and lists them into s.
// Reads chunk k's records with `file`, kPieceRecords at a time into `raw`
// (listed while they are in the core's cache), and lists them into s.
void list_chunk(const CardDeck& deck, const iolayer::FilePart& file, unsigned char* raw,
                std::int64_t k, CardSlot& s) {
  const std::int64_t first = k * deck.chunk;
  const std::int64_t want = std::min(deck.chunk, deck.records - first);
  s.seen = {};
  char* p = s.text.get();
  std::int64_t done = 0;
  while (done < want && file.error() == 0) {
    const auto bytes =
        static_cast<std::size_t>(std::min(want - done, kPieceRecords) * kRecordBytes);
    const auto at = static_cast<std::uint64_t>((deck.first - 1 + first + done) * kRecordBytes);
    std::size_t have = 0;
    while (have < bytes) {
      std::size_t got = 0;
      if (file.read(at + have, raw + have, bytes - have, &got) != 0 || got == 0) break;
      have += got;
    }
    const std::int64_t count = static_cast<std::int64_t>(have) / kRecordBytes;
    p = listing::put_cards(*deck.code, raw, count, deck.first + first + done, p, &s.seen);
    done += count;
    if (have < bytes) break;
  }
  // A file that shrank or failed: the listing meets it itself.
  s.whole = done == want;
  s.used = static_cast<std::size_t>(p - s.text.get());
}

// A thread's own means of reading records: its descriptor and a piece.
struct CardReader {
  explicit CardReader(const std::string& name)
      : file(name),
        raw(iolayer::page_buffer(static_cast<std::size_t>(kPieceRecords * kRecordBytes))) {}
  iolayer::FilePart file;
  iolayer::PageBuffer raw;
};

// The chunks in hand and who lists which next: each thread takes the next
// chunk while fewer than size_ are in hand, the caller writes them in order.
class CardRing final : public Turns {
 public:
  CardRing(const CardDeck& deck, int threads)
      : Turns(deck.chunks, std::max<std::int64_t>(4, 2 * std::int64_t{threads})), deck_(deck) {
    for (std::int64_t k = 0; k < size_; ++k) slots_.push_back(std::make_unique<CardSlot>(deck));
  }

  CardSlot& slot(std::int64_t k) { return *slots_[static_cast<std::size_t>(k % size_)]; }

  void work() {
    const CardReader own(deck_.file);
    std::unique_lock lock(mu_);
    while (wait_turn(lock)) take(own, lock);
  }

  // The caller's thread: chunk k once it is listed, listing the next chunks
  // itself (with `own`) while it may take them, as the image walks' caller
  // does: a third thread on two cores took a core from a lister each time
  // it was woken.
  CardSlot& wait(std::int64_t k, const CardReader& own) {
    std::unique_lock lock(mu_);
    while (!ready(k) && may_take()) take(own, lock);
    waiting_ = k;
    news_.wait(lock, [&] { return ready(k); });
    waiting_ = -1;
    return slot(k);
  }

 private:
  bool ready(std::int64_t k) { return slot(k).chunk == k && slot(k).ready; }

  // Under the lock, when may_take(): lists the next chunk with `own`.
  void take(const CardReader& own, std::unique_lock<std::mutex>& lock) {
    const std::int64_t k = next_++;
    CardSlot& s = slot(k);
    s.chunk = k;
    s.ready = false;
    lock.unlock();
    list_chunk(deck_, own.file, own.raw.get(), k, s);
    lock.lock();
    s.ready = true;
    if (k == waiting_) news_.notify_one();
  }

  const CardDeck& deck_;
  std::vector<std::unique_ptr<CardSlot>> slots_;
};

}  // namespace

int default_threads() {
  return std::min(iolayer::usable_cores(), kMostThreads);
}

Lister::Lister(int threads, std::int32_t chunk_records)
    : threads_(std::max(1, threads)), chunk_records_(std::max(1, chunk_records)) {}

listing::RegionEnd Lister::list(const listing::RegionStart& start, iolayer::Writer& out) {
  counts_ = {};
  listing::RegionEnd end{0, start.code};
  const std::int64_t size = iolayer::regular_size(std::string(start.file));
  if (size < 0) return end;
  Deck deck;
  deck.file = std::string(start.file);
  deck.first = start.record;
  deck.records =
      std::min(size / kRecordBytes - (deck.first - 1), iolayer::kLastNumbered - deck.first + 1);
  deck.chunk = chunk_records_;
  deck.chunks = deck.records <= 0 ? 0 : (deck.records + deck.chunk - 1) / deck.chunk;
  deck.unpack = start.unpack;
  deck.line_room = kLineBudget / static_cast<std::size_t>(ring_size(threads_) + 1);
  if (deck.chunks < 2) return end;
  counts_.chunks = deck.chunks;

  Ring ring(deck, start.code, threads_);
  // The caller's thread walks too: threads_ - 1 more.
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(threads_ - 1));
  for (int t = 1; t < threads_; ++t) threads.emplace_back([&ring] { ring.work(); });
  // A chunk of the caller's own, for a chunk decoded again.
  Walk again(deck);
  Part part(deck.file);

  // The true chain: walk k's lines from image `entry` on, then its overrun's.
  std::int64_t k = 0;
  std::int64_t entry = 0;
  ring.wait_done(0, part);
  const Walk* walk = &ring.slot(0).walk;
  for (;;) {
    if (const Walk::Special* special = walk->special_after(entry)) {
      out.write(walk->from_image(entry, special->offset));
      end.images += special->lines - entry;
      end.code = special->at;
      break;
    }
    out.write(walk->from_image(entry));
    end.images += walk->lines() - entry;
    end.code = walk->at();
    if (out.failed() || walk->end() == End::kSpecial) break;
    if (walk->end() == End::kExit) break;  // the last chunk
    if (walk->end() == End::kMet) {
      ++counts_.met;
      entry = walk->met();
      ring.release(k + 1);
      ring.wait_done(++k, part);
      walk = &ring.slot(k).walk;
      continue;
    }
    // Unmet: the chunk after the next decoded again from the true state.
    // Full: the chunk that holds the true state (this one, or the next
    // for an overrun) decoded on from there.
    const std::int64_t at = walk->at();
    // An overrun that met nothing: its lines may tell where the chunks'
    // walks are to start.
    if (const std::int64_t period = walk->period()) ring.hint(at, period);
    const std::int64_t from = walk->end() == End::kUnmet
                                  ? k + 2
                                  : std::min(std::max(k, at / (deck.chunk * kCodes)), k + 2);
    if (from >= deck.chunks || part.file.error() != 0) break;
    if (from > k) ring.wait_done(from - 1, part);
    ring.wait_done(from, part);
    k = from;
    ++counts_.redone;
    again.walk(deck, part, k, at, false);
    if (again.end() == End::kExit && k + 1 < deck.chunks) {
      ring.wait_walked(k + 1);
      again.overrun(deck, part, ring.slot(k + 1).walk);
    }
    ring.release(k);
    entry = 0;
    walk = &again;
  }
  ring.quit();
  for (std::thread& t : threads) t.join();
  return end;
}

listing::CardsEnd Lister::list_cards(const listing::CardsStart& start, iolayer::Writer& out) {
  counts_ = {};
  listing::CardsEnd end;
  const std::int64_t size = iolayer::regular_size(std::string(start.file));
  if (size < 0 || start.code == nullptr) return end;
  CardDeck deck;
  deck.file = std::string(start.file);
  deck.first = start.record;
  deck.records =
      std::min(size / kRecordBytes - (deck.first - 1), iolayer::kLastNumbered - deck.first + 1);
  deck.chunk = chunk_records_;
  deck.chunks = deck.records <= 0 ? 0 : (deck.records + deck.chunk - 1) / deck.chunk;
  deck.code = start.code;
  if (deck.chunks < 2) return end;
  counts_.chunks = deck.chunks;

  CardRing ring(deck, threads_);
  // The caller's thread lists too: threads_ - 1 more.
  std::vector<std::thread> threads;
  const auto n = static_cast<int>(std::min<std::int64_t>(threads_ - 1, deck.chunks));
  threads.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int t = 0; t < n; ++t) threads.emplace_back([&ring] { ring.work(); });
  const CardReader own(deck.file);
  for (std::int64_t k = 0; k < deck.chunks; ++k) {
    const CardSlot& s = ring.wait(k, own);
    out.write(std::string_view(s.text.get(), s.used));
    if (s.seen.first_no_character_record != 0 && end.first_no_character_record == 0) {
      end.first_no_character_record = s.seen.first_no_character_record;
      end.first_no_character_column = s.seen.first_no_character_column;
    }
    end.cards += s.seen.cards;
    end.no_character += s.seen.no_character;
    const bool stop = !s.whole || out.failed();
    ring.release(k + 1);
    if (stop) break;
  }
  ring.quit();
  for (std::thread& t : threads) t.join();
  return end;
}

}  // namespace parallel_listing

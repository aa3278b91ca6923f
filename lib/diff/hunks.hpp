// Unified-diff hunks, as `diff -u` (GNU diffutils) writes them, from a
// stream of common, removed and added lines.
//
// The caller hands over lines in order: common() for a line both decks
// keep, change() for a stretch removed from the first and added in the
// second. The HunkWriter gathers the context and writes each hunk when it
// closes: "@@ -a,b +c,d @@" (",b" left out when b is 1; an empty range
// "a,0" names the line before it), then the lines: " " common, "-" removed,
// "+" added. Changes with at most 2N common lines between them share a
// hunk. With records on, the header also names the record of the hunk's
// first line in each deck: "@@ -a,b +c,d @@ record R1 | record R2" (for an
// empty side, the record of the line before, or "start"). Without them
// (the lines are cards), a hunk that changes a card into another names the
// first such card and the columns in which the two differ:
// "@@ -18,3 +18,3 @@ card 19 column 30", "... card 19 columns 7, 30 and
// 41", a run of columns as "columns 3-80" (column_text()).
//
// With colour on, the lines carry the escape sequences GNU diff --color
// writes: the "---" and "+++" lines bold, "@@ ... @@" cyan, removed lines
// red, added lines green, each reset before its line end.
//
// A hunk's counts come before its lines, so its lines wait until it closes:
// in memory up to kMemoryBody bytes, past that in a spool (iolayer::Spool,
// an unnamed temporary file with a limit). Memory is bounded by N and that
// limit, not by the decks. Nothing is thrown; a failure of the temporary
// file (an errno, or the spool's kTooMuchToKeep) is a code from finish().
#ifndef DECK_HUNKS_HPP
#define DECK_HUNKS_HPP

#include <cstdint>
#include <string>
#include <string_view>

#include "cardcode/card_code.hpp"
#include "diff/deck_lines.hpp"
#include "iolayer/spool.hpp"
#include "iolayer/writer.hpp"

namespace hunks {

// The colours, as GNU diff's default palette has them.
inline constexpr std::string_view kBold = "\033[1m";
inline constexpr std::string_view kCyan = "\033[36m";
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kReset = "\033[0m";

// The columns in which two card keys differ, as a hunk header names them:
// "column 30", "columns 7, 30 and 41", "columns 3-80", "columns 1-4 and 9";
// "" when the cards are the same.
std::string column_text(std::string_view a, std::string_view b);

// How a line's key is written as text.
class Render {
 public:
  enum class Kind {
    kOctal,      // a card key: its line of the octal layout (card_octal.hpp)
    kHollerith,  // a card key: its columns as characters of `code`
    kText,       // the key is the text
  };
  explicit Render(Kind kind, const card_code::CardCode* code = nullptr)
      : kind_(kind), code_(code) {}
  // Writes the line's text, `before_end` and a line end.
  void line(iolayer::Writer& out, std::string_view key, std::string_view before_end = {}) const;

 private:
  Kind kind_;
  const card_code::CardCode* code_;
};

// The lines of the hunk being gathered: a Sink for a Writer, memory first,
// then a temporary file.
class Body final : public iolayer::Sink {
 public:
  static constexpr std::size_t kMemoryBody = 2 * 1024 * 1024;

  // `limit`: the spool's.
  explicit Body(std::uint64_t limit = iolayer::kSpoolLimit) : spill_(limit) {}
  ~Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  int put(const char* p, std::size_t n) override;
  // Writes everything put since the last replay on `out` and empties the body.
  // Returns 0 or the errno of the temporary file.
  int replay(iolayer::Writer& out);

 private:
  std::string memory_;
  iolayer::Spool spill_;
};

// Told of each change as it is written, in order: `removed` lines of the
// first deck from line first_a on go, `added` lines of the second from line
// first_b on come (lines count from 1; for a count of 0, the first line is
// the one the change stands before). The viewer marks cards with it.
class Changes {
 public:
  virtual ~Changes() = default;
  virtual void changed(std::int64_t first_a, std::int64_t removed, std::int64_t first_b,
                       std::int64_t added) = 0;
};

class HunkWriter {
 public:
  // `header` (the "--- DECK1" and "+++ DECK2" lines) goes before the first hunk.
  // `spill_limit`: the most a hunk's lines may take in the temporary file.
  HunkWriter(iolayer::Writer& out, const Render& render, std::int64_t context, bool records,
             std::string header, std::uint64_t spill_limit = iolayer::kSpoolLimit);
  HunkWriter(const HunkWriter&) = delete;
  HunkWriter& operator=(const HunkWriter&) = delete;

  // A line both decks keep: `key`, from record_a of the first deck and
  // record_b of the second.
  void common(std::string_view key, std::int64_t record_a, std::int64_t record_b);
  // n common lines with nothing to show, the last of them from record_a and
  // record_b. requires: idle(). The `context` lines after them must come
  // through common(), being the next hunk's leading context.
  void skipped(std::int64_t n, std::int64_t record_a, std::int64_t record_b);
  // The first `removed` lines of `a` go, the first `added` of `b` come. The
  // buffers keep them: the caller drops them.
  void change(const deck_lines::LineBuffer& a, std::int64_t removed,
              const deck_lines::LineBuffer& b, std::int64_t added);
  // Writes the open hunk. Returns 0 or the errno of the temporary file.
  int finish();
  // Tells `changes` (nullptr: no one) of every change from here on.
  void tell(Changes* changes) { changes_ = changes; }
  // Colours the hunks (not the header, which the caller colours).
  void color(bool on) { color_ = on; }

  // Whether the temporary file has failed: nothing more can be written,
  // and finish() tells why.
  bool failed() const { return error_ != 0 || body_out_.failed(); }
  // Whether no hunk is open, so that common lines only go to the context.
  bool idle() const { return !open_; }
  std::int64_t context() const { return context_; }

 private:
  struct Side {
    std::int64_t line = 0;         // lines taken so far
    std::int64_t last_record = 0;  // record of the last line taken
    std::int64_t start = 0;        // first line of the open hunk
    std::int64_t count = 0;        // its lines in the hunk
    std::int64_t first_record = 0;
    std::int64_t before_record = 0;
  };
  void open_hunk();
  void put(char mark, std::string_view key);
  static void to_body(Side& side, std::int64_t record);
  void put_context();
  int close_hunk();
  static std::string range(const Side& side);
  static void put_record(std::string& text, const Side& side);

  iolayer::Writer& out_;
  Render render_;
  std::int64_t context_;
  bool records_;
  std::string header_;
  Body body_;
  iolayer::Writer body_out_;
  deck_lines::LineBuffer ring_;  // the last common lines, at most context_
  bool open_ = false;
  std::int64_t gap_ = 0;  // common lines since the last change
  Side a_;
  Side b_;
  int error_ = 0;
  Changes* changes_ = nullptr;
  bool color_ = false;
  std::string card_;  // " card N columns ..." of the open hunk, or empty
};

}  // namespace hunks

#endif  // DECK_HUNKS_HPP

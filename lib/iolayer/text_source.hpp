// A text read once or twice, in memory that does not grow with it.
//
// deckpunch checks every line of a text before it writes anything, then
// reads the text again to encode it. A regular file (named, or standard
// input redirected from one) is simply read twice, from where it began. Any
// other text (a pipe, a FIFO, a terminal, a device) can be read only once,
// so the first pass keeps a copy of what it reads in an unnamed temporary
// file, the spool, and the second pass reads that: never memory. A text
// that is read once (a deck file written as the text is checked) keeps no
// copy.
//
// The spool is a Spool (spool.hpp) in the folder given to open() (deckpunch
// names the deck's folder with -o, else the temporary folder): an unnamed
// file that vanishes with the process however the process ends, with the
// programs' limit.
//
// Callers may rely on:
//   - read() fills the buffer but at the end of the text, in one system
//     call per buffer for a regular file and one write to the spool per
//     buffer for anything else;
//   - a failure is a value: which side failed (the text or the spool) and
//     the code (an errno, or kTooMuchToKeep past the spool's limit); a full
//     disk while spooling is the spool's ENOSPC;
//   - no descriptor of its own is 0, 1 or 2;
//   - standard input redirected from a file is left at the file's end.
#ifndef DECK_TEXT_SOURCE_HPP
#define DECK_TEXT_SOURCE_HPP

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "iolayer/spool.hpp"

namespace iolayer {

class TextSource {
 public:
  enum class Side { kText, kSpool };
  struct Failure {
    Side side = Side::kText;
    int code = 0;  // errno, or a layer code (reason() of record_file.hpp tells it)
  };

  TextSource() = default;
  ~TextSource();
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // Opens the text (standard input when `name` is empty or "-") and, when
  // it is no regular file and is to be read again (`again`), makes the
  // spool in `spool_folder` (empty: the temporary folder), which takes at
  // most `spool_limit` bytes. False on failure (see failure()).
  bool open(const std::string& name, const std::string& spool_folder, bool again = true,
            std::uint64_t spool_limit = kSpoolLimit);

  // First pass: reads from the text, keeping a copy in the spool if there
  // is one. Second and later passes (after rewind(), only for a text opened
  // to be read again): reads the file or the spool again.
  // Returns the bytes read (n, or fewer only at the end of the text), or -1
  // on failure.
  std::ptrdiff_t read(char* buf, std::size_t n);
  // What is read from now on in the first pass is not kept: a refused line
  // has ended the run, and the rest is read only to measure that line.
  void stop_keeping() { keep_ = false; }
  // Reads the rest of a text that is no regular file and drops it: a
  // refused text is still taken whole, so that a program writing it into a
  // pipe does not die of a broken pipe on its way.
  void drain();
  // Back to the start of the text for another pass.
  void rewind();

  bool spooled() const { return spool_ != nullptr; }
  const Failure& failure() const { return failure_; }

 private:
  bool fail(Side side, int code);

  int fd_ = -1;
  bool own_fd_ = false;  // opened here, closed here (not standard input)
  bool regular_ = false;
  off_t start_ = 0;  // where a regular file's text begins
  off_t at_ = 0;     // the offset of the next positional read
  std::unique_ptr<Spool> spool_;
  std::atomic<bool> keep_{true};  // set by the reader, read by the thread reading ahead
  bool first_pass_ = true;
  Failure failure_;
};

}  // namespace iolayer

#endif  // DECK_TEXT_SOURCE_HPP

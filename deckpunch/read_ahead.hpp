// deckpunch's text read ahead: while the lines of one block are checked or
// encoded, a thread of its own reads the next blocks, so that the copies the
// kernel makes of the text are not the encoder's time.
//
// The text is read in blocks of kBlock bytes into a ring of kSlots blocks.
// The caller takes them in order, each one where it lies: a block has kFront
// bytes of room in front of it, for the end of a line that began in the
// block before, and kBack readable bytes after it, for scans that read a
// little past the text. The first block of each pass is read by the caller
// itself: a text of one block, however often it is read again (--repeat),
// never waits for the thread, and a text that is never read to its end
// (one refused early) starts no thread.
//
// Callers may rely on:
//   - the blocks are the text's bytes in order, each full but the last, as
//     TextSource::read() gives them; a failed read is a block with `failed`
//     set, after which nothing more is read in that pass;
//   - TextSource is used by the thread only between the caller's take() and
//     the end of a pass (or hold()); restart() and hold() wait until the
//     thread has left it, so that the caller may rewind, drain or ask it
//     for its failure afterwards;
//   - with classify(), the thread also classifies each block for the
//     encoding core (encoder::TextClasses) once it has read it, so that a
//     pass that encodes finds that done;
//   - memory: kSlots blocks and their classes, whatever the size of the text.
#ifndef DECK_READ_AHEAD_HPP
#define DECK_READ_AHEAD_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "encode/scan_kernel.hpp"
#include "encode/text_scan.hpp"
#include "iolayer/page_buffer.hpp"
#include "iolayer/text_source.hpp"

namespace deckpunch {

class ReadAhead {
 public:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kFront = 256;
  static constexpr std::size_t kBack = 128;
  static constexpr std::size_t kSlots = 3;

  struct Block {
    char* data = nullptr;  // kFront writable bytes before it, kBack readable after
    std::size_t size = 0;
    bool end = false;     // the last block of the text (size < kBlock)
    bool failed = false;  // the read failed: TextSource::failure() says how
    const encoder::TextClasses* classes = nullptr;  // with classify(): its classes
  };

  explicit ReadAhead(iolayer::TextSource& text);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block of the pass, waiting for it. The caller holds the
  // blocks it took until it gives them back, at most two at a time.
  Block take();
  // The oldest block the caller holds is free again.
  void give_back();
  // Another pass from the start of the text: every block is given back.
  void restart();
  // The thread leaves the text alone from now on, until restart().
  void hold();
  // From the next pass on (or this one, before its first take()), every
  // block comes classified with `kernel`, or none does.
  void classify(bool on, encoder::Kernel kernel);

  // Memory the caller may read before any block is taken (kBack bytes).
  const char* empty() const { return reinterpret_cast<const char*>(memory_.get()) + kFront; }

 private:
  char* slot(std::uint64_t n) const {
    return reinterpret_cast<char*>(memory_.get()) + kSlotBytes * (n % kSlots) + kFront;
  }
  Block read_block(std::uint64_t n);
  void run();
  void stop_thread_reading(std::unique_lock<std::mutex>& lock);

  static constexpr std::size_t kSlotBytes = kFront + kBlock + kBack;
  static_assert(kFront % 64 == 0 && kSlotBytes % 64 == 0, "each block starts 64-byte aligned");

  iolayer::TextSource& text_;
  // Page-aligned, and so is every block in it (the read copies fastest).
  iolayer::PageBuffer memory_;
  std::unique_ptr<encoder::TextClasses> classes_[kSlots];
  bool classify_ = false;  // set while the thread is idle
  encoder::Kernel kernel_ = encoder::kFastest;
  // Between the caller and the thread, under the mutex. Blocks [0, filled_)
  // of the pass are read; the caller has taken [0, taken_) and given back
  // [0, freed_).
  std::mutex mutex_;
  std::condition_variable wake_;
  Block blocks_[kSlots];
  std::uint64_t filled_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t freed_ = 0;
  bool ended_ = false;    // the caller has taken the last block of the pass
  bool reading_ = false;  // the thread may read the next blocks of the pass
  bool busy_ = false;     // the thread is in a read
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace deckpunch

#endif  // DECK_READ_AHEAD_HPP

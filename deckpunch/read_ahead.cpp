/*
 * Hands blocks of text from a background thread to one caller through a ring of slots, with one
 * mutex and one condition variable for both directions. take() reads block 0 itself and then lets
 * run() fill the following slots, which give_back() frees for reuse. Reads happen with the mutex
 * released, so the counters and flags decide who may use the source and each slot.
 */
#include "read_ahead.hpp"

#include <cstring>

namespace deckpunch {

// The memory is zeroed once: the scans may read past the text into it.
ReadAhead::ReadAhead(iolayer::TextSource& text)
    : text_(text), memory_(iolayer::page_buffer(kSlotBytes * kSlots)) {
  std::memset(memory_.get(), 0, kSlotBytes * kSlots);
  for (auto& classes : classes_) classes = std::make_unique<encoder::TextClasses>(kBlock);
}

void ReadAhead::classify(bool on, encoder::Kernel kernel) {
  const std::lock_guard<std::mutex> lock(mutex_);
  classify_ = on;
  kernel_ = kernel;
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

ReadAhead::Block ReadAhead::read_block(std::uint64_t n) {
  Block block;
  block.data = slot(n);
  const std::ptrdiff_t got = text_.read(block.data, kBlock);
  block.failed = got < 0;
  block.size = got < 0 ? 0 : static_cast<std::size_t>(got);
  // A text of exactly 262144 bytes gives a full block with end unset, then an empty one that ends
  // the pass.
  block.end = block.failed || block.size < kBlock;
  if (classify_ && !block.failed) {
    encoder::TextClasses& classes = *classes_[n % kSlots];
    classes.classify(block.data, block.size, kernel_);
    block.classes = &classes;
  }
  return block;
}

ReadAhead::Block ReadAhead::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_ == 0) {
    // The first block of a pass, read here: the thread is not reading.
    lock.unlock();
    const Block block = read_block(0);
    lock.lock();
    blocks_[0] = block;
    filled_ = taken_ = 1;
    ended_ = block.end;
    if (!block.end) {
      reading_ = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      wake_.notify_all();
    }
    return block;
  }
  if (ended_) return {slot(taken_), 0, true, false};  // nothing after the end
  wake_.wait(lock, [this] { return filled_ > taken_; });
  const Block block = blocks_[taken_++ % kSlots];
  ended_ = block.end;
  return block;
}

void ReadAhead::give_back() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The check keeps freed_ from passing taken_, so a surplus call frees no block still waiting
    // to be taken.
    if (freed_ < taken_) ++freed_;
  }
  wake_.notify_all();
}

void ReadAhead::stop_thread_reading(std::unique_lock<std::mutex>& lock) {
  // Cleared before the wait, or the thread could start another read as soon as busy_ drops.
  reading_ = false;
  wake_.wait(lock, [this] { return !busy_; });
}

void ReadAhead::restart() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_thread_reading(lock);
    filled_ = taken_ = freed_ = 0;
    ended_ = false;
  }
  text_.rewind();
}

void ReadAhead::hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_thread_reading(lock);
}

void ReadAhead::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // With blocks 0 to 2 filled and none given back, 3 - 0 is not below kSlots; one give_back()
    // lets block 3 overwrite slot 0.
    wake_.wait(lock, [this] { return quit_ || (reading_ && filled_ - freed_ < kSlots); });
    if (quit_) return;
    const std::uint64_t n = filled_;
    busy_ = true;
    lock.unlock();
    const Block block = read_block(n);
    lock.lock();
    busy_ = false;
    blocks_[n % kSlots] = block;
    filled_ = n + 1;
    if (block.end) reading_ = false;
    wake_.notify_all();
  }
}

}  // namespace deckpunch

#include "fuzz_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fuzz {

namespace {
std::string& input_name() {
  static std::string name;
  return name;
}
}  // namespace

void name_input(const std::string& name) {
  input_name() = name;
}

void check(bool ok, const char* what) {
  if (ok) return;
  (void)std::fprintf(stderr, "invariant broken: %s%s%s\n", what, input_name().empty() ? "" : " in ",
                     input_name().c_str());
  std::abort();
}

std::uint8_t Params::byte() {
  return at_ < size_ ? data_[at_++] : 0;
}

std::int32_t Params::int32() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{byte()} << (8 * i);
  return static_cast<std::int32_t>(v);
}

std::string_view Params::rest() const {
  return at_ < size_ ? std::string_view(reinterpret_cast<const char*>(data_ + at_), size_ - at_)
                     : std::string_view();
}

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader went away: the rest is not wanted
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One FIFO per process, made on first use and removed at exit.
const std::string& fifo_path() {
  static const std::string path = [] {
    // A reader that stops early leaves the writer with EPIPE, not a signal.
    (void)::signal(SIGPIPE, SIG_IGN);
    std::string dir = (std::filesystem::temp_directory_path() / "deckfuzz.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
    std::string fifo = dir + "/deck";
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    static std::string to_remove = dir;
    (void)std::atexit([] { std::filesystem::remove_all(to_remove); });
    return fifo;
  }();
  return path;
}

}  // namespace

struct DeckFile::Writer {
  std::string bytes;
  std::atomic<bool> opened{false};  // past its open: the FIFO had a reader
  std::thread thread;
};

DeckFile::DeckFile(std::string_view bytes, bool as_fifo) {
  if (as_fifo) {
    name_ = fifo_path();
    writer_ = new Writer;
    writer_->bytes = std::string(bytes);
    writer_->thread = std::thread([this] {
      // Blocks until the reader opens the FIFO (or the destructor does).
      int fd = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
      writer_->opened = true;
      if (fd < 0) return;
      write_all(fd, writer_->bytes);
      ::close(fd);
    });
  } else {
    memfd_ = ::memfd_create("deck", MFD_CLOEXEC);
    if (memfd_ < 0) throw std::runtime_error("memfd_create");
    write_all(memfd_, bytes);
    name_ = "/proc/self/fd/" + std::to_string(memfd_);
  }
}

DeckFile::~DeckFile() {
  if (memfd_ >= 0) ::close(memfd_);
  if (writer_ != nullptr) {
    // A writer still waiting for a reader (the code under test never opened
    // the deck) is let through by a reader that leaves at once; its writes
    // then fail with EPIPE, as do those of a writer whose reader has closed.
    // The code under test must have closed the deck by now.
    while (!writer_->opened) {
      int fd = ::open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer_->thread.join();
    delete writer_;
  }
}

}  // namespace fuzz

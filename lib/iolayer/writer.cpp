#include "iolayer/writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace iolayer {

void Writer::capture(std::string* sink) {
  flush();
  sink_ = sink;
}

void Writer::write(std::string_view text) {
  // A text of a buffer or more goes straight to the target, after what is
  // buffered: copying it first would only cost a pass over memory.
  if (text.size() >= kCapacity) {
    drain();
    if (error_ != 0) return;
    if (sink_ != nullptr) {
      sink_->append(text);
    } else if (stream_ != nullptr) {
      error_ = stream_->put(text.data(), text.size());
    } else {
      error_ = write_all(fd_, text.data(), text.size());
    }
    return;
  }
  while (!text.empty()) {
    if (used_ == kCapacity) drain();
    std::size_t n = std::min(text.size(), kCapacity - used_);
    std::memcpy(buf_.data() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

// Empties the buffer into the target; on failure the output is dropped.
void Writer::drain() {
  if (error_ == 0 && used_ > 0) {
    if (sink_ != nullptr) {
      sink_->append(buf_.data(), used_);
    } else if (stream_ != nullptr) {
      error_ = stream_->put(buf_.data(), used_);
    } else {
      error_ = write_all(fd_, buf_.data(), used_);
    }
  }
  used_ = 0;
}

bool Writer::flush() {
  drain();
  return error_ == 0;
}

bool Writer::to_terminal() const {
  return fd() >= 0 && ::isatty(fd()) != 0;
}

int write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

namespace {

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to say it
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void report(Writer& out, std::string_view program, std::string_view text) {
  std::string line;
  line.reserve(program.size() + text.size() + 3);
  line.append(program).append(": ").append(text).push_back('\n');
  report_raw(out, line);
}

void report_raw(Writer& out, std::string_view text) {
  out.flush();
  write_stderr(text);
}

}  // namespace iolayer

/*
 * Holds each heading back until put() or a caller's take() claims it.
 */
#include "cli/headings.hpp"

namespace headings {

void HeadedOutput::head(std::string_view name) {
  pending_ = "==> ";
  pending_.append(name).append(" <==\n");
}

std::string HeadedOutput::take() {
  if (pending_.empty()) return {};
  std::string text = written_ ? "\n" + pending_ : pending_;
  pending_.clear();
  written_ = true;
  return text;
}

int HeadedOutput::put(const char* p, std::size_t n) {
  if (!pending_.empty()) {
    const std::string heading = take();
    // take() has already cleared the heading, so a failed write is not followed by a second
    // attempt on the next put().
    if (const int rc = iolayer::write_all(fd_, heading.data(), heading.size()); rc != 0) return rc;
  }
  return iolayer::write_all(fd_, p, n);
}

}  // namespace headings

// The standard output of a program that reads several decks: each deck's
// output under a heading line "==> NAME <==", as head(1) writes them, with
// a blank line before every heading but the first one written.
//
// A HeadedOutput is the Sink of the program's Writer. A heading is set
// before a deck is read and goes out just before the first byte that the
// deck's output sends through the Writer, so that a deck with nothing to say
// gets no heading; the caller may also take it and write it itself (a deck
// that was read but listed nothing). Without a heading the bytes pass as
// they are. Callers may rely on: no write(2) of its own but the heading's,
// one per deck at most.
#ifndef DECK_HEADINGS_HPP
#define DECK_HEADINGS_HPP

#include <cstddef>
#include <string>
#include <string_view>

#include "iolayer/writer.hpp"

namespace headings {

class HeadedOutput final : public iolayer::Sink {
 public:
  explicit HeadedOutput(int fd) : fd_(fd) {}

  // The heading of the next deck, `name` as it is to be shown; it replaces
  // one still pending.
  void head(std::string_view name);
  // The pending heading's text, now counted as written; "" when none is.
  std::string take();
  // Forgets the pending heading: its deck wrote nothing.
  void drop() { pending_.clear(); }

  int put(const char* p, std::size_t n) override;

 private:
  int fd_;
  std::string pending_;
  bool written_ = false;  // a heading went out: the next one follows a blank line
};

}  // namespace headings

#endif  // DECK_HEADINGS_HPP

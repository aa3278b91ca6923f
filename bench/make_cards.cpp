// make_cards: makes a deck of Hollerith cards from a text, for bench/run.
//
// usage: make_cards CODE BYTES TEXT > DECK
//
// Punches each line of TEXT as one card in card code CODE (029, 026f, 026c),
// its characters in columns 1 on and blanks after them (the encoding core's
// HollerithCoder, as deckpunch --hollerith makes them), and goes through the
// text again and again until the deck holds BYTES bytes or more (whole cards;
// BYTES 0: the text once). A character the code does not have, or past
// column 80, is an error. The same arguments always give the same bytes.
//
// Exit status: 0 done, 2 trouble (reported on standard error).
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "encode/hollerith_coder.hpp"

namespace {

int fail(const std::string& text) {
  (void)std::fprintf(stderr, "make_cards: %s\n", text.c_str());
  return 2;
}

bool write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: make_cards CODE BYTES TEXT > DECK");
  const card_code::CardCode* code = card_code::find(argv[1]);
  if (code == nullptr) return fail(std::string("no such card code: ") + argv[1]);
  std::uint64_t bytes = 0;
  const std::string_view size(argv[2]);
  if (std::from_chars(size.data(), size.data() + size.size(), bytes).ptr != size.end()) {
    return fail("not a number: " + std::string(size));
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) return fail(std::string(argv[3]) + ": " + std::strerror(errno));

  const encoder::HollerithCoder coder(*code);
  // The text's cards once, then written as many times as it takes.
  std::string once;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    std::string record(160, '\0');
    if (coder.record(line, record.data()).fault != encoder::HollerithLine::Fault::kNone) {
      return fail(std::string(argv[3]) + ": line " + std::to_string(number) + ": no card of " +
                  std::string(code->name()));
    }
    once += record;
  }
  if (once.empty()) return fail(std::string(argv[3]) + ": no lines");
  std::uint64_t written = 0;
  do {
    if (!write_all(once)) return fail(std::string("standard output: ") + std::strerror(errno));
    written += once.size();
  } while (written < bytes);
  return 0;
}

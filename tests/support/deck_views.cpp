/*
 * Computes in memory the dumps, codes and card files that serve as expected output, with the
 * record and card layout code called directly. A deck is one string of 160-byte records, and a
 * record is found by its offset alone, so n must lie within the deck. The short dump is cut from
 * the long one, which keeps the two in step.
 */
#include "deck_views.hpp"

#include <cstdlib>

#include "cardfile/card_layout.hpp"
#include "record/recordformat.hpp"

namespace {

const unsigned char* record(const std::string& deck, int n) {
  return reinterpret_cast<const unsigned char*>(deck.data()) + (n - 1) * 160;
}

}  // namespace

std::string audit_dump_of(const std::string& deck, int n, bool chars) {
  recordformat::Columns cols;
  recordformat::getcols(record(deck, n), cols);
  iolayer::Writer w(-1);
  std::string s;
  w.capture(&s);
  w.line("Record " + std::to_string(n) + ":");
  if (chars) recordformat::dumpchars(w, cols);
  recordformat::dumpcols(w, cols);
  w.flush();
  return s;
}

std::string dump_of(const std::string& deck, int n) {
  // No character rows are asked for, so cutting through the first newline leaves just the octal
  // rows.
  std::string dump = audit_dump_of(deck, n);
  return dump.substr(dump.find('\n') + 1);
}

std::vector<unsigned char> codes_of(const std::string& deck, int n) {
  std::vector<unsigned char> buf(156);
  recordformat::codes(record(deck, n), buf.data());
  return buf;
}

std::string in_layout(const std::string& layout, const std::string& deck) {
  const card_layout::Layout to = card_layout::layout_named(layout).value();
  const std::int64_t count = static_cast<std::int64_t>(deck.size() / 160);
  // Room for every card at its largest; the string is cut to the written length after encoding.
  std::string out(static_cast<std::size_t>(count * card_layout::max_card_bytes(to) + 8), '\0');
  card_layout::Fault fault;
  const auto* begin = reinterpret_cast<unsigned char*>(out.data());
  const unsigned char* end =
      card_layout::Encoder(to, card_code::default_code())
          .encode(record(deck, 1), count, 1, reinterpret_cast<unsigned char*>(out.data()), &fault);
  if (end == nullptr) std::abort();  // a card that cannot be written: the test's own fault
  out.resize(static_cast<std::size_t>(end - begin));
  return out;
}

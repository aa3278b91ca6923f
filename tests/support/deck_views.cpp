/*
 * Renders one record of an in-memory deck through recordformat and an iolayer writer; the dump
 * without a header line is cut from the one that has it.
 */
#include "deck_views.hpp"

#include "recordformat.hpp"

namespace {

// n counts from 1, so record 2 starts at byte 160.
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
  // Flush before s is returned, as the writer may still hold text.
  w.flush();
  return s;
}

std::string dump_of(const std::string& deck, int n) {
  std::string dump = audit_dump_of(deck, n);
  return dump.substr(dump.find('\n') + 1);
}

std::vector<unsigned char> codes_of(const std::string& deck, int n) {
  std::vector<unsigned char> buf(156);
  recordformat::codes(record(deck, n), buf.data());
  return buf;
}

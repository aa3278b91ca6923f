// What the programs show of a record, computed in-process for expected output.
#ifndef DECK_TESTS_DECK_VIEWS_HPP
#define DECK_TESTS_DECK_VIEWS_HPP

#include <string>
#include <vector>

// The octal column dump (five lines) of record n (1-based) of a deck.
std::string dump_of(const std::string& deck, int n);

// deckaudit's dump of record n: header line, character rows when asked, octal dump.
std::string audit_dump_of(const std::string& deck, int n, bool chars = false);

// The 156 character codes of record n.
std::vector<unsigned char> codes_of(const std::string& deck, int n);

// The deck's records as a card file of another layout ("cbn", "ebcdic" or
// "text", a text in 029), as deckconvert -t writes it. requires: every
// card can be written in it.
std::string in_layout(const std::string& layout, const std::string& deck);

#endif  // DECK_TESTS_DECK_VIEWS_HPP

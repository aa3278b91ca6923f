// The comparison of two decks card by card, written as a unified diff.
//
// A Comparison belongs to its caller, as do the two record sources it reads
// and the writer it writes to: the program hands in two deck files and its
// standard output, the viewer records in memory and a writer of its own.
// The decks are seen as lines (deck_lines.hpp): one line a card, shown in
// octal or as the characters of a card code, or the lines of deckprint -k's
// listing. Where they differ, lines are aligned by content (alignment.hpp)
// within a window of kWindow lines a deck, and hunks are written as diff -u
// writes them (hunks.hpp). Callers may rely on: memory is bounded by the
// window and the context, not by the decks; cards the decks share are
// skipped in bulk, a chunk of records at a time; nothing is thrown, and the
// outcome is a value that only the program turns into words and a status.
#ifndef DECK_COMPARISON_HPP
#define DECK_COMPARISON_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "cardcode/card_code.hpp"
#include "diff/alignment.hpp"
#include "diff/deck_lines.hpp"
#include "diff/hunks.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"

namespace comparison {

// The most lines of each deck that one alignment takes.
inline constexpr std::int64_t kWindow = 10000;

struct Options {
  // The decks' names: opened on the sources, and shown in the headers.
  std::string names[2];
  // Lines of context around each change (-U N).
  std::int64_t context = 3;
  // Cards as characters of this code; nullptr: as octal column values.
  const card_code::CardCode* hollerith = nullptr;
  // Compare deckprint -k's listings instead of the cards.
  bool listing = false;
  // Find only whether the decks differ: no output.
  bool quiet = false;
  // The output in GNU diff's colours (hunks.hpp).
  bool color = false;
  // The most lines of each deck one alignment takes (at least 2); smaller
  // than kWindow only to try the windows' seams on small decks.
  std::int64_t window = kWindow;
  // Told of every change, with its lines (nullptr: no one).
  hunks::Changes* changes = nullptr;
};

struct Result {
  enum class Outcome {
    kSame,
    kDifferent,
    kDeckFault,    // deck `deck` (0 or 1) could not be read to its end: `fault`
    kSpillFailed,  // the temporary file of a long hunk failed: `code` is the errno
    kWriteFailed,  // the writer failed: `code` is the errno
  };
  Outcome outcome = Outcome::kSame;
  int deck = 0;
  deck_lines::Fault fault;
  int code = 0;
};

class Comparison {
 public:
  Comparison(const Options& options, iolayer::RecordSource& first, iolayer::RecordSource& second,
             iolayer::Writer& out);
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Compares the decks from their first records to their ends and flushes
  // the writer.
  Result run();

 private:
  bool open();
  bool fault(Result* result) const;
  void skip_common_cards();
  bool share_a_line();
  bool align_window();
  void commit(std::int64_t removed_end, std::int64_t added_end);
  Result flushed(Result result);

  Options options_;
  iolayer::Writer& out_;
  deck_lines::CardLines cards_[2];
  deck_lines::ListingLines listings_[2];
  deck_lines::DeckLines* lines_[2];
  deck_lines::LineBuffer buffers_[2];
  hunks::HunkWriter hunks_;
  alignment::Aligner aligner_;
  std::vector<std::uint64_t> hashes_;  // the second window's, sorted; reused
  bool different_ = false;
};

// The report of a deck that could not be read to its end, after the
// program's name: "NAME: reason".
std::string fault_text(const std::string& name, const deck_lines::Fault& fault);

}  // namespace comparison

#endif  // DECK_COMPARISON_HPP

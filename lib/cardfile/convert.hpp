// Converting a card file from one layout to another, through the column
// values that every layout shares.
//
// The cards come from a record source (a LayoutSource over the file, which
// decodes any layout to records) and go, encoded in the target layout, to a
// writer the caller hands in; with no writer the conversion only checks
// that every card can be converted. Callers may rely on: the first card
// that cannot be converted (a cbn column with a parity error or a card
// mark out of place, a card cut short, a line that is no card, a column
// with no EBCDIC code) ends the run with its card and column, and nothing
// of that card is written; memory does not grow with the file.
//
// A Join writes the cards of several files, one after the other, as one
// card file, and with Ranges only the cards they keep, counted from 1 over
// all the files. Every card read is checked, those that are not kept too;
// bin and ebcdic cards before a kept one are passed over unread where the
// file allows it (layout_source.hpp), and once no card after those read can
// be kept, no more is read.
#ifndef DECK_CONVERT_HPP
#define DECK_CONVERT_HPP

#include <cstdint>
#include <string>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/card_order.hpp"
#include "cardfile/card_ranges.hpp"
#include "cardfile/layout_source.hpp"
#include "iolayer/writer.hpp"

namespace convert {

struct Outcome {
  enum class Kind {
    kDone,
    kFault,        // a card cannot be converted: `fault`
    kOpenFailed,   // the file could not be opened: `code`
    kReadFailed,   // record `fault.card` could not be read: `code`
    kWriteFailed,  // the writer failed: `code`
  };
  Kind kind = Kind::kDone;
  card_layout::Fault fault;  // its card counted in the file that has it
  // kFault from the stage (a card it refuses): the reason, in place of
  // card_layout::reason(fault).
  std::string why;
  int code = 0;
  std::int64_t cards = 0;  // cards converted
};

class Join {
 public:
  // Writes in `to`, text in `code`, onto *out, or only checks when out is
  // nullptr; keeps the cards of *ranges (the caller's, which must outlive
  // the join), every card when it is nullptr. With `order` (the caller's
  // too) the cards kept go through that stage between reading and writing
  // (sorted, renumbered).
  Join(card_layout::Layout to, const card_code::CardCode& code, iolayer::Writer* out,
       const card_ranges::Ranges* ranges = nullptr, card_order::CardOrder* order = nullptr);

  // Converts the cards of the next file, `name` read through `in` (opened
  // and closed here). The first failure ends it: the caller drops
  // everything written.
  Outcome add(layout_source::LayoutSource& in, std::string_view name);
  // Whether no card after those added so far can be kept: the files after
  // them need not be read.
  bool complete() const { return complete_; }
  // Flushes the writer: kWriteFailed when it failed, else kDone with the
  // cards converted.
  Outcome finish();

 private:
  bool put_kept(const unsigned char* records, std::int64_t n, std::int64_t count, bool as_bin,
                card_order::Sink& sink, Outcome* outcome);

  card_layout::Layout to_;
  card_layout::Encoder encoder_;
  int card_room_;
  iolayer::Writer* out_;
  const card_ranges::Ranges* ranges_;
  card_order::CardOrder* order_;
  std::int64_t before_ = 0;  // the cards of the files added
  std::int64_t written_ = 0;
  bool complete_ = false;
};

// Converts the file `name` read through `in` to `to` in `code` (the text
// layout's code), onto *out (flushed at the end), or only checks it when
// out is nullptr. With `order` the cards go through that stage between
// reading and writing (sorted, renumbered).
Outcome run(layout_source::LayoutSource& in, std::string_view name, card_layout::Layout to,
            const card_code::CardCode& code, iolayer::Writer* out,
            card_order::CardOrder* order = nullptr);

}  // namespace convert

#endif  // DECK_CONVERT_HPP

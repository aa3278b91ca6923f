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
#ifndef DECK_CONVERT_HPP
#define DECK_CONVERT_HPP

#include <cstdint>
#include <string>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/card_order.hpp"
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
  card_layout::Fault fault;
  // kFault from the stage (a card it refuses): the reason, in place of
  // card_layout::reason(fault).
  std::string why;
  int code = 0;
  std::int64_t cards = 0;  // cards converted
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

// Identifying a card file on disk: a large regular file in parts at once.
//
// A file's layout is told by reading every byte of it, and the checks and
// counts cost about as much again as the reading. A regular file of at
// least Split::from_size bytes is therefore read in parts, each by a thread of its
// own into a buffer of its own (so that no part's bytes pass from one
// processor's cache to another's) and identified by an Identifier of its
// own; the parts are then put together in file order (identify.hpp). The
// first kPartAlignment bytes are read first, alone: a file that text still
// fits after them, a smaller file, a pipe, standard input ("-"), or a file
// that changes size while it is read, is read front to back as
// layout_source::identify_file reads it.
//
// Callers may rely on: the Identity is the one identify_file gives for the
// same bytes, and the failure code of a read is that of the first read in
// file order that failed; memory is a few buffers per part, whatever the
// size of the file.
#ifndef DECK_IDENTIFY_FILE_HPP
#define DECK_IDENTIFY_FILE_HPP

#include <cstdint>
#include <string_view>

#include "cardcode/card_code.hpp"
#include "cardfile/identify.hpp"
#include "iolayer/input.hpp"

namespace identify_file {

// How a file is split: in at most `parts` parts after the first (fewer on
// a machine with fewer processors; 1: front to back), when it has at least
// `from_size` bytes.
struct Split {
  unsigned parts = 4;
  std::uint64_t from_size = std::uint64_t{64} << 20;
};

// Reads the file `name` and identifies its layout, a text file read in
// `code`. Returns 0 and *identity, or the failure code of the open or a
// read.
int identify(std::string_view name, const card_code::CardCode& code, identify::Identity* identity,
             Split split = {});

// The same for the file `name` open as `input` (opened here when it is not
// open yet): a regular file in parts, opened again by name for each part;
// any other input front to back through the input itself, so that a reader
// that joined it before keeps its bytes (input.hpp).
int identify(iolayer::Input& input, std::string_view name, const card_code::CardCode& code,
             identify::Identity* identity, Split split = {});

}  // namespace identify_file

#endif  // DECK_IDENTIFY_FILE_HPP

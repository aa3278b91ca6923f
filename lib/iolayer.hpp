// The I/O layer: the one place where the programs touch the operating
// system, as four units of one concern each:
//   - writer.hpp: the buffered writer a caller hands to whatever writes, and
//     reports on standard error;
//   - numbers.hpp: decimal and octal into a caller's char*;
//   - arguments.hpp: argument fields, a line of input, option integers;
//   - recordfile.hpp: record sources, a deck file or records in memory.
// Including this header includes all four.
#ifndef DECK_IOLAYER_HPP
#define DECK_IOLAYER_HPP

#include "arguments.hpp"
#include "numbers.hpp"
#include "recordfile.hpp"
#include "writer.hpp"

#endif  // DECK_IOLAYER_HPP

// The I/O layer: the one place where the programs touch the operating
// system, as units of one concern each:
//   - writer.hpp: the buffered writer a caller hands to whatever writes, and
//     reports on standard error;
//   - numbers.hpp: decimal and octal into a caller's char*;
//   - arguments.hpp: argument fields, a line of input, option integers;
//   - spool.hpp: the unnamed temporary file bytes are kept in;
//   - input.hpp: an input opened once and read once, by several readers;
//   - text_source.hpp: a text read twice, from its file or from a spool;
//   - file_parts.hpp: a regular file read in parts at once;
//   - record_file.hpp: record sources, a deck file or records in memory.
// Including this header includes them all.
#ifndef DECK_IOLAYER_HPP
#define DECK_IOLAYER_HPP

#include "iolayer/arguments.hpp"
#include "iolayer/file_parts.hpp"
#include "iolayer/input.hpp"
#include "iolayer/numbers.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/spool.hpp"
#include "iolayer/text_source.hpp"
#include "iolayer/writer.hpp"

#endif  // DECK_IOLAYER_HPP

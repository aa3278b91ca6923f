// deckprint's listing decoded on several threads against the same listing
// image by image: used by the `parallel` fuzz target and by
// tests/read/parallel_listing_test.cpp.
#ifndef DECK_FUZZ_PARALLEL_HPP
#define DECK_FUZZ_PARALLEL_HPP

#include <cstdint>
#include <string>

#include "read/listing.hpp"
#include "read/parallel_listing.hpp"

namespace fuzz {

// Lists options.FILE (a regular file) image by image, then through a
// parallel_listing::Lister of `threads` threads over chunks of `chunk`
// records. Returns "" when the two agree in every byte of output, every
// cut report and its place, and every field of the result; else the first
// difference. *counts, when given, receives what the Lister did.
std::string parallel_difference(const listing::Options& options, int threads, int chunk,
                                parallel_listing::Lister::Counts* counts = nullptr);

}  // namespace fuzz

#endif  // DECK_FUZZ_PARALLEL_HPP

// A deck file's images, or its records as Hollerith cards, listed on
// several threads, line for line what the listing writes one at a time.
//
// A Lister is a listing::Region: listing::run hands it the deck file and
// the true state after the start record (that record and the next code in
// it), and it lists what it can from there, each thread reading its own
// chunks of the file (through iolayer::FilePart, a descriptor of its own)
// into buffers of its own. It stops at the first image that the stream
// must decode itself, which the listing then does, from there on image by
// image: an image that needs a code of a record that fails a check or is
// not wholly in the file, the end mark or an image of empty groups, an
// image cut to 80 positions, a line that -u's fast expansion refuses.
//
// With --hollerith (list_cards) it lists the records from the start record
// on as cards, each chunk of records on a thread of its own, up to the last
// whole record of the file (or the last one numbered); the listing goes on
// from there and meets the file's end itself.
//
// NOTES ON THE DESIGN
//
// The deck is cut into chunks of chunk_records records from the start
// record on. The image stream is a chain: where an image starts is known
// only from the counts of the one before. A walk started at any code falls
// into step with the true walk before long (an image boundary of both, in
// the same state), and from there the two are one. So each chunk's walk
// starts at the chunk's first code, as if an image started there, and
// decodes to the first image start at or past the chunk's end (its exit),
// keeping its lines and where its first images start. Then it runs on
// (its overrun) into the next chunk until it stands on an image start of
// that chunk's walk: the next chunk's lines before that start are dropped,
// since the overrun has them. The first chunk's walk starts from the true
// state, so by induction every line kept is a line of the true walk. When
// an overrun crosses the whole next chunk without meeting its walk, the
// chunk after is decoded again from the overrun's end, a true state.
//
// A walk also stops at the first image that only the stream may decode
// (above). If that walk is on the true chain there, the listing ends
// there; if not, the walk before it will not meet it beyond that point and
// goes on itself. Records are checked as the reader checks them (the
// sequence check against the record before, as readquiet does); a record
// that fails a check ends what a walk may read. The lines go out on the
// caller's writer in chunk order, from the caller's thread only; while the
// chunk it is to write next is not done, the caller's thread walks the
// next chunks itself, one of the `threads` walks, so that no thread waits
// on a core the walks need. A walk reads its codes into a window of a
// few hundred records that moves on with it, which stays in the core's
// cache. At most
// 2 x threads chunks (8 at least) are in hand at once, their lines 32 MiB
// together at most: memory does not grow with the deck. A walk whose lines
// fill its share stops there; on the true chain, the chunk is decoded on
// from there on the caller's thread, as one that was not met.
//
// In a deck of one line over and over, a walk from a chunk's first code
// can fall into step with a repetition of its own and never meet the true
// one. An overrun that met nothing hints where the true repetition puts an
// image (its last two images the same line in as many codes: their
// period), and the walks of the chunks taken after start there. Any start
// is sound, since only lines after the meeting are kept.
//
// Cards need no walk: record k is line k. Each chunk's records are read and
// listed on one thread, with their count of columns that are no character
// and the first of them; the caller writes the chunks in order and adds the
// counts, so the report after the listing is the one-thread listing's. A
// chunk read short (the file shrank, or a read failed) is the last one
// listed here.
#ifndef DECK_PARALLEL_LISTING_HPP
#define DECK_PARALLEL_LISTING_HPP

#include <cstdint>

#include "iolayer/writer.hpp"
#include "read/listing.hpp"

namespace parallel_listing {

// Records a chunk: 640 KiB of the file.
inline constexpr std::int32_t kChunkRecords = 4096;
// The most threads worth starting by default.
inline constexpr int kMostThreads = 8;

// The threads by default: the cores this process may use, at most
// kMostThreads.
int default_threads();

class Lister final : public listing::Region {
 public:
  // `threads` walks at once (at least 1), over chunks of chunk_records
  // records (at least 1).
  explicit Lister(int threads, std::int32_t chunk_records = kChunkRecords);

  listing::RegionEnd list(const listing::RegionStart& start, iolayer::Writer& out) override;
  listing::CardsEnd list_cards(const listing::CardsStart& start, iolayer::Writer& out) override;

  // What the last list() or list_cards() did: chunks walked (or listed),
  // overruns that met the next walk, chunks decoded again (or on) from a
  // true state on the caller's thread.
  struct Counts {
    std::int64_t chunks = 0;
    std::int64_t met = 0;
    std::int64_t redone = 0;
  };
  Counts counts() const { return counts_; }

 private:
  int threads_;
  std::int32_t chunk_records_;
  Counts counts_;
};

}  // namespace parallel_listing

#endif  // DECK_PARALLEL_LISTING_HPP

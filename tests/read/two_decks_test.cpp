// Two decks open at once in one process: each reader, image stream and
// reporter belongs to its caller, so interleaving two streams changes
// nothing in either listing.
#include <gtest/gtest.h>

#include "deckbuilder.hpp"
#include "read/GetImage_m.hpp"
#include "read/listing.hpp"
#include "read/readcb.hpp"
#include "temp_files.hpp"

namespace {

namespace db = deckbuilder;

// A deck of `lines` card images (text made from `seed`), records numbered
// from 1, with an end mark.
std::string image_deck(int lines, int seed) {
  std::vector<unsigned char> codes;
  for (int n = 0; n < lines; ++n) {
    std::string line;
    const int length = 1 + (n * 7 + seed) % 80;
    for (int k = 0; k < length; ++k) {
      line += (k + n + seed) % 5 == 0 ? ' ' : static_cast<char>('A' + (k * 3 + n + seed) % 26);
    }
    db::encode_image(line, codes);
  }
  codes.push_back(0);
  return db::deck_from_codes(codes);
}

// What deckprint lists of the deck alone: standard output and how it ended.
struct Listing {
  std::string out;
  readcb_m::Stop::Kind stop = readcb_m::Stop::Kind::kNone;
  std::int64_t record = 0;
};

Listing alone(const std::string& path) {
  Listing l;
  iolayer::Writer w(&l.out);
  listing::Options options;
  options.FILE = path;
  const listing::Result r = listing::run(options, w);
  using Outcome = listing::Result::Outcome;
  if (r.outcome == Outcome::kDamagedRecord) l.stop = readcb_m::Stop::Kind::kDamagedRecord;
  if (r.outcome == Outcome::kReadFailed) l.stop = readcb_m::Stop::Kind::kReadFailed;
  l.record = r.record;
  return l;
}

// One deck's whole reading core, owned here, listing through getimage.
class OpenDeck {
 public:
  explicit OpenDeck(const std::string& path) {
    stop_ = images_.openimages(path, nullptr, 1, 1);
    listing_.stop = stop_.kind;
  }
  // The next image as a listing line; false once the deck has ended.
  bool step() {
    if (done_) return false;
    char image[80];
    std::int32_t flag = 0;
    stop_ = images_.getimage(image, flag);
    if (stop_ || flag == 0) {
      done_ = true;
      return false;
    }
    writer_.write(std::string_view(image, static_cast<std::size_t>(flag)));
    writer_.put('\n');
    return true;
  }
  Listing listing() {
    writer_.flush();
    listing_.stop = stop_.kind;
    listing_.record = stop_.record;
    return listing_;
  }

 private:
  Listing listing_;
  iolayer::Writer writer_{&listing_.out};
  iolayer::RecordFile file_;
  readcb_m::WrittenReport report_{writer_};
  readcb_m::Reader reader_{file_, report_};
  getimage_m::ImageStream images_{reader_};
  readcb_m::Stop stop_;
  bool done_ = false;
};

void expect_same(const Listing& got, const Listing& want) {
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.stop, want.stop);
  EXPECT_EQ(got.record, want.record);
}

// Both decks listed image by image, the calls taking turns: `a_steps`
// images of the first, then one of the second, and so on.
void interleave(OpenDeck& a, OpenDeck& b, int a_steps) {
  bool more = true;
  while (more) {
    more = false;
    for (int k = 0; k < a_steps; ++k) more = a.step() || more;
    more = b.step() || more;
  }
}

TEST(TwoDecks, InterleavedListingsAreEachWhatDeckprintListsAlone) {
  TempDir dir;
  const std::string first = dir.write("first", image_deck(700, 1));
  const std::string second = dir.write("second", image_deck(300, 4));
  const struct {
    const char* what;
    std::string a;
    std::string b;
    int a_steps;
  } cases[] = {
      {"two different decks, in step", first, second, 1},
      {"two different decks, three to one", first, second, 3},
      {"the same deck twice", first, first, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenDeck a(c.a);
    OpenDeck b(c.b);
    interleave(a, b, c.a_steps);
    expect_same(a.listing(), alone(c.a));
    expect_same(b.listing(), alone(c.b));
  }
}

TEST(TwoDecks, EachStopsAtItsOwnDamagedRecord) {
  TempDir dir;
  std::string early = image_deck(700, 2);
  db::clear_marker(early, 3);
  std::string late = image_deck(700, 5);
  db::break_checksum(late, 11);
  db::set_sequence(late, 11, 99);
  const std::string a_path = dir.write("early", early);
  const std::string b_path = dir.write("late", late);
  OpenDeck a(a_path);
  OpenDeck b(b_path);
  interleave(a, b, 1);
  const Listing a_alone = alone(a_path);
  const Listing b_alone = alone(b_path);
  EXPECT_EQ(a_alone.stop, readcb_m::Stop::Kind::kDamagedRecord);
  EXPECT_EQ(a_alone.record, 3);
  EXPECT_EQ(b_alone.stop, readcb_m::Stop::Kind::kDamagedRecord);
  EXPECT_EQ(b_alone.record, 11);
  EXPECT_NE(b_alone.out.find("Record 11 checksum does not check\n"), std::string::npos);
  expect_same(a.listing(), a_alone);
  expect_same(b.listing(), b_alone);
}

}  // namespace

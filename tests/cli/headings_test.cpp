// The headed output of several decks: headings as head(1) writes them, each
// just before the first byte of its deck, none for a deck that wrote nothing.
#include "cli/headings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "iolayer/writer.hpp"
#include "temp_files.hpp"

namespace {

// What a run of decks writes: for each, its name and its output ("" for
// none), each through the Writer, flushed at the deck's end as the programs
// flush it.
struct Deck {
  std::string name;
  std::string output;
};

std::string written(const std::vector<Deck>& decks, bool headed) {
  TempDir dir;
  const std::string path = dir.path() + "/out";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  {
    headings::HeadedOutput sink(fd);
    iolayer::Writer out(sink);
    for (const Deck& d : decks) {
      if (headed) sink.head(d.name);
      out.write(d.output);
      EXPECT_TRUE(out.flush());
      sink.drop();
    }
  }
  ::close(fd);
  return read_file(path);
}

TEST(HeadedOutput, HeadingsBeforeTheDecksThatWrite) {
  const std::string big(3 * iolayer::Writer::kCapacity + 17, 'x');  // drained mid-deck
  const struct {
    std::vector<Deck> decks;
    std::string headed;
  } cases[] = {
      {{{"a", "A\n"}, {"b", "B\n"}}, "==> a <==\nA\n\n==> b <==\nB\n"},
      // A deck that wrote nothing has no heading; the blank line goes before
      // each heading but the first one written.
      {{{"a", ""}, {"b", "B\n"}, {"c", ""}, {"d", "D\n"}}, "==> b <==\nB\n\n==> d <==\nD\n"},
      {{{"a", ""}, {"b", ""}}, ""},
      {{{"a", big}, {"b", "B\n"}}, "==> a <==\n" + big + "\n==> b <==\nB\n"},
  };
  for (const auto& c : cases) {
    std::string plain;
    for (const Deck& d : c.decks) plain += d.output;
    EXPECT_EQ(written(c.decks, true), c.headed);
    EXPECT_EQ(written(c.decks, false), plain);  // without headings the bytes as they are
  }
}

TEST(HeadedOutput, TakeHandsTheHeadingToTheCaller) {
  headings::HeadedOutput sink(-1);
  EXPECT_EQ(sink.take(), "");
  sink.head("a");
  EXPECT_EQ(sink.take(), "==> a <==\n");
  EXPECT_EQ(sink.take(), "");  // taken once
  sink.head("b");
  sink.head("standard input");  // replaces the pending one
  EXPECT_EQ(sink.take(), "\n==> standard input <==\n");
  sink.head("c");
  sink.drop();
  EXPECT_EQ(sink.take(), "");
}

}  // namespace

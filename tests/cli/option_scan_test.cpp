// The long options of the programs that keep a scan of their own: which
// arguments are options written short, and which stay decks.
#include "cli/option_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using option_scan::Takes;

constexpr option_scan::Option kOptions[] = {
    {"help", 0, Takes::kNothing, 1},
    {"version", 0, Takes::kNothing, 2},
    {"hollerith", 0, Takes::kOptionalValue, 3},
    {"format", 0, Takes::kValue, 4},
};

TEST(OptionScan, SpelledOutNamesTheOneOptionABeginningNames) {
  const struct {
    std::string given;
    std::string spelled;
    std::string error;
  } cases[] = {
      {"-h", "--help", ""},
      {"--he", "--help", ""},
      {"--v", "--version", ""},
      {"--holl", "--hollerith", ""},
      {"--holl=026f", "--hollerith=026f", ""},
      {"--fo=cbn", "--format=cbn", ""},
      {"--hollerith", "--hollerith", ""},
      // A value only where one is taken, a bare name only where none is needed.
      {"--fo", "--fo", ""},
      {"--he=1", "--he=1", ""},
      {"--h=029", "--hollerith=029", ""},
      // Several names begun: refused, the candidates named.
      {"--h", "--h", "ambiguous option '--h' (could be --help or --hollerith)"},
      // No option: a deck, as it is.
      {"--", "--", ""},
      {"--=cbn", "--=cbn", ""},
      {"--bogus", "--bogus", ""},
      {"-hx", "-hx", ""},
      {"--help ", "--help ", ""},
      {"deck", "deck", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string error;
    EXPECT_EQ(option_scan::spelled_out(c.given, kOptions, &error), c.spelled);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace

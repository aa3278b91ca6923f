// The options every program reads alike: --help and --version as whole
// arguments, --hollerith and its message, --format and its message, the
// exit status of a run, and the text of --help and --version written out.
#include "cli/common_options.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "iolayer/writer.hpp"

namespace {

using card_layout::Layout;
using common_options::Request;

// The four rows are the whole truth table of the two flags. Trouble is decided first: with both
// set the status is 2, not 1 and not a sum of the two.
TEST(CommonOptions, TroubleWinsOverAFinding) {
  struct Case {
    bool trouble;
    bool found;
    int status;
  };
  const Case cases[] = {{false, false, 0}, {false, true, 1}, {true, false, 2}, {true, true, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(common_options::exit_status(c.trouble, c.found), c.status)
        << c.trouble << " " << c.found;
  }
  // The table compares with bare numbers, so the constants are pinned apart; a caller that returns
  // a constant directly then agrees with exit_status.
  EXPECT_EQ(common_options::kExitSuccess, 0);
  EXPECT_EQ(common_options::kExitFound, 1);
  EXPECT_EQ(common_options::kExitTrouble, 2);
}

TEST(CommonOptions, HelpAndVersionOnlyAsWholeArguments) {
  struct Case {
    const char* argument;
    Request request;
  };
  // The match is exact: a blank at either end, another case, a missing letter or an added value
  // gives kRun, which leaves the argument to the program. An abbreviation such as "--hel" is not
  // completed here; spelling out is the work of option_scan.
  const Case cases[] = {
      {"--help", Request::kHelp},
      {"--version", Request::kVersion},
      {"--help ", Request::kRun},
      {" --help", Request::kRun},
      {"--helps", Request::kRun},
      {"--hel", Request::kRun},
      {"--HELP", Request::kRun},
      {"-h", Request::kRun},
      {"--version=1", Request::kRun},
      {"--versio", Request::kRun},
      {"", Request::kRun},
      {"deck.dat", Request::kRun},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common_options::request_of(c.argument), c.request) << '"' << c.argument << '"';
  }
}

TEST(CommonOptions, TheCardCodeOptionAndItsMessage) {
  struct Case {
    const char* argument;
    bool taken;         // the option is --hollerith
    const char* code;   // the code it names, or nullptr
    const char* error;  // its message, or ""
  };
  // The bare option stands for 029, but "--hollerith=" gives an empty name, which is refused and
  // not defaulted. Only the first '=' ends the option, so "--hollerith==029" asks for the code
  // "=029". The newline in "x\ny" comes back as the four characters \012, which keeps the message
  // on one line.
  const Case cases[] = {
      {"--hollerith", true, "029", ""},
      {"--hollerith=029", true, "029", ""},
      {"--hollerith=026f", true, "026f", ""},
      {"--hollerith=026c", true, "026c", ""},
      {"--hollerith=", true, nullptr,
       "option --hollerith: no such card code: '' (029, 026f or 026c)"},
      {"--hollerith=026F", true, nullptr,
       "option --hollerith: no such card code: '026F' (029, 026f or 026c)"},
      {"--hollerith=029 ", true, nullptr,
       "option --hollerith: no such card code: '029 ' (029, 026f or 026c)"},
      {"--hollerith=x\ny", true, nullptr,
       "option --hollerith: no such card code: 'x\\012y' (029, 026f or 026c)"},
      {"--hollerith==029", true, nullptr,
       "option --hollerith: no such card code: '=029' (029, 026f or 026c)"},
      {"--hollerithx", false, nullptr, ""},
      {"--hollerit", false, nullptr, ""},
      {"-hollerith=029", false, nullptr, ""},
      {"--hollerith 029", false, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    common_options::CodeChoice choice;
    // The preset text tells two results apart: an argument that is not taken must leave it alone,
    // and a good code must clear it to "".
    choice.error = "untouched";
    ASSERT_EQ(common_options::hollerith_option(c.argument, &choice), c.taken);
    if (!c.taken) {
      EXPECT_EQ(choice.code, nullptr);
      EXPECT_EQ(choice.error, "untouched");
      continue;
    }
    EXPECT_EQ(choice.error, c.error);
    // A refused name leaves the code null beside its message, so a caller has to test for that
    // before it uses the code.
    if (c.code == nullptr) {
      EXPECT_EQ(choice.code, nullptr);
    } else {
      ASSERT_NE(choice.code, nullptr);
      EXPECT_EQ(choice.code->name(), c.code);
      // The addresses are compared, not just the names: the choice points at the very object that
      // find returns.
      EXPECT_EQ(choice.code, card_code::find(c.code));
    }
  }
  // The option alone names the default code.
  EXPECT_EQ(common_options::hollerith_code(std::nullopt).code, &card_code::default_code());
  EXPECT_EQ(common_options::hollerith_code("026c").code, card_code::find("026c"));
  // hollerith_code gets the bare value without the option's name. A tab is byte 9, octal 011,
  // hence \011 in the message.
  EXPECT_EQ(common_options::hollerith_code("\t").error,
            "option --hollerith: no such card code: '\\011' (029, 026f or 026c)");
}

TEST(CommonOptions, TheFormatOptionAndItsMessage) {
  struct Case {
    const char* argument;
    bool taken;
    Layout layout;
    bool identify;
    const char* error;
  };
  // Unlike --hollerith, --format without '=' is not taken, as there is no default to fall back on.
  // "auto" keeps kBin and sets identify instead. In the rows not taken, layout and identify are
  // fillers that the loop never compares.
  const Case cases[] = {
      {"--format=bin", true, Layout::kBin, false, ""},
      {"--format=cbn", true, Layout::kCbn, false, ""},
      {"--format=ebcdic", true, Layout::kEbcdic, false, ""},
      {"--format=text", true, Layout::kText, false, ""},
      {"--format=auto", true, Layout::kBin, true, ""},
      {"--format=", true, Layout::kBin, false,
       "option --format: no such layout: '' (bin, cbn, ebcdic, text, octal or auto)"},
      {"--format=BIN", true, Layout::kBin, false,
       "option --format: no such layout: 'BIN' (bin, cbn, ebcdic, text, octal or auto)"},
      {"--format=auto ", true, Layout::kBin, false,
       "option --format: no such layout: 'auto ' (bin, cbn, ebcdic, text, octal or auto)"},
      {"--format=\033[2J", true, Layout::kBin, false,
       "option --format: no such layout: '\\033[2J' (bin, cbn, ebcdic, text, octal or auto)"},
      {"--format", false, Layout::kBin, false, ""},
      {"--formats=bin", false, Layout::kBin, false, ""},
      {"-format=bin", false, Layout::kBin, false, ""},
      {"--form=bin", false, Layout::kBin, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // What an earlier --format left is replaced whole.
    common_options::FormatChoice choice;
    // All three presets differ from a fresh FormatChoice, so "--format=bin" passes only if it
    // resets layout, identify and error alike.
    choice.layout = Layout::kText;
    choice.identify = true;
    choice.error = "earlier";
    ASSERT_EQ(common_options::format_option(c.argument, &choice), c.taken);
    if (!c.taken) {
      EXPECT_EQ(choice.layout, Layout::kText);
      EXPECT_TRUE(choice.identify);
      EXPECT_EQ(choice.error, "earlier");
      continue;
    }
    EXPECT_EQ(choice.layout, c.layout);
    EXPECT_EQ(choice.identify, c.identify);
    EXPECT_EQ(choice.error, c.error);
    // A refused value also ends as kBin without identify, so plain() is true for "--format=BIN" as
    // well. Only error tells that case from a real "bin".
    EXPECT_EQ(choice.plain(), c.layout == Layout::kBin && !c.identify);
  }
  // Without the option: the deck format itself.
  EXPECT_TRUE(common_options::FormatChoice{}.plain());
}

// A stream whose every write fails.
class FailingSink final : public iolayer::Sink {
 public:
  explicit FailingSink(int code) : code_(code) {}
  // The result is an errno value, and the same one comes back however many bytes are offered.
  int put(const char* /*p*/, std::size_t /*n*/) override { return code_; }

 private:
  int code_;
};

TEST(CommonOptions, TellWritesTheTextAndReportsAFailedWrite) {
  const std::string help = "Usage: deckprint [OPTION]... FILE\n  --help  this text\n";
  struct Case {
    Request request;
    const char* out;
  };
  // The help text goes out unchanged, while the version line is put together from the program's
  // name, a blank, the version and a newline.
  const Case cases[] = {
      {Request::kHelp, "Usage: deckprint [OPTION]... FILE\n  --help  this text\n"},
      {Request::kVersion, "deckprint 1.2.3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out;
    iolayer::Writer writer(&out);
    testing::internal::CaptureStderr();
    EXPECT_EQ(common_options::tell(writer, "deckprint", c.request, help, "1.2.3"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The Writer is still alive here, so the text must have reached the string by the time tell
    // returned.
    EXPECT_EQ(out, c.out);

    FailingSink sink(EIO);
    iolayer::Writer failing(sink);
    testing::internal::CaptureStderr();
    // The failure has to show in the returned status, and the message carries the system's text
    // for the sink's code, here EIO.
    EXPECT_EQ(common_options::tell(failing, "deckprint", c.request, help, "1.2.3"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "deckprint: write error: Input/output error\n");
  }
}

}  // namespace

// deckprint's listing loop against the reference listing on any deck bytes,
// from any start record and position, with and without -d and -u, from a
// memory file or a FIFO, stopping at damage or (-k) reading on through it.
// The first difference in output, outcome, record, read failure code, image
// count, cut reports or damage read through is a finding.
//
// Input layout: see differential.hpp.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "deckprint/options.hpp"
#include "differential.hpp"
#include "fuzz_support.hpp"
#include "iolayer/record_file.hpp"
#include "read/GetImage_m.hpp"
#include "read/image_walk.hpp"
#include "read/listing.hpp"
#include "read/readcb.hpp"
#include "reference_listing.hpp"

namespace fuzz {

namespace {

constexpr std::uint8_t kDump = 1;
constexpr std::uint8_t kUnpack = 2;
constexpr std::uint8_t kFifo = 4;
constexpr std::uint8_t kRecordAsGiven = 8;
constexpr std::uint8_t kPositionAsGiven = 16;
constexpr std::uint8_t kKeep = 32;

struct Cut {
  std::int64_t image;
  std::int64_t length;
  std::size_t at;
  bool operator==(const Cut&) const = default;
};

std::string describe(const DifferentialCase& c) {
  return "start record " + std::to_string(c.REC1) + ", start position " + std::to_string(c.COL1) +
         (c.dump ? ", -d" : "") + (c.keep ? ", -k" : "") + (c.unpack ? ", -u" : "") +
         (c.fifo ? ", FIFO" : "") + ", " + std::to_string(c.deck.size()) + "-byte deck";
}

// A stretch of output as a C string literal would show it.
std::string shown(std::string_view text) {
  std::string s = "\"";
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      s += "\\n";
    } else if (ch == '"' || ch == '\\') {
      s += {'\\', ch};
    } else if (u < 32 || u > 126) {
      char octal[8];
      (void)std::snprintf(octal, sizeof octal, "\\%03o", u);
      s += octal;
    } else {
      s += ch;
    }
  }
  return s + "\"";
}

// Where two outputs first part: byte offset, line number, and the line that
// holds it in each (with the line before, for context).
std::string first_difference(std::string_view program, std::string_view ref) {
  std::size_t at = 0;
  while (at < program.size() && at < ref.size() && program[at] == ref[at]) ++at;
  const std::size_t line_start = [&] {
    std::size_t p = program.substr(0, at).rfind('\n');
    if (p == std::string_view::npos) return std::size_t{0};
    std::size_t q = p == 0 ? std::string_view::npos : program.substr(0, p).rfind('\n');
    return q == std::string_view::npos ? std::size_t{0} : q + 1;  // one line of context
  }();
  std::size_t line = 1;
  line += static_cast<std::size_t>(
      std::count(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  auto around = [&](std::string_view text) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    return shown(text.substr(line_start, end - line_start));
  };
  return "outputs part at byte " + std::to_string(at) + " (line " + std::to_string(line) +
         "; deckprint wrote " + std::to_string(program.size()) + " bytes, the reference " +
         std::to_string(ref.size()) + ")\n  deckprint: " + around(program) +
         "\n  reference: " + around(ref);
}

const char* outcome_name(listing::Result::Outcome outcome) {
  using Outcome = listing::Result::Outcome;
  switch (outcome) {
    case Outcome::kEndMark:
      return "end mark";
    case Outcome::kDamagedRecord:
      return "damaged record";
    case Outcome::kOpenFailed:
      return "open failed";
    case Outcome::kReadFailed:
      return "read failed";
    case Outcome::kWriteFailed:
      return "write failed";
  }
  return "?";
}

listing::Result::Outcome program_outcome(reference::Listing::Outcome outcome) {
  using Outcome = listing::Result::Outcome;
  switch (outcome) {
    case reference::Listing::Outcome::kEndMark:
      return Outcome::kEndMark;
    case reference::Listing::Outcome::kDamagedRecord:
      return Outcome::kDamagedRecord;
    case reference::Listing::Outcome::kReadFailed:
      return Outcome::kReadFailed;
  }
  return Outcome::kWriteFailed;
}

std::string cuts_text(const std::vector<Cut>& cuts) {
  std::string s = "[";
  for (const Cut& cut : cuts) {
    if (s.size() > 1) s += ", ";
    s += "image " + std::to_string(cut.image) + " of " + std::to_string(cut.length) +
         " positions after " + std::to_string(cut.at) + " bytes";
  }
  return s + "]";
}

// The boundary walk (image_walk) against the reference stream and the
// decoder, image by image from the case's start, all three reading on
// through damage (the walk takes no notice of checks): each image the walk
// counts is one that both decode, ending where both next begin; the walk
// stops for an image of no positions where both decode one, and for codes
// past the deck's whole records where both stop. "" when they agree.
std::string walk_difference(const DifferentialCase& c) {
  const auto whole = static_cast<std::int64_t>(c.deck.size() / reference::kRecordBytes);
  if (c.REC1 < 1 || c.REC1 > whole) return "";
  const std::int64_t first = c.REC1;
  const std::int64_t start = std::min(std::max(c.COL1, 1), deck_format::kCodes + 1) - 1;

  std::string scratch;
  iolayer::Writer nowhere(&scratch);
  reference::ImageStream ref(c.deck, false, true, nowhere);
  try {
    ref.openimages(c.REC1, c.COL1);
  } catch (const reference::Stopped&) {
    return "";
  }
  iolayer::RecordPieces pieces;
  const auto* bytes = reinterpret_cast<const unsigned char*>(c.deck.data());
  pieces.supply({bytes, 1, whole, true, static_cast<int>(c.deck.size() % reference::kRecordBytes)});
  readcb_m::WrittenReport report(nowhere);
  readcb_m::Reader reader(pieces, report);
  reader.KEEP = true;
  getimage_m::ImageStream decoder(reader);
  if (decoder.openimages("deck", nullptr, c.REC1, c.COL1)) return "decoder refused the start";
  // The decoder's place as codes from the start record's first.
  const auto decoder_at = [&decoder, first] {
    const getimage_m::Position p = decoder.next_code();
    return (p.record - first) * deck_format::kCodes + p.code - 1;
  };

  image_walk::Walker walker;
  const unsigned char* records = bytes + (first - 1) * reference::kRecordBytes;
  std::int64_t at = start;
  for (std::int64_t image = 0; image < 100000; ++image) {
    const image_walk::Walked w = walker.walk(records, whole - first + 1, at, 1);
    std::array<char, reference::kImageLength> line{};
    std::int64_t length = 0;
    bool ref_stopped = false;
    try {
      ref.getimage(line, length);
    } catch (const reference::Stopped&) {
      ref_stopped = true;
    }
    char decoded[getimage_m::kImageLength];
    std::int32_t flag = 0;
    const bool decoder_stopped = static_cast<bool>(decoder.getimage(decoded, flag));
    const std::string where = describe(c) + ": the walk's image " + std::to_string(image + 1) +
                              " from code " + std::to_string(at) + ": ";
    if (w.end == image_walk::End::kNeed) {
      if (ref_stopped && decoder_stopped) return "";
      return where + "the walk needs codes past the deck, the reference " +
             (ref_stopped ? "stops" : "decodes on") + ", the decoder " +
             (decoder_stopped ? "stops" : "decodes on");
    }
    if (ref_stopped || decoder_stopped) {
      return where + "the walk goes on where the " + (ref_stopped ? "reference" : "decoder") +
             " stops";
    }
    if (w.end == image_walk::End::kNoImage) {
      if (length == 0 && flag == 0) return "";
      return where + "the walk finds an image of no positions, the reference one of " +
             std::to_string(length);
    }
    if (w.images != 1 || length == 0 || flag == 0) {
      return where + "the walk counts " + std::to_string(w.images) +
             ", the reference decodes an image of " + std::to_string(length) + " positions";
    }
    if (ref.next_code_from(first) != w.at || decoder_at() != w.at) {
      return where + "it ends at code " + std::to_string(w.at) + ", the reference's at " +
             std::to_string(ref.next_code_from(first)) + ", the decoder's at " +
             std::to_string(decoder_at());
    }
    at = w.at;
  }
  return "";
}

}  // namespace

DifferentialCase differential_case(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  DifferentialCase c;
  const std::int32_t record = params.int32();
  const std::int32_t position = params.int32();
  const std::uint8_t flags = params.byte();
  c.REC1 = (flags & kRecordAsGiven) != 0
               ? record
               : 1 + static_cast<std::int32_t>(static_cast<std::uint32_t>(record) % 16);
  c.COL1 = (flags & kPositionAsGiven) != 0
               ? position
               : 1 + static_cast<std::int32_t>(static_cast<std::uint32_t>(position) % 160);
  c.dump = (flags & kDump) != 0;
  c.unpack = (flags & kUnpack) != 0;
  c.fifo = (flags & kFifo) != 0;
  c.keep = (flags & kKeep) != 0;
  c.deck = params.rest();
  return c;
}

std::string differential_input(const DifferentialCase& c) {
  std::string s;
  for (std::int32_t v : {c.REC1, c.COL1}) {
    for (int i = 0; i < 4; ++i)
      s.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
  }
  s.push_back(static_cast<char>(kRecordAsGiven | kPositionAsGiven | (c.dump ? kDump : 0) |
                                (c.unpack ? kUnpack : 0) | (c.fifo ? kFifo : 0) |
                                (c.keep ? kKeep : 0)));
  s += c.deck;
  return s;
}

std::string differential_difference(const DifferentialCase& c) {
  const DeckFile file(c.deck, c.fifo);

  // The command line that asks for this run, through the program's own scan.
  std::vector<std::string> args = {"deckprint", "-r", std::to_string(c.REC1), "-c",
                                   std::to_string(c.COL1)};
  if (c.dump) args.emplace_back("-d");
  if (c.keep) args.emplace_back("-k");
  if (c.unpack) args.emplace_back("-u");
  args.push_back(file.name());
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  deckprint::Options options;
  const auto refused = deckprint::scan(static_cast<int>(argv.size()), argv.data(), &options);
  const bool below_one = c.REC1 < 1 || c.COL1 < 1;
  if (refused || below_one) {
    // The listing never starts from a record or position below 1.
    if (refused && below_one) return "";
    return describe(c) + ": the scan " +
           (refused ? "refused the command line: " + *refused : std::string("accepted it"));
  }
  if (options.REC1 != c.REC1 || options.COL1 != c.COL1 || options.DUMP != c.dump ||
      options.DOUNPACK != c.unpack || options.KEEP != c.keep || options.FILE != file.name()) {
    return describe(c) + ": the scan did not take the command line as given";
  }

  std::string text;
  iolayer::Writer out(&text);
  std::vector<Cut> cuts;
  const listing::Result result =
      listing::run(options, out, [&](std::int64_t image, std::int32_t length) {
        cuts.push_back({image, length, text.size()});
      });

  const reference::Listing ref =
      reference::list(c.deck, {c.REC1, c.COL1, c.dump, c.unpack, c.keep});
  std::vector<Cut> ref_cuts;
  for (const reference::Cut& cut : ref.cuts) ref_cuts.push_back({cut.image, cut.length, cut.at});

  std::string why;
  auto differs = [&why](const std::string& what, const std::string& program,
                        const std::string& expected_value) {
    if (program != expected_value)
      why += "\n" + what + ": deckprint " + program + ", reference " + expected_value;
  };
  if (text != ref.out) why += "\n" + first_difference(text, ref.out);
  const listing::Result::Outcome expected = program_outcome(ref.outcome);
  differs("outcome", outcome_name(result.outcome), outcome_name(expected));
  if (result.outcome == expected && expected != listing::Result::Outcome::kEndMark) {
    differs("record", std::to_string(result.record), std::to_string(ref.record));
  }
  // The reference knows the code of a read failure from the bytes: below 1,
  // a short tail or past the end (a memory file and a FIFO give the same).
  if (result.outcome == expected && expected == listing::Result::Outcome::kReadFailed) {
    differs("read failure code", std::to_string(result.code), std::to_string(ref.code));
  }
  differs("images", std::to_string(result.images), std::to_string(ref.images));
  differs("cut images", std::to_string(result.cut_images), std::to_string(ref.cuts.size()));
  differs("cut reports", cuts_text(cuts), cuts_text(ref_cuts));
  // An accepted start record that failed the marker or checksum check.
  differs("damaged start record", result.start_failures != 0 ? "yes" : "no",
          ref.start_damaged ? "yes" : "no");
  // Damaged records read on through with -k, and the first of them.
  differs("damaged records listed through", std::to_string(result.kept), std::to_string(ref.kept));
  differs("first of them", std::to_string(result.first_kept), std::to_string(ref.first_kept));
  if (!why.empty()) return describe(c) + ":" + why;
  return walk_difference(c);
}

int differential_harness(const std::uint8_t* data, std::size_t size) {
  const std::string why = differential_difference(differential_case(data, size));
  if (!why.empty()) (void)std::fprintf(stderr, "%s\n", why.c_str());
  check(why.empty(), "deckprint and the reference listing differ");
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::differential_harness)

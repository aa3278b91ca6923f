#include "listing.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "GetImage_m.hpp"
#include "Unpack_m.hpp"
#include "readcb.hpp"

namespace deckprint {

namespace {

// Options are recognised in a field of this many characters; names are never cut.
constexpr std::size_t kArgumentField = 127;

std::string_view argument(int argc, const char* const* argv, int n) {
  return n >= 1 && n < argc && argv[n] != nullptr ? std::string_view(argv[n]) : std::string_view();
}

// An option value as a message quotes it, control characters shown.
std::string quoted(std::string_view text) {
  return "'" + iolayer::visible(text) + "'";
}

// The value of option -c or -r: the rest of this argument, or the next one
// when the option stands alone.
std::optional<std::string> read_value(int argc, const char* const* argv, int& I,
                                      const std::string& field, char letter,
                                      std::int32_t* value) {
  std::string text;
  if (field[2] == ' ') {
    ++I;
    text = iolayer::fetch_argument(argc, argv, I, kArgumentField - 2);
  } else {
    text = field.substr(2);
  }
  const std::string option = std::string("option -") + letter + ": ";
  switch (iolayer::read_integer(text, value)) {
    case iolayer::IntResult::kValue:
    case iolayer::IntResult::kNoValue:
      return std::nullopt;
    case iolayer::IntResult::kBlank:
      return option + "a value is missing";
    case iolayer::IntResult::kNotNumber:
      return option + "not a number: " + quoted(iolayer::trim_trailing(text));
    case iolayer::IntResult::kTooLarge:
      return option + "out of range: " + quoted(iolayer::trim_trailing(text));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> scan(int argc, const char* const* argv, Options* options) {
  for (int I = 1;; ++I) {
    const std::string field = iolayer::fetch_argument(argc, argv, I, kArgumentField);
    const std::string_view head(field.data(), 3);
    // Only the whole argument: "--help " (blanks after it) is a file name.
    const std::string_view whole = argument(argc, argv, I);
    if (whole == "--help" || whole == "--version") {
      options->request = whole == "--help" ? Request::kHelp : Request::kVersion;
      return std::nullopt;
    }
    if (head.substr(0, 2) == "-c") {
      if (auto error = read_value(argc, argv, I, field, 'c', &options->COL1)) return error;
    } else if (head == "-d ") {
      options->DUMP = true;
    } else if (head.substr(0, 2) == "-r") {
      if (auto error = read_value(argc, argv, I, field, 'r', &options->REC1)) return error;
    } else if (head == "-u ") {
      options->DOUNPACK = true;
    } else {
      if (head.substr(0, 2) == "- ") ++I;
      options->FILE = std::string(iolayer::trim_trailing(argument(argc, argv, I)));
      break;
    }
  }
  if (options->COL1 < 1) {
    return "option -c: the start position must be at least 1, not " + std::to_string(options->COL1);
  }
  if (options->REC1 < 1) {
    return "option -r: the start record must be at least 1, not " + std::to_string(options->REC1);
  }
  return std::nullopt;
}

Result run(const Options& options, iolayer::Writer& out, const CutReport& on_cut) {
  Result result;
  readcb_m::DUMP = options.DUMP;
  try {
    getimage_m::openimages(options.FILE, nullptr, options.REC1, options.COL1);
    result.start_failures =
        readcb_m::last_failures() & (readcb_m::kMarkerFailed | readcb_m::kChecksumFailed);
    std::array<char, getimage_m::kImageLength> BUF;
    std::array<char, getimage_m::kImageLength> UBUF;
    std::int32_t FLAG = 0;
    for (;;) {
      getimage_m::getimage(BUF.data(), FLAG);
      if (FLAG == 0) break;
      ++result.images;
      if (getimage_m::cut_length() != 0) {
        ++result.cut_images;
        if (on_cut) {
          out.flush();
          on_cut(result.images, getimage_m::cut_length());
        }
      }
      std::string_view line(BUF.data(), static_cast<std::size_t>(FLAG));
      if (options.DOUNPACK) {
        // unpack sees this image only. Blanks after it, as in a blank-padded
        // buffer, would expand to nothing but blanks: fill is blank here.
        // The positions after those the walk wrote are blank: the trim starts
        // there, and reads no freshly written blanks it does not need.
        std::size_t written = 0;
        unpack_m::unpack(line, UBUF, std::nullopt, &written);
        line = iolayer::trim_trailing(std::string_view(UBUF.data(), written));
      }
      // A fixed 80-byte copy (both buffers hold 80) is a few vector moves;
      // only the line's own bytes are committed.
      char* p = out.reserve(getimage_m::kImageLength + 1);
      std::memcpy(p, line.data(), getimage_m::kImageLength);
      p[line.size()] = '\n';
      out.commit(p + line.size() + 1);
      if (out.failed()) break;
    }
  } catch (const iolayer::Stop& stop) {
    result.record = stop.record;
    result.code = stop.code;
    switch (stop.kind) {
      case iolayer::Stop::Kind::kDamagedRecord:
        result.outcome = Result::Outcome::kDamagedRecord;
        break;
      case iolayer::Stop::Kind::kOpenFailed:
        result.outcome = Result::Outcome::kOpenFailed;
        break;
      case iolayer::Stop::Kind::kReadFailed:
      case iolayer::Stop::Kind::kCloseFailed:
        result.outcome = Result::Outcome::kReadFailed;
        break;
    }
  }
  if (!out.flush()) {
    result.outcome = Result::Outcome::kWriteFailed;
    result.code = out.error();
  }
  return result;
}

}  // namespace deckprint

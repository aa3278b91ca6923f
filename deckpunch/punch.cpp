#include "punch.hpp"

#include <algorithm>

#include "recordformat.hpp"

namespace deckpunch {

namespace {

namespace db = deckbuilder;
namespace rf = recordformat;

constexpr std::size_t kCardColumns = 80;

bool storable(char c) {
  return c >= ' ' && c <= '_';
}

}  // namespace

bool prepare_line(std::string_view line, const LineOptions& options, std::string* image,
                  std::string* why) {
  image->clear();
  std::size_t columns = 0;  // the image's length; only its first 81 characters are kept
  bool tabs = false;
  std::size_t bad = std::string_view::npos;
  auto put = [&](char c, std::size_t n) {
    if (columns <= kCardColumns) image->append(std::min(n, kCardColumns + 1 - columns), c);
    columns += n;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t' && options.expand_tabs) {
      tabs = true;
      put(' ', 8 - columns % 8);
      continue;
    }
    if (options.upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (bad == std::string_view::npos && !storable(c)) bad = i;
    put(c, 1);
  }
  if (columns > kCardColumns) {
    *why = "longer than 80 characters " + std::string(tabs ? "once its tabs are expanded " : "") +
           "(" + std::to_string(columns) + ")";
    return false;
  }
  if (bad != std::string_view::npos) {
    const auto code = static_cast<unsigned char>(line[bad]);
    *why = "character " + std::to_string(bad + 1) + " is outside blank to underscore (code " +
           std::to_string(code) + ")";
    // Only the options not given can be the ones that help.
    if (code >= 'a' && code <= 'z') *why += "; --upper folds lower case";
    if (code == '\t') *why += "; --expand-tabs expands tabs";
    return false;
  }
  return true;
}

bool encode_text(const Settings& s, std::string_view text, std::string_view name,
                 std::vector<unsigned char>* codes, std::string* error) {
  std::int64_t number = 0;
  std::string image;
  std::string packed;
  std::string why;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool ok = prepare_line(line, s.line, &image, &why);
    if (ok && s.packed) {
      ok = db::pack_line(image, &packed, &why, s.blanks) &&
           db::encode_image(packed, *codes, &why, s.blanks);
    } else if (ok) {
      ok = db::encode_image(image, *codes, &why, s.blanks);
    }
    if (!ok) {
      *error = std::string(name) + ": line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

std::int64_t record_count(const Settings& s, std::size_t codes) {
  const std::uint64_t total =
      static_cast<std::uint64_t>(codes) * static_cast<std::uint64_t>(s.repeat) +
      (s.end_mark ? 1 : 0);
  return std::max<std::int64_t>(1,
                                static_cast<std::int64_t>((total + rf::kCodes - 1) / rf::kCodes));
}

std::optional<std::string> damage_outside(const Settings& s, std::int64_t records) {
  for (const Damage& d : s.damage) {
    if (d.record > records) {
      return d.option + ": the deck has " + std::to_string(records) +
             (records == 1 ? " record" : " records");
    }
  }
  return std::nullopt;
}

namespace {

// Applies the damage that falls on the records of `chunk`, whose first
// record is number `first`.
void apply_damage(const std::vector<Damage>& damage, std::int64_t first, std::string& chunk) {
  const auto count = static_cast<std::int64_t>(chunk.size() / rf::kRecordBytes);
  for (const Damage& d : damage) {
    if (d.record < first || d.record >= first + count) continue;
    const int n = static_cast<int>(d.record - first + 1);
    switch (d.kind) {
      case Damage::Kind::kClearMarker:
        db::clear_marker(chunk, n);
        break;
      case Damage::Kind::kBreakChecksum:
        db::break_checksum(chunk, n);
        break;
      case Damage::Kind::kSequence:
        db::set_sequence(chunk, n, d.seq);
        break;
    }
  }
}

}  // namespace

int write_deck(const Settings& s, const std::vector<unsigned char>& codes, iolayer::Writer& out) {
  // 4096 records a write: big writes, small memory.
  constexpr std::size_t kChunkBytes = 4096 * rf::kRecordBytes;
  db::RecordMaker maker(s.first_seq, {true, true, s.noise});
  std::string chunk;
  chunk.reserve(kChunkBytes);
  std::int64_t first = 1;  // number of the chunk's first record
  auto send = [&] {
    apply_damage(s.damage, first, chunk);
    first += static_cast<std::int64_t>(chunk.size() / rf::kRecordBytes);
    out.write(chunk);
    chunk.clear();
  };
  for (std::int64_t r = 0; r < s.repeat && !out.failed(); ++r) {
    // At most one record's codes at a time, so the chunk never outgrows its size.
    for (std::size_t at = 0; at < codes.size(); at += rf::kCodes) {
      maker.put(codes.data() + at, std::min<std::size_t>(rf::kCodes, codes.size() - at), chunk);
      if (chunk.size() >= kChunkBytes) send();
    }
  }
  if (s.end_mark) {
    const unsigned char end = 0;  // group count 0
    maker.put(&end, 1, chunk);
  }
  // Without the end mark the padding begins an image of 63 groups, which
  // needs thousands of codes: no padding can finish it, none reads as a mark.
  maker.finish(chunk, s.end_mark ? 0 : 63);
  send();
  out.write(std::string(static_cast<std::size_t>(s.tail), '\0'));
  out.flush();
  return out.error();
}

}  // namespace deckpunch

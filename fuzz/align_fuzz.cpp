// deckdiff's comparison on two decks made from one input: the unified diff
// it writes, applied to the first deck's lines, must give the second's; its
// hunk headers must count the lines that follow them; and where both decks
// fit the alignment window the lines removed and added must be the fewest,
// as a plain quadratic longest-common-subsequence reference counts them.
//
// Input: the context (byte 0, 0..7), the window (byte 1: 2..257 lines, or
// the full window when above 250), where the first deck ends (byte 2, a
// fraction of the rest), then one byte a card: its low 3 bits choose one of
// 8 cards (so that cards repeat, as in real decks), its high bits the low 4
// bits of the card's words, which must not matter.
#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "diff/comparison.hpp"
#include "fuzz_support.hpp"
#include "iolayer/record_file.hpp"
#include "lcs_reference.hpp"

namespace fuzz {

namespace {

constexpr int kRecord = 160;

// Card v (0..7) with the low bits `noise` in every word.
void put_card(int v, int noise, std::string& deck) {
  for (int k = 0; k < 80; ++k) {
    const int value = (v * 1031 + k * 7) % 4096;
    const int word = value << 4 | ((noise + k) & 15);
    deck += static_cast<char>(word & 0xFF);
    deck += static_cast<char>(word >> 8);
  }
}

// A card's octal line, made here the plain way.
std::string octal_line(int v) {
  std::string line;
  for (int k = 0; k < 80; ++k) {
    char field[8];
    (void)std::snprintf(field, sizeof field, "%s%04o", k == 0 ? "" : " ",
                        (v * 1031 + k * 7) % 4096);
    line += field;
  }
  return line;
}

std::int64_t number(std::string_view text, std::size_t* at) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data() + *at, text.data() + text.size(), value);
  check(ec == std::errc(), "a hunk header without a number");
  *at = static_cast<std::size_t>(end - text.data());
  return value;
}

// "a,b" or "a" (b = 1) at *at.
void range(std::string_view text, std::size_t* at, std::int64_t* start, std::int64_t* count) {
  *start = number(text, at);
  *count = 1;
  if (*at < text.size() && text[*at] == ',') {
    ++*at;
    *count = number(text, at);
  }
}

// Applies the diff to `lines` as patch would, checking every header and
// context line; returns the patched lines.
std::vector<std::string> patched(const std::string& diff, const std::vector<std::string>& lines) {
  std::vector<std::string> diff_lines;
  for_each_line(diff, [&](std::string_view l) { diff_lines.emplace_back(l); });
  check(diff_lines.size() >= 3 && diff_lines[0].rfind("--- ", 0) == 0 &&
            diff_lines[1].rfind("+++ ", 0) == 0,
        "a diff without its two header lines");
  std::vector<std::string> out;
  std::size_t next = 0;  // the first line of `lines` not yet taken
  for (std::size_t k = 2; k < diff_lines.size();) {
    const std::string& header = diff_lines[k++];
    check(header.rfind("@@ -", 0) == 0, "a hunk that does not begin with @@ -");
    std::size_t at = 4;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t c = 0;
    std::int64_t d = 0;
    range(header, &at, &a, &b);
    check(header.compare(at, 2, " +") == 0, "a hunk header without its + range");
    at += 2;
    range(header, &at, &c, &d);
    // After the second @@, as diff's function context: nothing, or a blank
    // and what the hunk changes ("card 20 column 30").
    check(header.compare(at, 3, " @@") == 0 &&
              (header.size() == at + 3 || (header[at + 3] == ' ' && header.size() > at + 4)),
          "a hunk header whose ranges do not end in @@");
    // An empty range names the line before it.
    const std::int64_t first = b == 0 ? a : a - 1;
    check(first >= static_cast<std::int64_t>(next) &&
              first <= static_cast<std::int64_t>(lines.size()),
          "a hunk before the last or past the end");
    check(c - (d == 0 ? 0 : 1) ==
              static_cast<std::int64_t>(out.size()) + first - static_cast<std::int64_t>(next),
          "a hunk's + start that does not follow from its - start");
    while (static_cast<std::int64_t>(next) < first) out.push_back(lines[next++]);
    std::int64_t seen_a = 0;
    std::int64_t seen_b = 0;
    while (k < diff_lines.size() && diff_lines[k].rfind("@@", 0) != 0) {
      const std::string& l = diff_lines[k++];
      check(!l.empty(), "an empty line in a hunk");
      const std::string text = l.substr(1);
      if (l[0] == ' ' || l[0] == '-') {
        check(next < lines.size() && lines[next] == text, "a hunk line that the deck lacks");
        ++next;
        ++seen_a;
      }
      if (l[0] == ' ' || l[0] == '+') {
        out.push_back(text);
        ++seen_b;
      }
      check(l[0] == ' ' || l[0] == '-' || l[0] == '+', "a hunk line with no mark");
    }
    check(seen_a == b && seen_b == d, "a hunk header that miscounts its lines");
  }
  while (next < lines.size()) out.push_back(lines[next++]);
  return out;
}

}  // namespace

int align_harness(const std::uint8_t* data, std::size_t size) {
  Params params(data, size);
  const int context = params.byte() & 7;
  const int window_byte = params.byte();
  const int split = params.byte();
  const std::string_view cards = params.rest();
  const std::size_t n = cards.size() * static_cast<std::size_t>(split) / 256;
  std::string decks[2];
  std::vector<int> values[2];
  std::vector<std::string> lines[2];
  for (std::size_t k = 0; k < cards.size(); ++k) {
    const auto byte = static_cast<unsigned char>(cards[k]);
    const int s = k < n ? 0 : 1;
    put_card(byte & 7, byte >> 3, decks[s]);
    values[s].push_back(byte & 7);
    lines[s].push_back(octal_line(byte & 7));
  }

  comparison::Options options;
  options.names[0] = "one";
  options.names[1] = "two";
  options.context = context;
  options.window = window_byte > 250 ? comparison::kWindow : window_byte + 2;
  iolayer::RecordPieces first;
  iolayer::RecordPieces second;
  iolayer::RecordPieces* pieces[2] = {&first, &second};
  for (int s = 0; s < 2; ++s) {
    pieces[s]->supply({reinterpret_cast<const unsigned char*>(decks[s].data()), 1,
                       static_cast<std::int64_t>(decks[s].size() / kRecord), true, 0});
  }
  std::string diff;
  iolayer::Writer out(&diff);
  comparison::Comparison compared(options, first, second, out);
  const comparison::Result result = compared.run();

  const bool same = values[0] == values[1];
  check(result.outcome ==
            (same ? comparison::Result::Outcome::kSame : comparison::Result::Outcome::kDifferent),
        "the outcome is not whether the decks differ");
  if (same) {
    check(diff.empty(), "a diff of decks that are the same");
    return 0;
  }
  check(patched(diff, lines[0]) == lines[1],
        "the diff does not turn the first deck into the second");
  const auto a = static_cast<std::int64_t>(values[0].size());
  const auto b = static_cast<std::int64_t>(values[1].size());
  if (a <= options.window && b <= options.window && a * b <= 1000000) {
    std::int64_t edits = 0;
    for_each_line(diff, [&](std::string_view l) {
      if (!l.empty() && (l[0] == '-' || l[0] == '+') && l.substr(0, 4) != "--- " &&
          l.substr(0, 4) != "+++ ") {
        ++edits;
      }
    });
    const std::int64_t common = lcs_length(a, b, [&](std::int64_t i, std::int64_t j) {
      return values[0][static_cast<std::size_t>(i)] == values[1][static_cast<std::size_t>(j)];
    });
    check(edits == a + b - 2 * common, "more lines removed and added than the fewest");
  }
  return 0;
}

}  // namespace fuzz

DECK_FUZZ_ENTRY(fuzz::align_harness)

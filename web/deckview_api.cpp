// deckview's way into the library: the C functions that the page's worker
// calls, compiled with the library to WebAssembly.
//
// One deck is open at a time, named by a path in the module's file system
// (in the browser a WORKERFS mount of the user's File, read in slices by the
// record reader; under node a host directory). What crosses to JavaScript is
// small: counts, one record's 80 column values and texts, a window of
// listing lines. Texts and tables are left in module memory, and
// dv_text()/dv_table() tell where; they stay valid until the next call.
//
// Three kinds of work, each resumable in steps so that the worker can answer
// the page between them:
//   - the audit pass reads every record once and keeps the damaged ones
//     (record number and failed checks), for the filter and the overview;
//   - the listing pass decodes the whole listing once and keeps an index
//     entry (line number, stream position from getimage_m::next_code())
//     every kSegmentLines lines or so, from which any window of lines is
//     decoded again on request;
//   - the exports run deckprint's and deckaudit's own loops with standard
//     output on whatever descriptor 1 is (the worker points it at a device
//     that hands the bytes to the page).
// The listing goes through damaged records as deckprint -k does when `keep`
// is set; the lines it shows and saves are deckprint's standard output, the
// damage messages and dumps included.
#include <emscripten/emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "GetImage_m.hpp"
#include "Unpack_m.hpp"
#include "audit.hpp"
#include "iolayer.hpp"
#include "listing.hpp"
#include "readcb.hpp"
#include "recordformat.hpp"

namespace {

namespace rf = recordformat;

std::string g_path;
iolayer::RecordFile g_records;      // the deck for the Records view and the card
std::string g_text;                 // the last text asked for
std::vector<std::int32_t> g_table;  // the last table asked for

// Where a run of iolayer::out() goes while the viewer decodes: into `sink`.
class Capture {
 public:
  explicit Capture(std::string* sink) { iolayer::out().capture(sink); }
  ~Capture() {
    iolayer::out().flush();
    iolayer::out().capture(nullptr);
    iolayer::out().reset();
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

void set_keep(bool keep) {
  readcb_m::KEEP = keep;
}

// ---------------------------------------------------------------- audit pass

struct Audit {
  iolayer::RecordFile file;
  std::int32_t next = 1;               // record to read next
  std::int32_t expected = 0;           // the sequence number expected, as deckaudit keeps it
  std::vector<std::int32_t> damaged;   // records that failed a check, in order
  std::vector<std::uint8_t> failures;  // their failed checks (readcb_m::kMarkerFailed, ...)
  std::int64_t column_binary = 0;      // records that passed the marker check
  std::int32_t records = 0;            // whole records read
  int tail_bytes = 0;
  int error = 0;  // a failure code other than the end of the file
  bool done = false;
};
Audit g_audit;

unsigned checks(const unsigned char* record, std::int32_t& expected, rf::Sequence* seq) {
  unsigned failed = 0;
  if (!rf::marker_ok(record)) failed |= readcb_m::kMarkerFailed;
  if (!rf::checksum_ok(record)) failed |= readcb_m::kChecksumFailed;
  *seq = rf::sequence_check(record, expected);
  if (!seq->ok) failed |= readcb_m::kSequenceFailed;
  return failed;
}

// ---------------------------------------------------------------- listing

// Index entries are this far apart, in lines or a little more: a window of
// lines costs at most this many decoded before it.
constexpr std::int64_t kSegmentLines = 256;

struct Entry {
  std::int64_t line;    // the listing line that follows this place
  std::int32_t record;  // getimage_m::next_code() at this place
  std::int32_t code;
};
static_assert(sizeof(Entry) == 16);

struct Listing {
  std::int32_t rec1 = 1;
  std::int32_t col1 = 1;
  bool keep = false;
  std::vector<Entry> index;
  std::int64_t lines = 0;
  bool done = false;
  // How it ended: 0 the end mark, 1 a damaged record, 2 a record that could
  // not be read (also a deck ending before its last image), 3 no open.
  int end = 0;
  std::int32_t end_record = 0;
  int end_code = 0;
  std::int32_t last_record = 0;  // progress: the record read last
};
Listing g_list;

std::int64_t count_lines(std::string_view text) {
  return std::count(text.begin(), text.end(), '\n');
}

// The record where an image begins, and the one that holds its last code,
// from the stream's place before and after it.
std::int32_t first_record_after(getimage_m::Position p) {
  return p.code > rf::kCodes ? p.record + 1 : p.record;
}
std::int32_t last_record_before(getimage_m::Position p) {
  return p.code == 1 ? p.record - 1 : p.record;
}

// Opens the stream at index entry k. The messages of the start record count
// only at the listing's own start; elsewhere they were said before.
void open_at(std::size_t k, std::string& sink) {
  set_keep(g_list.keep);
  const Entry& e = g_list.index[k];
  getimage_m::openimages(g_path, nullptr, e.record, e.code);
  iolayer::out().flush();
  if (k != 0) sink.clear();
}

void close_stream() {
  std::int32_t status = 0;
  getimage_m::closeimages(&status);
}

void note_stop(const iolayer::Stop& stop) {
  g_list.done = true;
  g_list.end_record = stop.record;
  g_list.end_code = stop.code;
  switch (stop.kind) {
    case iolayer::Stop::Kind::kDamagedRecord:
      g_list.end = 1;
      break;
    case iolayer::Stop::Kind::kOpenFailed:
      g_list.end = 3;
      break;
    default:
      g_list.end = 2;
  }
}

// One image the ordinary way: its messages (records read for it) into sink,
// then its line. Returns its length, 0 at the end mark.
std::int32_t one_image(char* image) {
  std::int32_t flag = 0;
  getimage_m::getimage(image, flag);
  iolayer::out().flush();
  return flag;
}

// A listing line as deckprint writes it: the image, or with -u its
// expansion without trailing blanks.
void put_line(std::string& text, std::string_view image, bool unpacked) {
  if (!unpacked) {
    text.append(image);
  } else {
    char expanded[unpack_m::kLineLength];
    std::size_t written = 0;
    unpack_m::unpack(image, expanded, std::nullopt, &written);
    text.append(iolayer::trim_trailing(std::string_view(expanded, written)));
  }
  text.push_back('\n');
}

}  // namespace

extern "C" {

// Where the last text is, and its length.
EMSCRIPTEN_KEEPALIVE const char* dv_text() {
  return g_text.data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t dv_text_length() {
  return static_cast<std::int32_t>(g_text.size());
}
EMSCRIPTEN_KEEPALIVE const std::int32_t* dv_table() {
  return g_table.data();
}

// Names the deck and starts the audit pass. 0, or the errno of the open.
EMSCRIPTEN_KEEPALIVE int dv_open(const char* path) {
  g_path = path;
  g_records.close();  // the same path may name a new deck
  Audit& a = g_audit;
  a.next = 1;
  a.expected = 0;
  a.damaged.clear();
  a.failures.clear();
  a.column_binary = 0;
  a.records = 0;
  a.tail_bytes = 0;
  a.error = 0;
  a.done = false;
  return a.file.open(g_path);
}

// Up to `most` more records of the audit pass. Returns 1 when the pass is done.
EMSCRIPTEN_KEEPALIVE int dv_audit_step(std::int32_t most) {
  Audit& a = g_audit;
  for (std::int32_t k = 0; k < most && !a.done; ++k) {
    const unsigned char* record = nullptr;
    const int rc = a.file.read(a.next, &record);
    if (rc != 0) {
      a.done = true;
      if (rc == iolayer::kShortTail) {
        a.tail_bytes = a.file.tail_bytes();
      } else if (rc != iolayer::kPastEnd) {
        a.error = rc;
      }
      break;
    }
    rf::Sequence seq{};
    if (const unsigned failed = checks(record, a.expected, &seq); failed != 0) {
      a.damaged.push_back(a.next);
      a.failures.push_back(static_cast<std::uint8_t>(failed));
    }
    if (rf::marker_ok(record)) ++a.column_binary;
    a.records = a.next;
    if (a.next == INT32_MAX) {
      a.done = true;
      a.error = iolayer::kBadRecord;
    } else {
      ++a.next;
    }
  }
  return a.done ? 1 : 0;
}

// The audit pass so far: {records, damaged, column binary, tail bytes, error,
// done} in the table; the damaged records and their failures with
// dv_audit_damaged.
EMSCRIPTEN_KEEPALIVE const std::int32_t* dv_audit_state() {
  const Audit& a = g_audit;
  g_table = {a.records,
             static_cast<std::int32_t>(a.damaged.size()),
             static_cast<std::int32_t>(std::min<std::int64_t>(a.column_binary, INT32_MAX)),
             a.tail_bytes,
             a.error,
             a.done ? 1 : 0};
  return g_table.data();
}

// Damaged records from the k-th on, `count` at most, as pairs (record,
// failed checks) in the table; returns how many.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_audit_damaged(std::int32_t first, std::int32_t count) {
  const Audit& a = g_audit;
  g_table.clear();
  const auto size = static_cast<std::int32_t>(a.damaged.size());
  std::int32_t n = 0;
  for (std::int32_t k = std::max(first, 0); k < size && n < count; ++k, ++n) {
    g_table.push_back(a.damaged[static_cast<std::size_t>(k)]);
    g_table.push_back(a.failures[static_cast<std::size_t>(k)]);
  }
  return n;
}

// Record n as deckaudit -f -a shows it (its check messages, header,
// character rows and octal dump) in the text, and in the table its 80
// column values, then {failed checks, expected sequence, found sequence}.
// Returns 0, or the failure code of the read.
EMSCRIPTEN_KEEPALIVE int dv_record(std::int32_t n) {
  iolayer::RecordFile& file = g_records;
  g_text.clear();
  g_table.clear();
  if (!file.is_open()) {
    if (const int rc = file.open(g_path); rc != 0) return rc;
  }
  // The sequence number expected for record n is the one record n - 1
  // carries: after every record deckaudit expects the number it found there.
  std::int32_t expected = 0;
  if (n > 1) {
    const unsigned char* before = nullptr;
    if (const int rc = file.read(n - 1, &before); rc != 0) return rc;
    expected = rf::control(before) & 0377;
  }
  const unsigned char* record = nullptr;
  if (const int rc = file.read(n, &record); rc != 0) return rc;
  static iolayer::Writer writer(-1);
  writer.reset();
  writer.capture(&g_text);
  std::int32_t expect = expected;
  rf::Sequence seq{};
  const unsigned failed = checks(record, expect, &seq);
  if ((failed & readcb_m::kMarkerFailed) != 0) rf::marker_message(writer, n);
  if ((failed & readcb_m::kChecksumFailed) != 0) rf::checksum_message(writer, n);
  if ((failed & readcb_m::kSequenceFailed) != 0) {
    rf::sequence_message(writer, n, seq.expected, seq.found);
  }
  rf::Columns cols;
  rf::getcols(record, cols);
  char* p = writer.reserve(32);
  p = std::copy_n("Record ", 7, p);
  p = iolayer::put_decimal(p, n);
  *p++ = ':';
  *p++ = '\n';
  writer.commit(p);
  rf::dumpchars(writer, cols);
  rf::dumpcols(writer, cols);
  writer.flush();
  writer.capture(nullptr);
  g_table.assign(cols.begin(), cols.end());
  g_table.push_back(static_cast<std::int32_t>(failed));
  g_table.push_back(seq.expected);
  g_table.push_back(seq.found);
  return 0;
}

// Starts the listing pass: from code col1 of record rec1, through damage
// when keep is set.
EMSCRIPTEN_KEEPALIVE void dv_list_begin(std::int32_t rec1, std::int32_t col1, int keep) {
  g_list = Listing{};
  g_list.rec1 = std::max(rec1, 1);
  g_list.col1 = std::clamp(col1, 1, rf::kCodes + 1);
  g_list.keep = keep != 0;
  g_list.index.push_back({0, g_list.rec1, g_list.col1});
}

// About `budget` more lines of the listing pass, indexed. Returns 1 when the
// listing is whole.
// (Line numbers cross as doubles: a 64-bit integer would cross as two
// 32-bit halves.)
EMSCRIPTEN_KEEPALIVE int dv_list_step(double lines_wanted) {
  const auto budget = static_cast<std::int64_t>(lines_wanted);
  if (g_list.done) return 1;
  std::string sink;
  Capture capture(&sink);
  // The fast decoder writes lines here; its room holds about a segment.
  static std::vector<char> lines(getimage_m::kLineRoom + 1 + 2 * kSegmentLines);
  static std::array<char, getimage_m::kLineRoom> image;
  const std::int64_t until = g_list.lines + budget;
  try {
    open_at(g_list.index.size() - 1, sink);
    g_list.lines += count_lines(sink);
    sink.clear();
    while (g_list.lines < until) {
      const getimage_m::Lines got = getimage_m::getlines(lines.data(), lines.size());
      g_list.lines += got.images;
      if (got.end_mark) {
        g_list.done = true;
        break;
      }
      if (got.images == 0) {
        const std::int32_t flag = one_image(image.data());
        g_list.lines += count_lines(sink);
        sink.clear();
        if (flag == 0) {
          g_list.done = true;
          break;
        }
        ++g_list.lines;
      }
      if (g_list.lines - g_list.index.back().line >= kSegmentLines) {
        const getimage_m::Position p = getimage_m::next_code();
        g_list.index.push_back({g_list.lines, p.record, p.code});
      }
    }
    if (!g_list.done && g_list.lines > g_list.index.back().line) {
      const getimage_m::Position p = getimage_m::next_code();
      g_list.index.push_back({g_list.lines, p.record, p.code});
    }
  } catch (const iolayer::Stop& stop) {
    iolayer::out().flush();
    g_list.lines += count_lines(sink);
    note_stop(stop);
  }
  g_list.last_record = readcb_m::last_record();
  close_stream();
  return g_list.done ? 1 : 0;
}

// The listing pass so far: {lines (low, high 32 bits), done, end, end
// record, end code, record read last, index entries, bytes of index}.
EMSCRIPTEN_KEEPALIVE const std::int32_t* dv_list_state() {
  const Listing& l = g_list;
  const auto bytes = static_cast<std::int64_t>(l.index.capacity() * sizeof(Entry));
  g_table = {static_cast<std::int32_t>(l.lines & 0xFFFFFFFF),
             static_cast<std::int32_t>(l.lines >> 32),
             l.done ? 1 : 0,
             l.end,
             l.end_record,
             l.end_code,
             l.last_record,
             static_cast<std::int32_t>(l.index.size()),
             static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX))};
  return g_table.data();
}

// Listing lines first..first + count - 1 (those the pass has indexed) in
// the text, each with its line end, with -u expansion when `unpacked`; per
// line in the table {kind, first record, last record}: kind 0 an image
// (the records its codes come from), 1 a check message, 2 a line of an
// octal dump (both: the record they are about). Returns how many lines.
EMSCRIPTEN_KEEPALIVE std::int32_t dv_lines(double first_line, std::int32_t count, int unpacked) {
  const auto first = static_cast<std::int64_t>(first_line);
  g_text.clear();
  g_table.clear();
  if (first < 0 || count <= 0 || first >= g_list.lines) return 0;
  const auto at = std::upper_bound(g_list.index.begin(), g_list.index.end(), first,
                                   [](std::int64_t line, const Entry& e) { return line < e.line; });
  const auto k = static_cast<std::size_t>(at - g_list.index.begin()) - 1;
  std::int64_t line = g_list.index[k].line;
  const std::int64_t until = std::min(first + count, g_list.lines);
  std::string sink;
  std::int32_t about = 0;  // the record the messages are about
  // The message and dump lines that reading records has written to sink.
  auto take_messages = [&] {
    std::string_view rest(sink);
    while (!rest.empty() && line < until) {
      const std::size_t end = rest.find('\n');
      const std::string_view one = rest.substr(0, end + 1);
      rest.remove_prefix(end + 1);
      const bool message = one.starts_with("Record ");
      if (message) about = static_cast<std::int32_t>(std::strtol(one.data() + 7, nullptr, 10));
      if (line++ >= first) {
        g_text.append(one);
        g_table.insert(g_table.end(), {message ? 1 : 2, about, about});
      }
    }
    sink.clear();
  };
  {
    Capture capture(&sink);
    static std::array<char, getimage_m::kLineRoom> image;
    try {
      open_at(k, sink);
      about = g_list.index[k].record;
      take_messages();
      while (line < until) {
        const getimage_m::Position before = getimage_m::next_code();
        const std::int32_t flag = one_image(image.data());
        take_messages();
        if (flag == 0 || line >= until) break;
        if (line++ >= first) {
          put_line(g_text, std::string_view(image.data(), static_cast<std::size_t>(flag)),
                   unpacked != 0);
          g_table.insert(g_table.end(), {0, first_record_after(before),
                                         last_record_before(getimage_m::next_code())});
        }
      }
    } catch (const iolayer::Stop&) {
      iolayer::out().flush();
      take_messages();
    }
    close_stream();
  }
  return static_cast<std::int32_t>(g_table.size() / 3);
}

// The first listing line that takes codes from record n, or -1 (-1 also
// while the pass has not reached it).
EMSCRIPTEN_KEEPALIVE double dv_line_of_record(std::int32_t n) {
  // The last index entry whose next image begins before record n: an image
  // before it ends before record n too. Failing that, the listing's start.
  const auto at = std::lower_bound(g_list.index.begin(), g_list.index.end(), n,
                                   [](const Entry& e, std::int32_t r) {
                                     return first_record_after({e.record, e.code}) < r;
                                   });
  if (at == g_list.index.end() && g_list.index.empty()) return -1;
  if (at == g_list.index.begin() && first_record_after({at->record, at->code}) > n) return -1;
  std::int64_t from = (at == g_list.index.begin() ? at : at - 1)->line;
  // Decoded a window at a time until an image reaches record n.
  for (;;) {
    const std::int32_t got =
        dv_lines(static_cast<double>(from), static_cast<std::int32_t>(kSegmentLines), 0);
    if (got == 0) return -1;
    for (std::int32_t j = 0; j < got; ++j) {
      const std::int32_t* row = &g_table[static_cast<std::size_t>(3 * j)];
      if (row[0] == 0 && row[2] >= n) return row[1] <= n ? static_cast<double>(from + j) : -1;
    }
    from += got;
  }
}

// deckprint's standard output for this deck, written on descriptor 1.
// Returns deckprint's exit status for it.
EMSCRIPTEN_KEEPALIVE int dv_export_listing(std::int32_t rec1, std::int32_t col1, int unpacked,
                                           int keep) {
  deckprint::Options options;
  options.FILE = g_path;
  options.REC1 = rec1;
  options.COL1 = col1;
  options.DOUNPACK = unpacked != 0;
  options.KEEP = keep != 0;
  iolayer::out().reset();
  const deckprint::Result r = deckprint::run(options, iolayer::out());
  using Outcome = deckprint::Result::Outcome;
  switch (r.outcome) {
    case Outcome::kEndMark:
      return r.cut_images == 0 && r.start_failures == 0 && r.kept == 0 ? 0 : 1;
    case Outcome::kDamagedRecord:
      return 1;
    default:
      return 2;
  }
}

// deckaudit's standard output for this deck, written on descriptor 1.
// Returns deckaudit's exit status for it.
EMSCRIPTEN_KEEPALIVE int dv_export_audit(int all, int chars) {
  deckaudit::Options options;
  options.file = g_path;
  options.SHOWALL = all != 0;
  options.SHOWCHARS = chars != 0;
  iolayer::out().reset();
  const deckaudit::Result r = deckaudit::run(options, iolayer::out());
  using Outcome = deckaudit::Result::Outcome;
  switch (r.outcome) {
    case Outcome::kSound:
      return 0;
    case Outcome::kDamaged:
    case Outcome::kShortTail:
      return 1;
    default:
      return 2;
  }
}

// Points descriptor 1, where the exports write, at the file `path`.
EMSCRIPTEN_KEEPALIVE int dv_output_to(const char* path) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return errno;
  if (::dup2(fd, 1) < 0) return errno;
  ::close(fd);
  return 0;
}

}  // extern "C"

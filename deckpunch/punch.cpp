#include "punch.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "cli/common_options.hpp"
#include "encode/damage.hpp"
#include "encode/hollerith_coder.hpp"
#include "encode/image_coder.hpp"
#include "encode/packed_line.hpp"
#include "encode/record_layout.hpp"
#include "encode/text_scan.hpp"
#include "format/deck_format.hpp"
#include "iolayer/arguments.hpp"
#include "iolayer/record_file.hpp"
#include "read_ahead.hpp"

namespace deckpunch {

namespace {

namespace ec = encoder;
namespace df = deck_format;

constexpr std::size_t kCardColumns = ec::kLineChars;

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
    if (bad == std::string_view::npos && !ec::storable(c)) bad = i;
    put(c, 1);
  }
  if (columns > kCardColumns) {
    *why = ec::too_long_reason(columns, tabs);
    return false;
  }
  if (bad != std::string_view::npos) {
    const auto code = static_cast<unsigned char>(line[bad]);
    *why = ec::outside_reason(bad + 1, line.substr(bad));
    // Only the options not given can be the ones that help.
    if (code >= 'a' && code <= 'z') *why += "; --upper folds lower case";
    if (code == '\t') *why += "; --expand-tabs expands tabs";
    return false;
  }
  return true;
}

std::int64_t record_count(const Settings& s, std::uint64_t codes) {
  const std::uint64_t total = codes * static_cast<std::uint64_t>(s.repeat) + (s.end_mark ? 1 : 0);
  return std::max<std::int64_t>(1,
                                static_cast<std::int64_t>((total + df::kCodes - 1) / df::kCodes));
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

// The longest line that can be stored as it stands in the text: 80
// characters and the carriage return of a CRLF line end.
constexpr std::size_t kLongestLine = kCardColumns + 1;
// The same for a Hollerith card: 80 characters of up to three bytes.
constexpr std::size_t kLongestUtf8Line = kCardColumns * card_code::kMaxCharBytes + 1;

// The lines of a text, read a block at a time (ahead, by ReadAhead's
// thread) and taken where they lie in the block; a line that a block cuts
// in two is joined in the room before the next block. A line too long to be
// stored is measured as it is read, never held whole.
class LineReader {
  // Room enough for the line joined in front of a block to end in.
  static constexpr std::size_t kScanRoom = 128;

 public:
  // The core's scans read a little past a line, and the end of a line
  // moves in front of the next block.
  static_assert(ec::kScanBytes <= ReadAhead::kBack);
  static_assert(kLongestUtf8Line <= ReadAhead::kFront && kLongestLine <= ReadAhead::kFront);

  // A Hollerith card's line is counted in UTF-8 characters (`utf8`), and
  // may take more bytes than it has characters.
  LineReader(iolayer::TextSource& text, bool expand_tabs, bool utf8 = false)
      : text_(text),
        ahead_(text),
        expand_tabs_(expand_tabs),
        utf8_(utf8),
        longest_(utf8 ? kLongestUtf8Line : kLongestLine),
        base_(ahead_.empty()) {}

  // Takes the lines in hand that can be stored as they stand, in one scan
  // that finds their ends and checks their characters; returns their number.
  // The line after them, if any, is for next().
  std::uint64_t skip_storable(ec::Kernel kernel) {
    std::uint64_t n = 0;
    begin_ += ec::clean_lines(base_ + begin_, end_ - begin_, &n, kernel);
    return n;
  }

  // Encodes the lines in hand that can be stored as they stand (see
  // ec::encode_lines) and takes them. The line after them, if any, is for
  // next(). Lines that lie in a block classified ahead go by its classes;
  // the line joined in front of the block, and any block not classified,
  // are classified here.
  ec::Encoded encode(const Settings& s, unsigned char* out, std::size_t room) {
    if (classes_ != nullptr && begin_ >= ReadAhead::kFront) {
      const ec::Encoded done =
          ec::encode_lines(base_ + ReadAhead::kFront, *classes_, begin_ - ReadAhead::kFront,
                           s.blanks, s.packed, out, room, s.kernel);
      begin_ += done.bytes;
      return done;
    }
    // In front of a classified block: only the lines that end soon after
    // its start, so that the rest goes by its classes.
    const std::size_t end =
        classes_ != nullptr ? std::min(end_, ReadAhead::kFront + kScanRoom) : end_;
    const ec::Encoded done =
        ec::encode_lines(base_ + begin_, end - begin_, s.blanks, s.packed, out, room, s.kernel);
    begin_ += done.bytes;
    return done;
  }

  // Takes the lines in hand that are cards of a code as they stand: at most
  // 80 characters from blank to underscore, none from `first` to `last`
  // (the code's lacking run, HollerithCoder::lacking_run). Returns their
  // bytes, each line with its end, and adds their number to *n.
  std::string_view take_cards(unsigned char first, unsigned char last, ec::Kernel kernel,
                              std::uint64_t* n) {
    const char* p = base_ + begin_;
    std::uint64_t lines = 0;
    std::size_t bytes = ec::clean_lines(p, end_ - begin_, &lines, kernel);
    if (first <= last) {
      const std::size_t lacking = ec::find_run(p, bytes, first, last, kernel);
      if (lacking < bytes) {
        // Only the lines before the one with that character.
        const std::string_view before(p, lacking);
        const std::size_t end = before.rfind('\n');
        lines = 0;
        bytes = end == std::string_view::npos ? 0 : ec::clean_lines(p, end + 1, &lines, kernel);
      }
    }
    begin_ += bytes;
    *n += lines;
    return {p, bytes};
  }

  // Takes the lines that encode() would take, without encoding them.
  std::uint64_t skip_fitting(const Settings& s) {
    const ec::Encoded done =
        ec::fitting_lines(base_ + begin_, end_ - begin_, s.blanks, s.packed, s.kernel);
    begin_ += done.bytes;
    return done.lines;
  }

  enum class Kind { kLine, kTooLong, kEnd, kFailed };

  // The next line, without its line end and a carriage return before it.
  // kTooLong: a line that cannot fit, measured in columns() and tabs().
  Kind next(std::string_view* line) {
    for (;;) {
      const char* p = base_ + begin_;
      const std::size_t avail = end_ - begin_;
      // A line that can be stored ends within its first longest_ + 1 bytes.
      const std::size_t look = std::min(avail, longest_ + 1);
      if (const void* nl = std::memchr(p, '\n', look); nl != nullptr) {
        const auto n = static_cast<std::size_t>(static_cast<const char*>(nl) - p);
        begin_ += n + 1;
        *line = drop_cr(std::string_view(p, n));
        return Kind::kLine;
      }
      if (avail > longest_) return measure();
      if (at_end_) {
        if (avail == 0) return Kind::kEnd;
        begin_ = end_;
        *line = drop_cr(std::string_view(p, avail));
        return Kind::kLine;
      }
      if (!refill()) return Kind::kFailed;
    }
  }

  std::uint64_t columns() const { return columns_; }
  bool tabs() const { return tabs_; }
  // Bytes of the text taken so far in this pass.
  std::uint64_t taken() const { return taken_ - (end_ - begin_); }

  // Whether the blocks of this pass (before its first line is read) or of
  // the passes after it come classified for encode().
  void classify(bool on, ec::Kernel kernel) { ahead_.classify(on, kernel); }

  // Starts another pass over the text.
  void restart() {
    ahead_.restart();
    base_ = ahead_.empty();
    classes_ = nullptr;
    holding_ = false;
    begin_ = end_ = 0;
    taken_ = 0;
    at_end_ = false;
  }

  // Reads the rest of a refused text that is no regular file and drops it
  // (see TextSource::drain).
  void drain() {
    ahead_.hold();
    text_.drain();
  }

 private:
  static std::string_view drop_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // Takes the next block, with the unread rest of this one (at most a line)
  // moved in front of it.
  bool refill() {
    const std::size_t rest = end_ - begin_;
    const ReadAhead::Block block = ahead_.take();
    std::memcpy(block.data - rest, base_ + begin_, rest);
    if (holding_) ahead_.give_back();
    holding_ = true;
    base_ = block.data - ReadAhead::kFront;
    classes_ = block.classes;
    begin_ = ReadAhead::kFront - rest;
    end_ = ReadAhead::kFront + block.size;
    if (block.failed) return false;
    at_end_ = block.end;
    taken_ += block.size;
    return true;
  }

  // The columns of the line that begins at begin_, read to its end. It is
  // refused whatever it holds, so the rest of the text is not kept.
  Kind measure() {
    text_.stop_keeping();
    columns_ = 0;
    tabs_ = false;
    char last = 0;
    for (;;) {
      const char* p = base_ + begin_;
      const std::size_t avail = end_ - begin_;
      const void* nl = std::memchr(p, '\n', avail);
      const std::size_t n =
          nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : avail;
      if (expand_tabs_ && std::memchr(p, '\t', n) != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
          if (p[i] == '\t') {
            tabs_ = true;
            columns_ += 8 - columns_ % 8;
          } else {
            ++columns_;
          }
        }
      } else if (utf8_) {
        // Every byte but the continuation bytes of a character begins one.
        for (std::size_t i = 0; i < n; ++i) {
          columns_ += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80 ? 1 : 0;
        }
      } else {
        columns_ += n;
      }
      if (n > 0) last = p[n - 1];
      begin_ += n;
      if (nl != nullptr || at_end_) {
        if (nl != nullptr) ++begin_;
        // A carriage return that ends the line is not part of it.
        if (last == '\r') --columns_;
        return Kind::kTooLong;
      }
      if (!refill()) return Kind::kFailed;
    }
  }

  iolayer::TextSource& text_;
  ReadAhead ahead_;
  bool expand_tabs_;
  bool utf8_;
  std::size_t longest_;
  const char* base_;                          // the block in hand, from the room in front of it
  const ec::TextClasses* classes_ = nullptr;  // its classes, when it comes classified
  bool holding_ = false;                      // a block is in hand, to be given back for the next
  std::size_t begin_ = 0;  // the unread bytes of the block: base_ + [begin_, end_)
  std::size_t end_ = 0;
  bool at_end_ = false;
  std::uint64_t taken_ = 0;
  std::uint64_t columns_ = 0;
  bool tabs_ = false;
};

// One line to its codes, as the options say.
class LineCoder {
 public:
  explicit LineCoder(const Settings& s) : s_(s) {}

  // Any line (without its line end): whether it can be stored, as it stands
  // or as the options change it; with `out` (room for ec::kImageRoom), its
  // image in characters and their number in *n. Lines one at a time, for
  // those that ec::encode_lines leaves.
  bool code(std::string_view line, unsigned char* out, std::size_t* n) {
    if (line.size() <= kCardColumns && scan(line) && scan_.storable) {
      return code(line_.data(), scan_, out, n);
    }
    if (!prepare(line)) return false;
    scan(image_);
    return code(line_.data(), scan_, out, n);
  }

  // Why a line that code() refused cannot be stored.
  std::string why(std::string_view line) {
    std::string image;
    std::string why;
    if (!prepare_line(line, s_.line, &image, &why)) return why;
    std::string packed;
    if (s_.packed && !ec::packed_line(image, &packed, &why, s_.blanks)) return why;
    return "cannot be stored";  // not reached: code() refuses only for a reason above
  }

 private:
  // A storable line, as the scan found it, copied where the core may read
  // past it: whether it fits the deck (its packed form can be too long).
  bool code(const char* line, const ec::LineScan& scan, unsigned char* out, std::size_t* n) {
    if (!s_.packed) {
      if (out != nullptr) *n = ec::encode_image(line, scan.length, scan.blanks, s_.blanks, out);
      return true;
    }
    const std::size_t size =
        ec::pack_line(line, scan.length, scan.blanks, s_.blanks, packed_.data());
    if (size > kCardColumns) return false;
    if (out != nullptr) {
      packed_[size] = '\n';
      const ec::LineScan packed = ec::scan_line(packed_.data(), size + 1, s_.kernel);
      *n = ec::encode_image(packed_.data(), size, packed.blanks, s_.blanks, out);
    }
    return true;
  }

  // A line of at most 80 characters copied where the scan may read past it,
  // and scanned.
  bool scan(std::string_view line) {
    std::memcpy(line_.data(), line.data(), line.size());
    line_[line.size()] = '\n';
    scan_ = ec::scan_line(line_.data(), line.size() + 1, s_.kernel);
    // The line has lost its line end already: a carriage return at its end
    // is its own, not one the scan may take as part of the line end.
    scan_.storable = scan_.storable && scan_.length == line.size();
    return true;
  }

  // A line that does not fit as it stands, made into image_ as the options
  // ask, character by character.
  bool prepare(std::string_view line) {
    if (!s_.line.upper && !s_.line.expand_tabs) return false;
    return prepare_line(line, s_.line, &image_, &why_);
  }

  const Settings& s_;
  std::array<char, kCardColumns + 1 + ec::kScanBytes> line_{};
  ec::LineScan scan_;
  std::array<char, ec::kPackRoom + ec::kScanBytes> packed_{};
  std::string image_;
  std::string why_;
};

// The deck, record by record, straight into the writer's buffer.
class DeckStream {
 public:
  DeckStream(const Settings& s, iolayer::Writer& out)
      : s_(s),
        out_(out),
        records_(s.first_seq, {true, true, s.noise}, s.kernel),
        damage_(s.damage) {
    // Records are made in order: the damage in the order of its records
    // (the options' own order kept for one record).
    std::stable_sort(damage_.begin(), damage_.end(),
                     [](const Damage& a, const Damage& b) { return a.record < b.record; });
  }

  // Room for the codes of images, to be written in place as characters:
  // space() bytes, at least ec::kImageRoom.
  unsigned char* room() { return codes_.data() + used_; }
  std::size_t space() const { return codes_.size() - used_; }
  // The codes written at room() are part of the deck.
  void took(std::size_t n) {
    used_ += n;
    taken_ += n;
    if (used_ >= kBatch) emit_full();
  }
  // The codes of images taken so far.
  std::uint64_t codes() const { return taken_; }

  // The end mark, the padding of the last record and the tail; flushes.
  // Returns the errno of a failed write, or 0.
  int finish() {
    if (s_.end_mark) codes_[used_++] = ' ';  // group count 0
    emit_full();
    // Without the end mark the padding begins an image of 63 groups, which
    // needs thousands of codes: no padding can finish it, none reads as a mark.
    if (used_ > 0 || records_.records() == 0) {
      std::fill(codes_.begin() + static_cast<std::ptrdiff_t>(used_), codes_.begin() + df::kCodes,
                s_.end_mark ? ' ' : '_');
      emit(codes_.data());
      used_ = 0;
    }
    static constexpr char kZeros[df::kRecordBytes] = {};
    out_.write(std::string_view(kZeros, static_cast<std::size_t>(s_.tail)));
    out_.flush();
    return out_.error();
  }

 private:
  // Every whole record of the codes in hand; the rest of a record moves to
  // the front.
  void emit_full() {
    std::size_t at = 0;
    for (; used_ - at >= df::kCodes; at += df::kCodes) emit(codes_.data() + at);
    std::memmove(codes_.data(), codes_.data() + at, used_ - at);
    used_ -= at;
  }

  // One record of 156 codes, as characters.
  void emit(const unsigned char* codes) {
    const std::int64_t number = records_.records() + 1;
    char* record = out_.reserve(df::kRecordBytes);
    records_.make(codes, record, df::kFirstChar);
    for (; next_ < damage_.size() && damage_[next_].record == number; ++next_) {
      const Damage& d = damage_[next_];
      switch (d.kind) {
        case Damage::Kind::kClearMarker:
          ec::clear_marker(record);
          break;
        case Damage::Kind::kBreakChecksum:
          ec::break_checksum(record);
          break;
        case Damage::Kind::kSequence:
          ec::set_sequence(record, d.seq);
          break;
      }
    }
    out_.commit(record + df::kRecordBytes);
  }

  // Codes are taken 64 records at a time, with room for one more image.
  static constexpr std::size_t kBatch = 64 * df::kCodes;

  const Settings& s_;
  iolayer::Writer& out_;
  ec::RecordSequencer records_;
  std::vector<Damage> damage_;
  std::size_t next_ = 0;  // the first damage not applied yet
  std::array<unsigned char, kBatch + ec::kImageRoom> codes_{};
  std::size_t used_ = 0;
  std::uint64_t taken_ = 0;
};

std::string failure_message(const iolayer::TextSource& text, const Names& names) {
  const iolayer::TextSource::Failure& f = text.failure();
  return (f.side == iolayer::TextSource::Side::kText ? names.text : names.spool) + ": " +
         iolayer::reason(f.code);
}

// The passes below over a deck of card images: each line through the core
// (whole runs of lines at a time where it takes them) into a DeckStream.
class ImageDeck {
 public:
  ImageDeck(const Settings& s, iolayer::Writer& out, bool one_pass)
      : s_(s),
        out_(out),
        coder_(s),
        deck_(s, out),
        one_pass_(one_pass),
        count_(!s.damage.empty()) {}

  static constexpr bool kUtf8 = false;
  bool one_pass() const { return one_pass_; }
  // Whether the first pass, or the passes after it, encode lines in bulk.
  bool encodes(bool first) const { return !first || one_pass_; }
  bool failed() const { return out_.failed(); }

  // First pass: the lines in hand that the core takes whole, checked (and
  // counted, or with one pass written); their number.
  std::uint64_t check_in_hand(LineReader& lines) {
    if (one_pass_) return encode_in_hand(lines);
    if (!count_ && !s_.packed) return lines.skip_storable(s_.kernel);
    std::uint64_t taken = 0;
    if (!count_) {
      for (std::uint64_t done = 0; (done = lines.skip_fitting(s_)) != 0;) taken += done;
      return taken;
    }
    for (ec::Encoded done; (done = lines.encode(s_, nullptr, 0)).lines != 0;) {
      taken += done.lines;
      codes_ += done.codes;
    }
    return taken;
  }
  // First pass: why a line cannot be stored, or nothing (and with one pass
  // it is written).
  std::optional<std::string> check(std::string_view line) {
    unsigned char* to = one_pass_ ? deck_.room() : count_ ? image_ : nullptr;
    std::size_t n = 0;
    if (!coder_.code(line, to, &n)) return coder_.why(line);
    if (one_pass_) {
      deck_.took(n);
    } else if (count_) {
      codes_ += n;
    }
    return std::nullopt;
  }
  static std::string too_long(const LineReader& lines) {
    return ec::too_long_reason(lines.columns(), lines.tabs());
  }
  // After the first pass: a damage option that names a record the deck
  // does not have.
  std::optional<std::string> checked() {
    if (!count_) return std::nullopt;
    return damage_outside(s_, record_count(s_, one_pass_ ? deck_.codes() : codes_));
  }

  // Later passes: the lines in hand that the core takes whole, written;
  // their number.
  std::uint64_t encode_in_hand(LineReader& lines) {
    std::uint64_t taken = 0;
    for (ec::Encoded done; (done = lines.encode(s_, deck_.room(), deck_.space())).lines != 0;) {
      taken += done.lines;
      deck_.took(done.codes);
    }
    return taken;
  }
  // Later passes: a line written, or false when it cannot be stored now.
  bool encode(std::string_view line) {
    std::size_t n = 0;
    if (!coder_.code(line, deck_.room(), &n)) return false;
    deck_.took(n);
    return true;
  }

  int finish() { return deck_.finish(); }

 private:
  const Settings& s_;
  iolayer::Writer& out_;
  LineCoder coder_;
  DeckStream deck_;
  bool one_pass_;
  bool count_;  // the codes are counted only when damage options need the deck's size
  std::uint64_t codes_ = 0;
  unsigned char image_[ec::kImageRoom];
};

// The passes below over a deck of Hollerith cards: every line one card, made
// by the core's HollerithCoder.
class CardDeck {
 public:
  CardDeck(const Settings& s, iolayer::Writer& out, bool one_pass)
      : s_(s),
        out_(out),
        coder_(*s.hollerith, {s.line.upper, s.line.expand_tabs}),
        one_pass_(one_pass),
        bulk_(coder_.lacking_run(&lacking_first_, &lacking_last_)) {}

  static constexpr bool kUtf8 = true;
  bool one_pass() const { return one_pass_; }
  static bool encodes(bool /*first*/) { return false; }
  bool failed() const { return out_.failed(); }

  // First pass: the lines in hand that are cards as they stand, checked
  // many at a time where the code lacks one run of blank to underscore (a
  // pass that writes, or any other code, takes them one by one).
  std::uint64_t check_in_hand(LineReader& lines) const {
    if (one_pass_ || !bulk_) return 0;
    std::uint64_t n = 0;
    lines.take_cards(lacking_first_, lacking_last_, s_.kernel, &n);
    return n;
  }
  std::optional<std::string> check(std::string_view line) {
    const ec::HollerithLine done = coder_.columns(line, values_.data());
    if (done.fault != ec::HollerithLine::Fault::kNone) return why(line, done);
    if (one_pass_) {
      char* record = out_.reserve(df::kRecordBytes);
      ec::make_hollerith_record(values_.data(), record);
      out_.commit(record + df::kRecordBytes);
    }
    return std::nullopt;
  }
  std::string too_long(const LineReader& lines) const {
    ec::HollerithLine done;
    done.fault = ec::HollerithLine::Fault::kTooLong;
    done.columns = lines.columns();
    done.tabs = lines.tabs();
    return why({}, done);
  }
  static std::optional<std::string> checked() { return std::nullopt; }

  // Later passes: the lines in hand that are cards as they stand, written
  // without a test a character (their characters are the code's).
  std::uint64_t encode_in_hand(LineReader& lines) {
    if (!bulk_) return 0;
    std::uint64_t n = 0;
    std::string_view cards = lines.take_cards(lacking_first_, lacking_last_, s_.kernel, &n);
    while (!cards.empty()) {
      const std::size_t end = cards.find('\n');
      std::string_view line = cards.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      char* record = out_.reserve(df::kRecordBytes);
      // The shuffles read 80 bytes from the line's start: those of the
      // lines taken, while enough are left.
      coder_.record_of_characters(line, record, cards.size() >= df::kRecordBytes / 2);
      out_.commit(record + df::kRecordBytes);
      cards.remove_prefix(end + 1);
    }
    return n;
  }
  bool encode(std::string_view line) {
    char* record = out_.reserve(df::kRecordBytes);
    if (coder_.record(line, record).fault != ec::HollerithLine::Fault::kNone) return false;
    out_.commit(record + df::kRecordBytes);
    return true;
  }

  int finish() {
    out_.flush();
    return out_.error();
  }

 private:
  // Why a line cannot be punched, for the message.
  std::string why(std::string_view line, const ec::HollerithLine& done) const {
    if (done.fault == ec::HollerithLine::Fault::kTooLong) {
      return "column 81: " + ec::too_long_reason(done.columns, done.tabs);
    }
    const std::string_view c = line.substr(done.at, done.size);
    std::string why = "column " + std::to_string(done.column) + ": " + iolayer::visible(c) +
                      " is no character of " + std::string(s_.hollerith->name());
    // Only the options not given can be the ones that help.
    if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') why += "; --upper folds lower case";
    if (c == "\t") why += "; --expand-tabs expands tabs";
    return why;
  }

  const Settings& s_;
  iolayer::Writer& out_;
  const ec::HollerithCoder coder_;
  bool one_pass_;
  unsigned char lacking_first_ = 1;
  unsigned char lacking_last_ = 0;
  bool bulk_;  // the code lacks one run of blank to underscore: check_in_hand
  std::array<std::uint16_t, kCardColumns> values_{};
};

// The run over the text, whatever the deck: the first pass checks every
// line (and with one pass writes the deck); then once for each repeat (but
// the first, with one pass) the lines are read again and written. A regular
// file changed between the passes gives other lines than the first pass
// checked.
template <class Deck>
std::optional<std::string> passes(const Settings& s, iolayer::TextSource& text, const Names& names,
                                  iolayer::Writer& out, Output output) {
  LineReader lines(text, s.line.expand_tabs, Deck::kUtf8);
  Deck deck(s, out, output == Output::kTakenBack);
  // Blocks are classified by the thread that reads them for the passes
  // that encode.
  lines.classify(deck.encodes(true), s.kernel);
  std::int64_t number = 0;
  auto refused = [&](const std::string& why) {
    lines.drain();
    return names.text + ": line " + std::to_string(number) + ": " + why;
  };

  for (std::string_view line;;) {
    number += static_cast<std::int64_t>(deck.check_in_hand(lines));
    const LineReader::Kind kind = lines.next(&line);
    if (kind == LineReader::Kind::kEnd) break;
    if (kind == LineReader::Kind::kFailed) return failure_message(text, names);
    ++number;
    if (kind == LineReader::Kind::kTooLong) return refused(deck.too_long(lines));
    if (auto why = deck.check(line)) return refused(*why);
  }
  const std::int64_t line_count = number;
  const std::uint64_t bytes = lines.taken();
  if (auto outside = deck.checked()) return outside;

  const std::string changed = names.text + ": the text changed while it was read";
  lines.classify(deck.encodes(false), s.kernel);
  for (std::int64_t r = deck.one_pass() ? 1 : 0; r < s.repeat && !deck.failed(); ++r) {
    lines.restart();
    number = 0;
    for (std::string_view line;;) {
      number += static_cast<std::int64_t>(deck.encode_in_hand(lines));
      const LineReader::Kind kind = lines.next(&line);
      if (kind == LineReader::Kind::kEnd) break;
      if (kind == LineReader::Kind::kFailed) return failure_message(text, names);
      ++number;
      if (kind == LineReader::Kind::kTooLong || !deck.encode(line)) return changed;
    }
    if (number != line_count || lines.taken() != bytes) return changed;
  }
  if (const int code = deck.finish(); code != 0) {
    return names.deck_is_stdout ? common_options::write_error(code)
                                : names.deck + ": " + std::strerror(code);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> punch(const Settings& s, iolayer::TextSource& text, const Names& names,
                                 iolayer::Writer& out, Output output) {
  if (s.hollerith != nullptr) return passes<CardDeck>(s, text, names, out, output);
  return passes<ImageDeck>(s, text, names, out, output);
}

}  // namespace deckpunch

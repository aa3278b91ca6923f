// deckview's sources and sinks: the host through which the engine reads
// the user's Files and hands on its output (the worker, in the browser; a
// test, natively), the Files as record sources for the programs' loops, and
// what the saves write into.
#ifndef DECKVIEW_SOURCES_HPP
#define DECKVIEW_SOURCES_HPP

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cardcode/card_code.hpp"
#include "cardfile/card_layout.hpp"
#include "cardfile/layout_source.hpp"
#include "diff/hunks.hpp"
#include "format/deck_format.hpp"
#include "iolayer/record_file.hpp"
#include "iolayer/writer.hpp"
#include "protocol.hpp"

namespace deckview {

// What the engine asks of its side while it works: the bytes of file
// `slot` from `offset` on, `length` at most, written at `at` (returns how
// many, fewer only at the file's end); and output bytes handed on.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::int32_t read_bytes(FileSlot slot, std::int64_t offset, unsigned char* at,
                                  std::int32_t length) = 0;
  virtual void write_bytes(const char* at, std::int32_t length) = 0;
};

// The user's File as a record source for the exports: chunks of records
// asked of the host as the programs' loops need them.
class FileRecords final : public iolayer::RecordSource {
 public:
  static constexpr std::int64_t kChunkRecords = 2048;

  // File `slot` of `host`, `size` bytes.
  FileRecords(Host& host, std::int64_t size, FileSlot slot)
      : host_(host), size_(size), slot_(slot) {}

  int open(std::string_view /*name*/) override {
    open_ = true;
    count_ = 0;
    tail_bytes_ = 0;
    return 0;
  }
  int close() override {
    open_ = false;
    return 0;
  }
  int tail_bytes() const override { return tail_bytes_; }
  const unsigned char* tail() const override { return tail_bytes_ != 0 ? tail_.data() : nullptr; }

  const unsigned char* peek(std::int64_t n, std::int64_t* count) const override {
    if (!open_ || n < first_ || n >= first_ + count_) return nullptr;
    *count = first_ + count_ - n;
    return chunk_.data() + (n - first_) * deck_format::kRecordBytes;
  }

  int read(std::int64_t n, const unsigned char** record) override {
    if (!open_) return iolayer::kNotOpen;
    if (n < 1) return iolayer::kBadRecord;
    if (n < first_ || n >= first_ + count_) {
      const std::int64_t whole = size_ / deck_format::kRecordBytes;
      if (n > whole) {
        if (n == whole + 1 && size_ % deck_format::kRecordBytes != 0) return read_tail(whole);
        return iolayer::kPastEnd;
      }
      const std::int64_t count = std::min(kChunkRecords, whole - n + 1);
      chunk_.resize(static_cast<std::size_t>(kChunkRecords * deck_format::kRecordBytes));
      const auto bytes = static_cast<std::int32_t>(count * deck_format::kRecordBytes);
      const std::int64_t offset = (n - 1) * deck_format::kRecordBytes;
      if (host_.read_bytes(slot_, offset, chunk_.data(), bytes) != bytes) return EIO;
      first_ = n;
      count_ = count;
    }
    *record = chunk_.data() + (n - first_) * deck_format::kRecordBytes;
    return 0;
  }

 private:
  // The bytes after the last whole record (a card file of another layout
  // needs them), and kShortTail.
  int read_tail(std::int64_t whole) {
    const auto bytes = static_cast<std::int32_t>(size_ % deck_format::kRecordBytes);
    const std::int64_t offset = whole * deck_format::kRecordBytes;
    if (host_.read_bytes(slot_, offset, tail_.data(), bytes) != bytes) return EIO;
    tail_bytes_ = bytes;
    return iolayer::kShortTail;
  }

  Host& host_;
  std::int64_t size_;
  FileSlot slot_;
  bool open_ = false;
  std::array<unsigned char, deck_format::kRecordBytes> tail_{};
  std::vector<unsigned char> chunk_;
  std::int64_t first_ = 1;
  std::int64_t count_ = 0;
  int tail_bytes_ = 0;
};

// The exports' standard output, handed to the host as it fills.
class ToHost final : public iolayer::Sink {
 public:
  explicit ToHost(Host& host) : host_(host) {}
  int put(const char* p, std::size_t n) override {
    host_.write_bytes(p, static_cast<std::int32_t>(n));
    return 0;
  }

 private:
  Host& host_;
};

// Output nobody reads: a comparison whose changes alone are wanted.
class Discard final : public iolayer::Sink {
 public:
  int put(const char* /*p*/, std::size_t /*n*/) override { return 0; }
};

// A comparison's changes, four numbers each, as the page takes them.
class ChangeBlocks final : public hunks::Changes {
 public:
  explicit ChangeBlocks(std::vector<std::int32_t>* blocks) : blocks_(blocks) {}
  void changed(std::int64_t first_a, std::int64_t removed, std::int64_t first_b,
               std::int64_t added) override {
    for (const std::int64_t v : {first_a, removed, first_b, added}) {
      blocks_->push_back(static_cast<std::int32_t>(v));
    }
  }

 private:
  std::vector<std::int32_t>* blocks_;
};

// The card file a deck is read from, as the programs read it with
// --format=LAYOUT: its bytes, its layout, and the slot it is read through
// (the deck's own, or the file a deck shown as records came from).
struct Original {
  std::int64_t size = 0;
  card_layout::Layout layout = card_layout::Layout::kBin;
  FileSlot slot = kDeckFile;
};

// The records the programs read from the deck in `slot`: its own file, or
// a card file in its layout.
class ProgramSource {
 public:
  ProgramSource(Host& host, std::int64_t size, FileSlot slot, const Original& original,
                const card_code::CardCode& code)
      : file_(host, size, slot), original_(host, original.size, original.slot) {
    if (original.layout != card_layout::Layout::kBin) {
      layout_.emplace(original.slot == slot ? file_ : original_, original.layout, code);
    }
  }
  iolayer::RecordSource& source() {
    if (layout_) return *layout_;
    return file_;
  }
  const layout_source::LayoutSource* layout() const { return layout_ ? &*layout_ : nullptr; }

 private:
  FileRecords file_;
  FileRecords original_;
  std::optional<layout_source::LayoutSource> layout_;
};

// The file a deck was converted from: `layout` an index of the layouts.
std::optional<Original> original(std::int32_t layout, double size);

// What a file is, told from its size and its first `n` bytes.
FileKind kind_of(const unsigned char* head, std::int32_t n, std::int64_t size);

// The layouts that the first `n` bytes of a file of `size` bytes fit, a bit
// for each of card_layout::kLayouts, a text file read in `code`.
std::int32_t identify_head(const unsigned char* head, std::int64_t n, std::int64_t size,
                           const card_code::CardCode& code);

// Converts file `slot` of `size` bytes in `layout` to records, handed to the
// host as output: what came of it in *out, with status 1 the card's trouble
// in `why` (`room` bytes with the NUL).
void convert_file(Host& host, std::int64_t size, FileSlot slot, card_layout::Layout layout,
                  const card_code::CardCode& code, Converted* out, char* why, std::int32_t room);

}  // namespace deckview

#endif  // DECKVIEW_SOURCES_HPP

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
#include "cardfile/card_positions.hpp"
#include "cardfile/layout_source.hpp"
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

// The user's File as a record source for the exports: a record source of
// pieces, each piece a chunk of records asked of the host as the programs'
// loops need them.
class FileRecords final : public iolayer::PieceSupplier {
 public:
  static constexpr std::int64_t kChunkRecords = 2048;

  // File `slot` of `host`, `size` bytes.
  FileRecords(Host& host, std::int64_t size, FileSlot slot)
      : host_(host), size_(size), slot_(slot) {}
  FileRecords(const FileRecords&) = delete;
  FileRecords& operator=(const FileRecords&) = delete;
  ~FileRecords() = default;

  iolayer::RecordSource& source() { return pieces_; }

  // iolayer::PieceSupplier: the chunk from record n on; the last one with
  // the bytes after the last whole record (a card file of another layout
  // needs them).
  int supply(std::int64_t n, iolayer::Supplied* records) override;

 private:
  Host& host_;
  std::int64_t size_;
  FileSlot slot_;
  std::vector<unsigned char> chunk_;
  iolayer::RecordPieces pieces_{*this};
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

// The records the programs read from file `slot`: the file itself for
// bin, else a layout source over it (noting its card boundaries into
// `positions` when given), a text file in `code`.
class ProgramSource {
 public:
  ProgramSource(Host& host, std::int64_t size, FileSlot slot, card_layout::Layout layout,
                const card_code::CardCode& code, card_positions::CardPositions* positions = nullptr)
      : file_(host, size, slot) {
    if (layout != card_layout::Layout::kBin) {
      layout_.emplace(file_.source(), layout, code);
      if (positions != nullptr) layout_->note_positions(positions);
    }
  }
  iolayer::RecordSource& source() {
    if (layout_) return *layout_;
    return file_.source();
  }
  const layout_source::LayoutSource* layout() const { return layout_ ? &*layout_ : nullptr; }

 private:
  FileRecords file_;
  std::optional<layout_source::LayoutSource> layout_;
};

}  // namespace deckview

#endif  // DECKVIEW_SOURCES_HPP

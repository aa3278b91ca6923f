#include "cardfile/identify_file.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cardfile/layout_source.hpp"
#include "iolayer/file_parts.hpp"
#include "iolayer/page_buffer.hpp"
#include "iolayer/record_file.hpp"

namespace identify_file {

namespace {

constexpr std::size_t kBuffer = 64 * 1024;

// A part of the file: bytes [from, to), or from `from` to the end.
struct Part {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool to_end = false;
  int error = 0;          // errno of the open or of a failed read
  std::uint64_t got = 0;  // bytes read
  bool settled = false;   // read no further: no layout can fit it
};

// Reads the file's bytes from `at` on through `buffer` (kBuffer bytes), at
// most `most` of them, and hands them to take() until it returns false.
// Returns the bytes read, and *error the errno of a failed read (0 if none).
template <typename Take>
std::uint64_t read_from(const iolayer::FilePart& file, std::uint64_t at, std::uint64_t most,
                        unsigned char* buffer, int* error, Take take) {
  std::uint64_t got = 0;
  *error = 0;
  while (got < most) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, most - got));
    std::size_t n = 0;
    *error = file.read(at + got, buffer, want, &n);
    if (*error != 0 || n == 0) break;
    got += n;
    if (!take(buffer, n)) break;
  }
  return got;
}

// Reads the part's bytes into the identifier through its buffer.
void read_part(const std::string& path, Part& part, identify::Identifier& id,
               unsigned char* buffer) {
  const iolayer::FilePart file(path);
  if (file.error() != 0) {
    part.error = file.error();
    return;
  }
  const std::uint64_t most = part.to_end ? UINT64_MAX : part.to - part.from;
  part.got = read_from(file, part.from, most, buffer, &part.error,
                       [&id](const unsigned char* p, std::size_t n) {
                         id.feed(p, n);
                         return !id.no_layout_can_fit();
                       });
  part.settled = id.no_layout_can_fit();
}

// The layout taken was not counted all along: its cards are counted from
// the file read again from its start.
int recount(const std::string& path, identify::Identifier& id, identify::Identity* identity) {
  const iolayer::FilePart file(path);
  if (file.error() != 0) return file.error();
  const iolayer::PageBuffer buffer = iolayer::page_buffer(kBuffer);
  int error = 0;
  read_from(file, 0, UINT64_MAX, buffer.get(), &error, [&](const unsigned char* p, std::size_t n) {
    id.recount(p, n, identity);
    return identity->uncounted > 0;
  });
  if (error != 0) return error;
  return identity->uncounted > 0 ? iolayer::kPastEnd : 0;  // shorter the second time
}

int front_to_back(iolayer::Input& input, std::string_view name, const card_code::CardCode& code,
                  identify::Identity* identity) {
  iolayer::RecordFile file(input);
  return layout_source::identify_file(file, name, code, identity);
}

// Not read in parts: the file is to be read front to back instead.
constexpr int kFrontToBack = -1;

// Reads the file in parts into `first` (made, not yet fed, by the caller)
// and the Identifiers made from it, and puts them together in `first`.
// Returns 0, kFrontToBack, or the failure code of an open or a read.
int read_in_parts(const std::string& path, identify::Identifier& first, Split split) {
  const unsigned parts = std::min(split.parts, std::max(1U, std::thread::hardware_concurrency()));
  const std::int64_t length = parts < 2 ? -1 : iolayer::regular_size(path);
  if (length < 0 || static_cast<std::uint64_t>(length) <
                        std::max(split.from_size, 2 * identify::kPartAlignment)) {
    return kFrontToBack;
  }
  const auto size = static_cast<std::uint64_t>(length);
  // After the first part, read alone (it tells which layouts the later
  // parts try), the rest in parts of whole kPartAlignment blocks, the last
  // to the end.
  Part head{0, identify::kPartAlignment};
  const std::uint64_t blocks = (size - head.to) / identify::kPartAlignment;
  const std::uint64_t per = (blocks + parts - 1) / parts * identify::kPartAlignment;
  std::vector<Part> rest;
  for (std::uint64_t from = head.to; rest.empty() || rest.back().to < size; from += per) {
    rest.push_back({from, std::min(from + per, size)});
  }
  rest.back().to_end = true;
  // Every part's buffer in one block, made and given back here: the
  // threads allocate nothing, so nothing of theirs stays behind.
  const iolayer::PageBuffer buffers = iolayer::page_buffer(rest.size() * kBuffer);
  read_part(path, head, first, buffers.get());
  if (head.error != 0) return head.error;
  if (head.settled) return 0;
  if (head.got != head.to || first.lines_fit()) return kFrontToBack;

  std::vector<std::unique_ptr<identify::Identifier>> ids;
  ids.reserve(rest.size());
  for (const Part& p : rest) ids.push_back(std::make_unique<identify::Identifier>(first, p.from));
  std::vector<std::thread> threads;
  threads.reserve(rest.size());
  for (std::size_t i = 1; i < rest.size(); ++i) {
    unsigned char* buffer = buffers.get() + i * kBuffer;
    threads.emplace_back(
        [&path, &rest, &ids, i, buffer] { read_part(path, rest[i], *ids[i], buffer); });
  }
  read_part(path, rest[0], *ids[0], buffers.get());
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i].error != 0) return rest[i].error;
    // Shorter than it was: read again front to back, as it is now.
    if (!rest[i].to_end && !rest[i].settled && rest[i].got != rest[i].to - rest[i].from) {
      return kFrontToBack;
    }
    first.append(*ids[i]);
    // A part where every layout fails: the parts after it cannot change
    // what the file is.
    if (first.no_layout_can_fit()) break;
  }
  return 0;
}

}  // namespace

int identify(std::string_view name, const card_code::CardCode& code, identify::Identity* identity,
             Split split) {
  iolayer::Input input;
  return identify(input, name, code, identity, split);
}

int identify(iolayer::Input& input, std::string_view name, const card_code::CardCode& code,
             identify::Identity* identity, Split split) {
  if (!input.is_open()) {
    if (const int rc = input.open(name); rc != 0) return rc;
  }
  if (!input.rereadable()) return front_to_back(input, name, code, identity);
  const std::string path(name);
  identify::Identifier first(code, identify::Counting::kFirstFit);
  const int rc = read_in_parts(path, first, split);
  if (rc == kFrontToBack) return front_to_back(input, name, code, identity);
  if (rc != 0) return rc;
  identify::Identity id = first.finish();
  if (id.uncounted > 0) {
    if (const int again = recount(path, first, &id); again != 0) return again;
  }
  *identity = id;
  return 0;
}

}  // namespace identify_file

// A regular file read in parts at once: each part through a descriptor of
// its own, so that threads may read different parts of one file side by
// side, each with read-ahead state of its own.
//
// Callers may rely on: regular_size() tells whether a name is a regular
// file worth reading so (not standard input, which has no name to open
// again); a FilePart opens the file by name, read-only, once, and reads it
// by offset, one pread(2) a read, so that its caller hands on each buffer
// as it comes; failures are errno values.
#ifndef DECK_FILE_PARTS_HPP
#define DECK_FILE_PARTS_HPP

#include <cstddef>
#include <cstdint>
#include <string>

namespace iolayer {

// The size of the regular file `name`; -1 for standard input ("-"),
// anything that is not a regular file, or a name that cannot be examined.
std::int64_t regular_size(const std::string& name);

// The cores this process may run on (sched_getaffinity), at least 1.
int usable_cores();

class FilePart {
 public:
  // Opens `name` read-only for sequential reading; error() tells a failure.
  explicit FilePart(const std::string& name);
  ~FilePart();
  FilePart(const FilePart&) = delete;
  FilePart& operator=(const FilePart&) = delete;

  // 0, or the errno of the open.
  int error() const { return error_; }

  // Reads up to n bytes from offset `at` into buf; *got says how many, 0
  // at the end of the file. 0 or the errno of the read.
  int read(std::uint64_t at, unsigned char* buf, std::size_t n, std::size_t* got) const;

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace iolayer

#endif  // DECK_FILE_PARTS_HPP

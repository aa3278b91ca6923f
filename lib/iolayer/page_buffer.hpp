// Buffers that read(2) fills: aligned to the page.
//
// The kernel copies a file's bytes from the page cache into the caller's
// buffer, and where that buffer is not 32-byte aligned the copy can be
// several times slower (seen on AMD Zen: 0.41 s against 0.08 s for 1 GiB
// read into a buffer 16 bytes off alignment). new[] and malloc give 16-byte
// alignment only, so every buffer a file is read into comes from here.
//
// Callers may rely on: page_buffer(n) gives n bytes, uninitialized, at an
// address that is a multiple of kPageAlignment, freed with the pointer.
#ifndef DECK_PAGE_BUFFER_HPP
#define DECK_PAGE_BUFFER_HPP

#include <cstddef>
#include <memory>
#include <new>

namespace iolayer {

inline constexpr std::size_t kPageAlignment = 4096;

struct PageFree {
  void operator()(unsigned char* p) const {
    ::operator delete[](p, std::align_val_t{kPageAlignment});
  }
};
using PageBuffer = std::unique_ptr<unsigned char[], PageFree>;

inline PageBuffer page_buffer(std::size_t n) {
  return PageBuffer(
      static_cast<unsigned char*>(::operator new[](n, std::align_val_t{kPageAlignment})));
}

}  // namespace iolayer

#endif  // DECK_PAGE_BUFFER_HPP

// Output that can be taken back: a regular file written at its end, as
// standard output redirected with > or >> is, whose length before the run
// is kept, so that a run that fails can cut the file back to it and leave
// nothing of its own there; and /dev/null, which keeps nothing, so that
// nothing of a run that fails stays there either and there is nothing to
// cut.
//
// Anything else cannot be taken back: a pipe or a terminal has passed the
// bytes on, and a file written in its middle (1<>file) would lose what
// stood after the cut. A caller that must write all or nothing holds its
// output elsewhere then (spool.hpp). Callers may rely on: take_back()
// cuts only what was written after begin(), and puts the file's offset
// back where it was.
#ifndef DECK_TAKEBACK_HPP
#define DECK_TAKEBACK_HPP

#include <sys/types.h>

namespace iolayer {

class TakeBack {
 public:
  // Whether what is written to `fd` from now on can be taken back: a
  // regular file whose offset is at its end (or that appends), or the null
  // device.
  bool begin(int fd);
  // Cuts the file back to its length at begin() (the null device: nothing
  // to do). 0 or the errno.
  int take_back() const;

 private:
  int fd_ = -1;
  bool discards_ = false;  // the null device
  off_t length_ = 0;       // the file's, at begin()
  off_t offset_ = 0;       // the descriptor's, at begin()
};

}  // namespace iolayer

#endif  // DECK_TAKEBACK_HPP

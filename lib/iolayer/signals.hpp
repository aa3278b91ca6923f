// The signals that end a process by default, for the units that make
// temporary files: a file with a name must be gone however the process
// ends, so the moment between making a name and removing it (or telling a
// handler about it) is kept from those signals.
//
// Callers may rely on: terminating_set() holds every signal whose default
// action ends the process and that can be caught (all but SIGKILL and
// SIGSTOP), real-time signals included; SignalsHeld holds them back in the
// calling thread while it lives and then restores the thread's mask.
//
// And for the programs that write files: ignore_file_size_signal()
// makes a write past the process's file size limit fail with EFBIG, which
// the program reports like any other write error, where SIGXFSZ would end
// the run without a word.
#ifndef DECK_SIGNALS_HPP
#define DECK_SIGNALS_HPP

#include <signal.h>

namespace iolayer {

sigset_t terminating_set();

void ignore_file_size_signal();

class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace iolayer

#endif  // DECK_SIGNALS_HPP

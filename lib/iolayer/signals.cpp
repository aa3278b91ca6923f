/*
 * Blocks the process-ending signals for the life of a scope object, using a set built from a fixed
 * table plus the real-time range.
 */
#include "iolayer/signals.hpp"

#include <pthread.h>

namespace iolayer {

namespace {

// The signals whose default action ends the process, besides SIGKILL and
// SIGSTOP, which cannot be caught.
constexpr int kTerminating[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

}  // namespace

sigset_t terminating_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminating) sigaddset(&set, sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  // glibc computes these bounds at run time, so they cannot sit in the constexpr table.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
  return set;
}

void ignore_file_size_signal() {
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = terminating_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

// Restoring the saved mask, not unblocking the set, keeps blocked what was blocked before, so
// holders nest.
SignalsHeld::~SignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace iolayer

// Runs a program as a child process for end-to-end tests.
//
// With DECK_VALGRIND set in the environment (to anything but "" or "0"), every
// program runs under valgrind's memcheck; any error it finds, a leak
// included, turns the exit status into 99 and its report goes to standard
// error, so the test that ran the program fails. `ctest --preset memcheck`
// runs the end-to-end suites so.
#ifndef DECK_TESTS_RUN_PROGRAM_HPP
#define DECK_TESTS_RUN_PROGRAM_HPP

#include <optional>
#include <string>
#include <vector>

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;       // exit status, or 128 + signal
  long max_rss_kib = 0;  // the child's peak resident memory (getrusage's ru_maxrss)
};

struct RunOptions {
  std::optional<std::string> input;  // standard input; absent: /dev/null
  bool close_stdin = false;          // run with standard input closed
  std::string stdout_path;           // nonempty: standard output goes to this file
  bool close_stdout = false;         // run with standard output closed
  bool stdout_broken_pipe = false;   // standard output is a pipe nobody reads (closed)
  std::vector<std::string> env;      // extra NAME=VALUE entries; they replace inherited ones
};

RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Whether programs run under valgrind (see above): peak memory then is
// valgrind's, and big runs take long.
bool under_valgrind();

#endif  // DECK_TESTS_RUN_PROGRAM_HPP

// Runs a program as a child process for end-to-end tests.
#ifndef DECK_TESTS_RUN_PROGRAM_HPP
#define DECK_TESTS_RUN_PROGRAM_HPP

#include <optional>
#include <string>
#include <vector>

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  std::optional<std::string> input;  // standard input; absent: /dev/null
  bool close_stdin = false;          // run with standard input closed
  std::string stdout_path;           // nonempty: standard output goes to this file
  bool close_stdout = false;         // run with standard output closed
  std::vector<std::string> env;      // extra NAME=VALUE entries
};

RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& options = {});

#endif  // DECK_TESTS_RUN_PROGRAM_HPP

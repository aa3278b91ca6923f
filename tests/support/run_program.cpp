/*
 * Runs a program with the chosen standard streams and environment, and collects its output, status
 * and peak memory. run_program prepares the argument and environment arrays before the fork, so
 * the child has only to arrange its descriptors and call execve. The parent closes the pipe ends
 * it does not use, feeds and drains the rest in one poll loop, and then waits for the child.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern char** environ;

bool under_valgrind() {
  const char* v = std::getenv("DECK_VALGRIND");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> command;
  if (under_valgrind()) {
    command = {"/usr/bin/valgrind",
               "--quiet",
               "--error-exitcode=99",
               "--leak-check=full",
               "--errors-for-leak-kinds=definite,indirect,possible",
               "--track-fds=no"};
  }
  command.push_back(path);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of command, which must not grow from here on, as that could
  // move them.
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  auto overridden = [&](const char* entry) {
    for (const std::string& e : options.env) {
      std::size_t eq = e.find('=');
      // The comparison includes the equals sign: A=1 replaces an inherited A=2 but leaves AB=2
      // alone.
      if (std::string_view(entry).starts_with(std::string_view(e).substr(0, eq + 1))) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) env_strings.emplace_back(*e);
  }
  for (const std::string& e : options.env) env_strings.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A child that exits before it has read all its input closes the pipe
  // being fed: that write must fail with EPIPE here, not end the test.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // An ignored signal stays ignored across execve, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    if (options.close_stdin) {
      close(0);
    } else if (options.input) {
      dup2(in[0], 0);
    } else {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
      close(fd);
    }
    if (options.close_stdout) {
      close(1);
    } else if (options.stdout_broken_pipe) {
      int broken[2];
      if (pipe(broken) != 0) _exit(127);
      close(broken[0]);
      dup2(broken[1], 1);
      close(broken[1]);
    } else if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // If the child kept its copy of in[1], it would never see the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; _exit leaves the stdio buffers copied from the parent
    // unflushed.
    _exit(127);
  }
  close(in[0]);
  // While the parent held a write end, its reads would never report the end of the output.
  close(out[1]);
  close(err[1]);
  // Feed standard input and drain both outputs together so that no pipe fills up.
  std::string input = options.input.value_or("");
  std::size_t fed = 0;
  if (!options.input || input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // A blocking write could wait on a child that is itself waiting for its output to be drained.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  RunResult result;
  bool out_open = true, err_open = true;
  while (out_open || err_open || in[1] >= 0) {
    // poll skips negative descriptors and sets their revents to 0, so finished streams drop out.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {in[1], POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (in[1] >= 0 && fds[2].revents != 0) {
      // Without POLLOUT the reading end is gone; -1 then ends the feeding just as a failed write
      // does.
      ssize_t n =
          (fds[2].revents & POLLOUT) ? write(in[1], input.data() + fed, input.size() - fed) : -1;
      if (n > 0) fed += static_cast<std::size_t>(n);
      if (n < 0 || fed == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int wstatus = 0;
  rusage usage{};
  // wait4 also hands back this child's own resource usage.
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  // Exit code 3 gives 3; death by signal 9 gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// timecmd: runs a command and reports its wall time and its peak memory.
//
// usage: timecmd [-n RUNS] [-o FILE] [-s STATUS] command [argument...]
//
// Runs the command RUNS times (default 1), one after the other, with its
// standard output on FILE (default /dev/null), and prints one line: the
// median wall time in seconds and the largest peak resident set size in KiB
// of the runs. The command is started directly, not through a shell, so the
// memory figure is the command's own. A run that ends with another exit
// status than STATUS (default 0) makes timecmd fail: the time of a command
// that failed early says nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "timecmd: %s\n", text.c_str());
  std::exit(2);
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Run {
  double seconds;
  long max_rss_kib;
  int status;
};

Run run_once(char** argv, const char* out_path) {
  double start = now();
  pid_t pid = fork();
  if (pid < 0) die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    close(fd);
    execvp(argv[0], argv);
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) die(std::string("wait4: ") + std::strerror(errno));
  }
  double seconds = now() - start;
  int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {seconds, usage.ru_maxrss, status};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  int expected = 0;
  const char* out_path = "/dev/null";
  int opt;
  while ((opt = getopt(argc, argv, "+n:o:s:")) != -1) {
    switch (opt) {
      case 'n':
        runs = std::atoi(optarg);
        if (runs < 1) die("-n needs a number of runs, 1 or more");
        break;
      case 'o':
        out_path = optarg;
        break;
      case 's':
        expected = std::atoi(optarg);
        break;
      default:
        die("usage: timecmd [-n RUNS] [-o FILE] [-s STATUS] command [argument...]");
    }
  }
  if (optind == argc) die("no command given");

  std::vector<double> seconds;
  long max_rss = 0;
  for (int i = 0; i < runs; ++i) {
    Run r = run_once(argv + optind, out_path);
    if (r.status != expected) {
      die(std::string(argv[optind]) + " ended with status " + std::to_string(r.status) + ", not " +
          std::to_string(expected));
    }
    seconds.push_back(r.seconds);
    max_rss = std::max(max_rss, r.max_rss_kib);
  }
  std::sort(seconds.begin(), seconds.end());
  std::size_t mid = seconds.size() / 2;
  double median = seconds.size() % 2 == 1 ? seconds[mid] : (seconds[mid - 1] + seconds[mid]) / 2;
  std::printf("%.6f %ld\n", median, max_rss);
  return 0;
}

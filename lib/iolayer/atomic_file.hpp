// A new file that appears whole or not at all.
//
// AtomicFile writes a temporary file in the folder of its target and puts
// the file in place only when it is complete and flushed to disk: a
// failed or interrupted run leaves no partial file, and an existing target
// keeps its bytes until one rename replaces it whole.
//
// The target is a name that does not exist yet or, when replacing is
// allowed, an existing regular file. Anything else is refused: a symbolic
// link (a rename would replace the link, not the file it leads to), a
// directory, a FIFO, a device or a socket (a stream cannot be replaced).
//
// Callers may rely on:
//   - the file being written has no name at all where the file system of
//     the target's folder can make one so (O_TMPFILE, and /proc to name it
//     through): no way the process ends, SIGKILL and a crash included, can
//     leave it behind. It takes the target's name at commit(), by linkat(2);
//     with `replace` first under a fresh ".PROGRAM-XXXXXX" beside the
//     target, which one rename then puts in place, the signals that end
//     the process held back meanwhile;
//   - elsewhere (or with Temporary::kNamed) the file is ".PROGRAM-XXXXXX"
//     (PROGRAM as the constructor names it) in the target's folder, removed
//     on every failure, by abandon() or the destructor, and also when any
//     signal whose default action ends the process ends it meanwhile
//     (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGPIPE, SIGALRM, SIGXCPU,
//     SIGSEGV, ..., the real-time signals): the default action follows, so
//     that the exit status tells the signal; a signal that was ignored when
//     the file was made stays ignored;
//   - either way the file has the permissions of a new file (0666 less the
//     umask);
//   - what is written through stream() goes to the file from a thread of
//     its own, 256 KiB at a time, while the caller makes the next bytes; a
//     second thread puts what has been written on disk every 32 MiB and
//     drops it from the page cache, so that the disk works while the
//     program does, the one sync of commit() finds little left, and a big
//     deck does not push other files out of the cache; a failure either
//     thread meets fails a later put() or commit(). Neither thread takes a
//     signal: one sent to the process goes to another thread;
//   - without `replace`, a target that appears while the file is written is
//     not replaced either: the file goes in place by link(2), which fails on
//     an existing name. On a file system without hard links (a named file)
//     the name is checked just before a rename instead, which leaves a
//     short window.
// Requires: one AtomicFile with a temporary file at a time in a process (the
// signal handler knows one name).
#ifndef DECK_ATOMIC_FILE_HPP
#define DECK_ATOMIC_FILE_HPP

#include <signal.h>

#include <memory>
#include <string>

#include "iolayer/iolayer.hpp"
#include "iolayer/signals.hpp"

namespace atomic_file {

class FlushBehind;
class ChunkStream;

struct FileStatus {
  enum class Kind {
    kDone,
    kExists,      // the target exists and may not be replaced
    kSymlink,     // the target is a symbolic link
    kNotRegular,  // the target is a FIFO, a device or a socket
    kSystem,      // a system call failed: `code` is its errno (EISDIR: a directory)
  };
  Kind kind = Kind::kDone;
  int code = 0;
  bool ok() const { return kind == Kind::kDone; }
};

// Why a file cannot be written, as a message says it after the file's
// name: "the file exists (--force replaces it)", the system's reason.
std::string problem(const FileStatus& status);

// The folder of a path: "." for a bare name.
std::string folder_of(const std::string& path);

// Held back while a temporary file and what the signal handler knows of it
// change together (signals.hpp).
using iolayer::SignalsHeld;

class AtomicFile {
 public:
  enum class Temporary {
    kUnnamed,  // no name while it is written, where the file system allows
    kNamed,    // a hidden name beside the target, as where it does not
  };
  // `program` names the temporary file (".deckpunch-XXXXXX").
  explicit AtomicFile(std::string program, Temporary temporary = Temporary::kUnnamed);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Checks the target and creates the temporary file beside it.
  FileStatus create(const std::string& target, bool replace);
  // The temporary file, open for writing (never 0, 1 or 2); -1 when there is none.
  int fd() const { return fd_; }
  // Where the file's bytes go, in order, after create() succeeded. A file is
  // written through fd() or through stream(), not both.
  iolayer::Sink& stream();
  // The temporary file's name; empty while it has none.
  const std::string& temp_path() const { return temp_; }
  // Flushes the file to disk, closes it and puts it in place under the
  // target's name. On failure the temporary file is removed.
  FileStatus commit();
  // Closes and removes the temporary file, if there is one.
  void abandon();

 private:
  FileStatus name_unnamed();
  FileStatus name_named();

  std::string program_;
  Temporary temporary_;
  std::string target_;
  std::string temp_;
  bool replace_ = false;
  int fd_ = -1;
  std::unique_ptr<ChunkStream> stream_;
  std::unique_ptr<FlushBehind> flusher_;
};

}  // namespace atomic_file

#endif  // DECK_ATOMIC_FILE_HPP

// The command line of the programs that read it as getopt_long does
// (deckpunch, deckdiff, deckconvert), and the long options of those that keep
// a scan of their own (deckprint, deckaudit), with the one set of messages
// for an option that cannot be read.
//
// The grammar, getopt_long's: short options combined (-qU0), a value in the
// same argument or the next (-U5, -U 5, --unified=5, --unified 5; an
// optional value only with "="), long options shortened to any unique
// beginning (--upp), options before or after the other arguments, "--"
// ending them. A long option's exact name wins over the longer names it
// begins. Callers may rely on: nothing here writes or exits; each call hands
// back what it found; a Scan may be made again for another command line.
#ifndef DECK_OPTION_SCAN_HPP
#define DECK_OPTION_SCAN_HPP

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace option_scan {

enum class Takes { kNothing, kValue, kOptionalValue };

// One option of a program: its long name (without "--", may be empty), its
// letter (0 for none), what it takes, and the number the scan hands back
// for it (any value, unique in the table).
struct Option {
  std::string_view name;
  char letter = 0;
  Takes takes = Takes::kNothing;
  int id = 0;
};

// The second line of every refusal of an option: "Try 'PROGRAM --help' for
// more information.\n".
std::string try_help(std::string_view program);

// The messages, without the program name: "unknown option 'ARG'",
// "ambiguous option '--P' (could be --A or --B)", "option '--NAME' needs a
// value", "option '--NAME' takes no value", each shown by iolayer::visible.
std::string unknown_text(std::string_view argument);
std::string needs_value_text(std::string_view name);

// The long options of `options` that `given` (the name as typed, without
// "--" and without "=VALUE") names: the one of exactly that name, else every
// one it begins. `with_value` leaves out those that take nothing.
std::vector<const Option*> matching(std::span<const Option> options, std::string_view given,
                                    bool with_value);

// The message for a long option `typed` ("--P", as given) that begins
// several names.
std::string ambiguous_text(std::string_view typed, std::span<const Option* const> candidates);

// For the programs that keep a scan of their own, where an argument that
// is no option is a deck: `whole` (one argument, as given) with its long
// option's name written out when it is "--P" or "--P=V" and P begins the
// name of one of `options` that takes that form ("=V" only where a value
// is taken, a bare "--P" only where none is needed); "-h" is "--help".
// Anything else comes back as it is. When P begins several names, *error
// gets ambiguous_text() and `whole` comes back as it is.
std::string spelled_out(std::string_view whole, std::span<const Option> options,
                        std::string* error);

class Scan {
 public:
  // argv[0] is the program; argv stays the caller's and may be permuted
  // (getopt_long moves the other arguments after the options).
  Scan(int argc, char** argv, std::span<const Option> options);

  // What next() found.
  enum class Kind { kOption, kEnd, kRefused };
  struct Found {
    Kind kind = Kind::kEnd;
    int id = 0;                   // kOption: the option's number
    const char* value = nullptr;  // its value, or null when none was given
    std::string name;             // as messages name it: "--output" or "-o"
    std::string refusal;          // kRefused: the message, without the program name
  };
  Found next();

  // After kEnd: the arguments that are no option, in order.
  std::vector<std::string> operands() const;

 private:
  const Option* by_letter(int letter) const;
  const Option* by_id(int code) const;

  int argc_;
  char** argv_;
  std::span<const Option> options_;
  std::vector<option> long_;  // getopt_long's table, null-terminated
  std::string letters_;       // getopt_long's short options
};

}  // namespace option_scan

#endif  // DECK_OPTION_SCAN_HPP

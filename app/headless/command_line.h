#pragma once

#include <stdexcept>
#include <string>

// What the command line asks for. Without arguments the program opens its window as always;
// "--headless --seconds N [--interval MS] [--no-write] [--trace] [--subscribe]" runs the same job
// without a window. "--endpoints" lists the server's endpoints, "--browse [NODE] [--depth N]" the
// nodes below NODE.
struct CommandLine {
  bool help = false;  // --help or -h alone: the usage on standard output
  bool headless = false;
  int seconds = 0;
  int intervalMs = 1000;  // the interval field's value at start
  bool write = true;
  bool trace = false;      // the connection trace, as Protokoll=1 asks for it
  bool subscribe = false;  // the subscription beside the read timer, as Abonnement=1 asks for it
  // "--endpoints": the server's endpoints, no window.
  bool endpoints = false;
  // "--browse [NODE] [--depth N]": the nodes below NODE (empty: Objects), no window.
  bool browse = false;
  std::string browseNode;
  int depth = 1;
};

// A command line the program does not take; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// argv[1] to argv[argc - 1]; throws UsageError for anything else than the forms above and
// "--help" or "-h" on their own.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The usage text, ending in a line feed.
const std::string& usageText();

inline constexpr int kMaxSeconds = 2'000'000;
inline constexpr int kMaxBrowseDepth = 100;

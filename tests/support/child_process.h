#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_socket.h"

namespace testsupport {

// A child process with its stdout on a pipe, its stderr in a file, and its stdin on a pipe
// this object holds open: when the parent dies, the child sees end of input and can stop, so
// no server outlives a crashed test. Destruction kills a child still running.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // argv[0] is looked up on PATH.
  ChildProcess(const std::vector<std::string>& argv, const std::string& stderrPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The first stdout line starting with prefix; nullopt when the deadline passes or stdout
  // ends (the child exited) first.
  std::optional<std::string> waitForLine(std::string_view prefix, Clock::time_point deadline);
  // The rest of stdout once the child has closed it; nullopt when the deadline passes first.
  std::optional<std::string> readToEnd(Clock::time_point deadline);

  // Waits up to timeout for the child to exit. True once it has.
  bool waitForExit(std::chrono::milliseconds timeout);
  // Sends the signal, then waits as waitForExit does.
  bool signalAndWait(int signal, std::chrono::milliseconds timeout);

  // True once the child has exited (it is then reaped).
  bool exited();
  // Exit status text ("exit code 1", "killed by signal 9"); empty while running.
  const std::string& exitDescription() const { return exitDescription_; }

 private:
  void noteExit(int status);
  // Waits for more stdout and appends it to pending_; false once stdout has ended or the
  // deadline has passed.
  bool readMore(Clock::time_point deadline);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string exitDescription_;
  UniqueFd stdinWrite_;
  UniqueFd stdoutRead_;
  std::string pending_;
  bool stdoutEnded_ = false;
};

// A new empty file in the system's temporary folder for what a child writes (its stderr, a file
// it exports); throws std::runtime_error naming what it is for when none can be made.
std::string makeTempFile(const char* what);
// The end of such a file: its last 4000 characters, "..." in front when there were more.
std::string fileTail(const std::string& path);

}  // namespace testsupport

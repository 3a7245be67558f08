/*
 * Runs a program with its standard input and output on pipes and its standard error in a file. The
 * constructor spawns it; waitForLine() and readToEnd() draw on pending_, which readMore() fills
 * until a deadline. The exit is collected once, by exited(), and the waiting functions and the
 * destructor go through it. Two helpers create a temporary file and read the end of one.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace testsupport {
namespace {

constexpr std::size_t kTail = 4000;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe() {
  int fds[2];
  // Close-on-exec keeps the pipe ends out of children. A child that inherited the write end of its
  // own input would never see that input end.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2() failed: ") + std::strerror(errno));
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's C interface wants mutable char pointers.
std::vector<char*> cArgv(const std::vector<std::string>& argv) {
  std::vector<char*> result;
  // The pointers lead into argv's strings, so argv must outlive the result.
  result.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    result.push_back(const_cast<char*>(arg.c_str()));
  }
  result.push_back(nullptr);
  return result;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  // dup2 clears FD_CLOEXEC on the target, so only these three reach the child.
  void dup2(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stderrPath) {
  if (argv.empty()) {
    throw std::invalid_argument("ChildProcess needs a program to run");
  }
  Pipe input = makePipe();
  Pipe output = makePipe();
  UniqueFd errors(::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (errors.get() < 0) {
    throw std::runtime_error("cannot open " + stderrPath + ": " + std::strerror(errno));
  }
  FileActions actions;
  actions.dup2(input.read.get(), STDIN_FILENO);
  actions.dup2(output.write.get(), STDOUT_FILENO);
  actions.dup2(errors.get(), STDERR_FILENO);
  auto args = cArgv(argv);
  // posix_spawnp() returns the error number instead of setting errno, so the message uses rc.
  const int rc = ::posix_spawnp(&pid_, args[0], actions.get(), nullptr, args.data(), environ);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  // Only the parent's ends are kept. If the write end of the output stayed open here, reading
  // would never reach the end.
  stdinWrite_ = std::move(input.write);
  stdoutRead_ = std::move(output.read);
}

ChildProcess::~ChildProcess() {
  // A child still running is killed and waited for, so that it does not stay behind as a zombie.
  if (!exited()) {
    signalAndWait(SIGKILL, std::chrono::seconds(5));
  }
}

std::optional<std::string> ChildProcess::waitForLine(std::string_view prefix,
                                                     Clock::time_point deadline) {
  // Lines already buffered are searched before the deadline matters. Lines that don't match are
  // discarded: from "a\nport 5\nx" the prefix "port" returns "port 5" and leaves "x" for the next
  // call.
  do {
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (line.starts_with(prefix)) {
        return line;
      }
    }
  } while (readMore(deadline));
  return std::nullopt;
}

std::optional<std::string> ChildProcess::readToEnd(Clock::time_point deadline) {
  while (readMore(deadline)) {
  }
  // On a timeout the text read so far stays in pending_ for a later call.
  if (!stdoutEnded_) {
    return std::nullopt;
  }
  return std::exchange(pending_, {});
}

// True means that new bytes were added; false means the deadline, the end of the output or a
// failed poll.
bool ChildProcess::readMore(Clock::time_point deadline) {
  while (!stdoutEnded_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast cuts off fractions, so 0.9 ms left counts as expired.
    if (left <= 0) {
      return false;
    }
    pollfd watched{stdoutRead_.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    // An interrupted poll goes round again with the remaining time recomputed.
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    if (ready > 0) {
      char chunk[4096];
      const ssize_t got = ::read(stdoutRead_.get(), chunk, sizeof chunk);
      if (got == 0) {
        stdoutEnded_ = true;
      } else if (got > 0) {
        pending_.append(chunk, static_cast<std::size_t>(got));
        return true;
      }
    }
  }
  return false;
}

bool ChildProcess::signalAndWait(int signal, std::chrono::milliseconds timeout) {
  // Once the child is reaped, its pid may belong to another process, so no signal may be sent.
  if (exited()) {
    return true;
  }
  ::kill(pid_, signal);
  return waitForExit(timeout);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (exited()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last look catches an exit during the final sleep, and is the only one when the timeout is
  // zero.
  return exited();
}

bool ChildProcess::exited() {
  if (reaped_) {
    return true;
  }
  int status = 0;
  // WNOHANG makes this return 0 while the child runs. The status can be collected only once, which
  // is why reaped_ remembers it.
  const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc == pid_) {
    noteExit(status);
  } else if (rc < 0 && errno == ECHILD) {
    // There is no child left to wait for, so it counts as ended; otherwise each wait would run to
    // its timeout.
    reaped_ = true;
    exitDescription_ = "already reaped";
  }
  return reaped_;
}

void ChildProcess::noteExit(int status) {
  reaped_ = true;
  if (WIFEXITED(status)) {
    exitDescription_ = "exit code " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    exitDescription_ = "killed by signal " + std::to_string(WTERMSIG(status));
  } else {
    exitDescription_ = "status " + std::to_string(status);
  }
}

std::string makeTempFile(const char* what) {
  const auto folder = std::filesystem::temp_directory_path();
  std::string pattern = (folder / "tervalo-test-XXXXXX").string();
  // mkstemp() creates the file and writes the real name over the X's in pattern. The file stays
  // after the return, so removing it is up to the caller.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    throw std::runtime_error(std::string("cannot create a file for ") + what + " in " +
                             folder.string());
  }
  ::close(fd);
  return pattern;
}

std::string fileTail(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A text of 5000 bytes becomes "..." and its last 4000; a file that can't be opened gives an
  // empty string.
  if (text.size() > kTail) {
    text = "..." + text.substr(text.size() - kTail);
  }
  return text;
}

}  // namespace testsupport

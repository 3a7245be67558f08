/*
 * Runs node as a child process, collects its stdout and turns any ending but a clean exit into one
 * exception. Stderr goes to a temporary file, which is read and removed before the outcome is
 * judged.
 */
#include "node_script.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "child_process.h"

namespace testsupport {

std::string runNodeScript(const std::string& script, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout,
                          const std::vector<std::string>& nodeOptions) {
  std::vector<std::string> argv = {"node"};
  argv.insert(argv.end(), nodeOptions.begin(), nodeOptions.end());
  argv.push_back(script);
  argv.insert(argv.end(), args.begin(), args.end());
  std::string command;
  // This joined text serves only the error message; the child gets argv itself, so blanks in an
  // argument do no harm.
  for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;

  const std::string errors = makeTempFile("a node script's stderr");
  std::optional<std::string> out;
  std::string ending;
  {
    ChildProcess child(argv, errors);
    // Stdout is drained before waiting for the exit, since a child blocked on a full pipe would
    // never finish. The timeout covers this reading; the exit then gets up to 10 seconds more.
    out = child.readToEnd(ChildProcess::Clock::now() + timeout);
    if (!out) {
      ending = "not done within " + std::to_string(timeout.count()) + " ms";
    } else if (!child.waitForExit(std::chrono::seconds(10))) {
      ending = "still running after closing its stdout";
    } else {
      ending = child.exitDescription();
    }
  }  // its destructor kills a child still running
  const std::string tail = fileTail(errors);
  std::error_code ignored;
  std::filesystem::remove(errors, ignored);
  if (!out || ending != "exit code 0") {
    throw std::runtime_error(command + " failed (" + ending + ")\nstderr:\n" + tail);
  }
  return *out;
}

}  // namespace testsupport

#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// Runs `node script args...` (no shell between) to its end and returns what it wrote on stdout.
// Throws std::runtime_error with the command, how it ended and the end of its stderr when it
// cannot start, is not done within timeout or exits with anything but 0.
std::string runNodeScript(const std::string& script, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = std::chrono::minutes(2));

}  // namespace testsupport

#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

// A benchmark side run as a child process that prints its figures as "name: value unit".
namespace bench {

// Runs command bound to cpu (the child inherits the binding) and returns the value of each of
// names as it printed them. Throws std::runtime_error, with what the child wrote to errors,
// when a figure is missing or the child does not exit after them.
std::map<std::string, double> runForFigures(const std::vector<std::string>& command, int cpu,
                                            const std::filesystem::path& errors,
                                            std::span<const char* const> names);

}  // namespace bench

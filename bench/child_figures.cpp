/*
 * Starts a benchmark as a child process, picks the wanted figures from its output by name and then
 * waits for it to end. A missing figure or a child that does not end becomes an exception.
 */
#include "child_figures.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "child_process.h"
#include "floor/placement.h"

namespace bench {

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::map<std::string, double> runForFigures(const std::vector<std::string>& command, int cpu,
                                            const std::filesystem::path& errors,
                                            std::span<const char* const> names) {
  using testsupport::ChildProcess;
  // Before the child starts, as it inherits the binding; the calling thread stays pinned
  // afterwards.
  floor::pinThisThread(cpu);
  ChildProcess child(command, errors.string());
  // One deadline for all figures together, not five minutes for each.
  const auto deadline = ChildProcess::Clock::now() + std::chrono::minutes(5);
  std::map<std::string, double> figures;
  for (const char* name : names) {
    const auto line = child.waitForLine(std::string(name) + ":", deadline);
    if (!line) {
      // Gives the child time to end, so that the message can tell how it did.
      child.waitForExit(std::chrono::seconds(5));
      throw std::runtime_error(command[0] + " gave no " + name + " (" + child.exitDescription() +
                               "): " + readAll(errors));
    }
    // Skips the name and its colon: "p50: 12.5 us" leaves " 12.5 us", where strtod passes over the
    // space and stops at the unit.
    figures[name] = std::strtod(line->c_str() + std::string_view(name).size() + 1, nullptr);
  }
  if (!child.waitForExit(std::chrono::seconds(30))) {
    throw std::runtime_error(command[0] + " did not exit after its figures");
  }
  return figures;
}

}  // namespace bench

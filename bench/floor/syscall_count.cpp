/*
 * Runs a command under strace, turns the summary table into a map from call name to count, and
 * subtracts two such maps to get the cost of one unit of work.
 */
#include "syscall_count.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "child_process.h"

namespace bench::floor {

std::map<std::string, double> countSyscalls(const std::vector<std::string>& command,
                                            const std::filesystem::path& scratch) {
  // Appended to the path's text, so scratch "/tmp/run" gives "/tmp/run.strace" beside it, not a
  // file inside it.
  const std::filesystem::path table = scratch.string() + ".strace";
  const std::filesystem::path errors = scratch.string() + ".err";
  std::vector<std::string> argv = {"strace", "-f", "-c", "-o", table.string()};
  argv.insert(argv.end(), command.begin(), command.end());
  {
    testsupport::ChildProcess child(argv, errors.string());
    // strace passes on the command's own exit code, so this one test covers both failing.
    if (!child.waitForExit(std::chrono::minutes(2)) || child.exitDescription() != "exit code 0") {
      std::ifstream in(errors);
      std::stringstream text;
      text << in.rdbuf();
      throw std::runtime_error("strace " + command.front() + " ended with " +
                               child.exitDescription() + ": " + text.str());
    }
  }
  // Rows: "% time  seconds  usecs/call  calls  [errors]  syscall"; the errors column may be
  // empty, so calls is the fourth field and the name the last.
  std::map<std::string, double> counts;
  std::ifstream in(table);
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::vector<std::string> fields;
    for (std::string field; row >> field;) fields.push_back(field);
    // Skips the heading and the dashed rules, whose first field is not a number; a row without
    // errors has exactly five fields.
    if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos) {
      continue;
    }
    // "12.50 0.000100 5 20 2 read" stores 20 under "read".
    counts[fields.back()] = std::stod(fields[3]);
  }
  std::filesystem::remove(table);
  std::filesystem::remove(errors);
  if (counts.count("total") == 0) throw std::runtime_error("strace printed no total");
  return counts;
}

// 1200 calls against 200 over 1000 units give 1.0. A name found only in fewer is left out; units
// must not be zero.
std::map<std::string, double> perUnit(const std::map<std::string, double>& more,
                                      const std::map<std::string, double>& fewer, double units) {
  std::map<std::string, double> result;
  for (const auto& [name, calls] : more) {
    const auto other = fewer.find(name);
    result[name] = (calls - (other == fewer.end() ? 0.0 : other->second)) / units;
  }
  return result;
}

}  // namespace bench::floor

#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench::floor {

// System calls a command makes, by name plus "total", counted by `strace -f -c` (the
// command's threads and children included). Throws std::runtime_error when strace cannot run
// it or the command fails.
std::map<std::string, double> countSyscalls(const std::vector<std::string>& command,
                                            const std::filesystem::path& scratch);

// Per-unit difference of two counts, e.g. two runs that differ only by n reads: what the
// setup costs falls out, the steady state stays.
std::map<std::string, double> perUnit(const std::map<std::string, double>& more,
                                      const std::map<std::string, double>& fewer, double units);

}  // namespace bench::floor

/*
 * Reads and sets CPU affinity through the Linux scheduler calls and turns a refusal into a
 * std::runtime_error with the errno text.
 */
#include "placement.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bench::floor {

std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
  }
  std::vector<int> cpus;
  // Counting upward makes the list ascending: a mask of CPUs 5 and 2 yields {2, 5}.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

void pinThisThread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    throw std::runtime_error("sched_setaffinity to CPU " + std::to_string(cpu) + ": " +
                             std::strerror(errno));
  }
}

}  // namespace bench::floor

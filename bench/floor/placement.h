#pragma once

#include <vector>

// Where the two sides of the floor benchmark and of read_compare run. The figure moves with the
// placement (on one core the network part shrinks and our own cost shows; on two, the wake-up of
// the other core adds to both sides), so the benchmark sets it itself instead of leaving it to
// the scheduler.
namespace bench::floor {

// The CPUs this process may run on, lowest first.
std::vector<int> allowedCpus();

// Binds the calling thread to cpu; threads it starts afterwards inherit the binding. Throws
// std::runtime_error when the system refuses.
void pinThisThread(int cpu);

}  // namespace bench::floor

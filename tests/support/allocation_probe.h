#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

// Tracks the largest single heap allocation since the last reset, to show
// that hostile lengths are rejected before anything big is allocated.
void resetLargestAllocation();
std::size_t largestAllocation();

// Tracks the most heap in use at once since the last reset, counted from
// what was in use at the reset: the memory one operation costs.
void resetPeakHeap();
std::size_t peakHeap();

// Allocations through operator new made by the calling thread since it started; per thread, so
// that a peer or server thread in the same process does not count.
std::uint64_t allocationCount();

}  // namespace testsupport

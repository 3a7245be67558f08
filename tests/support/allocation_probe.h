#pragma once

#include <cstddef>

namespace opcua::test {

// Tracks the largest single heap allocation since the last reset, to show
// that hostile lengths are rejected before anything big is allocated.
void resetLargestAllocation();
std::size_t largestAllocation();

}  // namespace opcua::test

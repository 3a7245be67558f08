#pragma once

#include <cstdint>

// The benchmark binary replaces the global operator new so it can count heap allocations.
namespace bench {

// Allocations through operator new since the process started, on every thread.
std::uint64_t allocationCount();

}  // namespace bench

#pragma once

#include <cstdint>

// A binary that links this replaces the global operator new with one that counts, so that a
// test or benchmark can show how many heap allocations a piece of code makes.
namespace testsupport {

// Allocations through operator new made by the calling thread since it started.
std::uint64_t allocationCount();

}  // namespace testsupport

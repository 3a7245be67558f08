#pragma once

#include <cstdint>

// Counts the heap blocks OpenSSL takes (malloc and realloc through its memory functions), which
// the counting operator new does not see.
namespace bench::floor {

// Installs the counting functions; only before OpenSSL's first allocation, so first in main.
// False when OpenSSL refuses them.
bool countOpenSslAllocations();
std::uint64_t openSslAllocationCount();

}  // namespace bench::floor

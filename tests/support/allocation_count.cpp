/*
 * Replaces the global operator new and delete with versions over malloc and free, counting each
 * attempt in a thread-local counter that allocationCount() reads.
 */
#include "allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread, so that a peer or server thread in the same process does not count.
thread_local std::uint64_t tAllocations = 0;

void* allocate(std::size_t n) {
  // Counted before malloc, so a failed attempt counts too.
  ++tAllocations;
  // malloc(0) may return null, which would look like a failure here.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* allocateNoThrow(std::size_t n) noexcept {
  ++tAllocations;
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocateNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocateNoThrow(n); }
// Memory from malloc must go back through free, hence the matching deletes.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace testsupport {

std::uint64_t allocationCount() { return tAllocations; }

}  // namespace testsupport

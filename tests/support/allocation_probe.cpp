/*
 * Replaces the global operator new and delete to measure the heap: the largest request, the bytes
 * in use and their peak across all threads, and a count per thread. The reset functions start a
 * new measurement.
 */
#include "allocation_probe.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> gLargest{0};
std::atomic<std::size_t> gInUse{0};
std::atomic<std::size_t> gPeak{0};
std::atomic<std::size_t> gBaseline{0};
thread_local std::uint64_t tAllocations = 0;

void raise(std::atomic<std::size_t>& mark, std::size_t n) {
  std::size_t seen = mark.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a mark
  // of n or more.
  while (n > seen && !mark.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t n) {
  ++tAllocations;
  // Records the size asked for, before malloc, so a request that fails shows as well.
  raise(gLargest, n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    // fetch_add returns the total before this block, so the block's size is added once more.
    raise(gPeak, gInUse.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                     malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (!p) return;
  // The size must be read before the block is freed, and matches what allocate() added.
  gInUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace testsupport {
void resetLargestAllocation() { gLargest.store(0); }
std::size_t largestAllocation() { return gLargest.load(); }

void resetPeakHeap() {
  gBaseline.store(gInUse.load());
  gPeak.store(gInUse.load());
}
std::size_t peakHeap() {
  const std::size_t peak = gPeak.load();
  const std::size_t baseline = gBaseline.load();
  // Avoids unsigned wrap-around when the peak is below the baseline.
  return peak > baseline ? peak - baseline : 0;
}

std::uint64_t allocationCount() { return tAllocations; }
}  // namespace testsupport

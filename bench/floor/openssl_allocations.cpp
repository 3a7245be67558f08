/*
 * Passes OpenSSL's heap requests on to malloc, realloc and free, while one counter shared by all
 * threads tallies the first two.
 */
#include "openssl_allocations.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>

namespace bench::floor {
namespace {

// Relaxed order is enough, as the tally publishes no other data between threads.
std::atomic<std::uint64_t> taken{0};

void* countingMalloc(std::size_t size, const char*, int) {
  taken.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}

void* countingRealloc(void* block, std::size_t size, const char*, int) {
  taken.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(block, size);
}

void plainFree(void* block, const char*, int) { std::free(block); }

}  // namespace

bool countOpenSslAllocations() {
  return CRYPTO_set_mem_functions(countingMalloc, countingRealloc, plainFree) == 1;
}

std::uint64_t openSslAllocationCount() { return taken.load(std::memory_order_relaxed); }

}  // namespace bench::floor

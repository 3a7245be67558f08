// A token's contexts allocate nothing of ours per chunk, and AES-CBC takes no heap from OpenSSL
// either: a read round trip calls them for every chunk. OpenSSL's allocations are
// counted through its own hooks, which have to be installed before its first allocation, so
// this runs in a binary of its own.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstdlib>

#include "allocation_probe.h"
#include "crypto_reference.h"
#include "opcua/crypto/symmetric.h"

namespace opcua::crypto {
namespace {

using testsupport::allocationCount;

thread_local std::size_t opensslAllocations = 0;

void* countedMalloc(std::size_t size, const char*, int) {
  ++opensslAllocations;
  return std::malloc(size);
}
void* countedRealloc(void* p, std::size_t size, const char*, int) {
  ++opensslAllocations;
  return std::realloc(p, size);
}
void countedFree(void* p, const char*, int) { std::free(p); }

const bool hooksInstalled = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree);

// A token's contexts, kept from chunk to chunk: nothing of ours, no heap of OpenSSL's for AES,
// and for the MAC fewer blocks than an HMAC keyed afresh takes, as the tests' reference does
// (OpenSSL 3.0 copies its digest context at each HMAC start, keyed or not).
TEST(CryptoAllocation, TokenContextsPerChunk) {
  ASSERT_TRUE(hooksInstalled);
  std::vector<std::uint8_t> key(32, 1), iv(16, 3), data(208, 4);
  std::array<std::uint8_t, 32> mac{};
  SymmetricContexts contexts(SymmetricSignature::HmacSha256, key, key, iv);
  const auto chunk = [&] {
    contexts.sign(data, mac);
    contexts.encrypt(data);
    contexts.decrypt(data);
    return contexts.verify(data, mac);
  };
  ASSERT_TRUE(chunk());
  const std::uint64_t ours = allocationCount();
  std::size_t theirs = opensslAllocations;
  for (int i = 0; i < 100; ++i) {
    contexts.encrypt(data);
    contexts.decrypt(data);
  }
  EXPECT_EQ(opensslAllocations - theirs, 0u);
  theirs = opensslAllocations;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(chunk());
  const std::size_t perChunkKept = opensslAllocations - theirs;
  EXPECT_EQ(allocationCount() - ours, 0u);
  theirs = opensslAllocations;
  for (int i = 0; i < 100; ++i) {
    testsupport::referenceMac(SymmetricSignature::HmacSha256, key, data);
    testsupport::referenceMac(SymmetricSignature::HmacSha256, key, data);
  }
  EXPECT_LT(perChunkKept, opensslAllocations - theirs);
  EXPECT_EQ(data, std::vector<std::uint8_t>(208, 4));
}

}  // namespace
}  // namespace opcua::crypto

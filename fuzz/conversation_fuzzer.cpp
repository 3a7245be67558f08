// The engine's whole conversation against a server the fuzzer's bytes spoil (conversation.h).
#include <cstddef>
#include <cstdint>

#include "conversation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::playConversation(std::span<const std::uint8_t>(data, size));
  return 0;
}

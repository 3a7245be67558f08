/*
 * Parks released blocks in atomic slots and hands them out again, going to the heap when the slots
 * cannot serve.
 */
#include "opcua/com/recycled_blocks.h"

#include <new>

namespace opcua::com {

RecycledBlocks::~RecycledBlocks() {
  for (auto& slot : free_) ::operator delete(slot.load());
}

[[gnu::hot]] void* RecycledBlocks::take(std::size_t size) {
  if (size > kBlockSize) return ::operator new(size);
  for (auto& slot : free_) {
    if (void* block = slot.exchange(nullptr)) return block;
  }
  // A full kBlockSize even for smaller requests, since give may park the block for a larger one.
  return ::operator new(kBlockSize);
}

[[gnu::hot]] void RecycledBlocks::give(void* block, std::size_t size) noexcept {
  if (size <= kBlockSize) {
    for (auto& slot : free_) {
      void* empty = nullptr;
      if (slot.compare_exchange_strong(empty, block)) return;
    }
  }
  ::operator delete(block);
}

}  // namespace opcua::com

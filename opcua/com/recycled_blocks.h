#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace opcua::com {

// Memory for the objects a call hands out, used again once the caller has let one go: each
// call still gives a new object, which the caller may keep as long as it likes (its weak
// pointers expire as usual), but a caller that drops each result before the next call makes
// no heap allocation for them. A result may be let go on any thread.
class RecycledBlocks {
 public:
  // Requests up to this size are served from kept blocks; larger ones go to the heap.
  static constexpr std::size_t kBlockSize = 256;

  RecycledBlocks() = default;
  ~RecycledBlocks();
  RecycledBlocks(const RecycledBlocks&) = delete;
  RecycledBlocks& operator=(const RecycledBlocks&) = delete;

  void* take(std::size_t size);
  void give(void* block, std::size_t size) noexcept;

 private:
  // A few results alive at once still come from kept blocks; beyond that they are freed.
  std::array<std::atomic<void*>, 4> free_{};
};

// An allocator over shared RecycledBlocks, for std::allocate_shared: every object made with
// it keeps the blocks alive, so they outlive whoever made the object.
template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;

  explicit RecyclingAllocator(std::shared_ptr<RecycledBlocks> blocks)
      : blocks_(std::move(blocks)) {}
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>& other) : blocks_(other.blocks()) {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return static_cast<T*>(blocks_->take(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { blocks_->give(p, n * sizeof(T)); }

  const std::shared_ptr<RecycledBlocks>& blocks() const { return blocks_; }
  template <class U>
  bool operator==(const RecyclingAllocator<U>& other) const {
    return blocks_ == other.blocks();
  }

 private:
  std::shared_ptr<RecycledBlocks> blocks_;
};

}  // namespace opcua::com

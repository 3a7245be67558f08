#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace fuzz {

// The fuzzer's bytes as a stream of decisions. Once they run out every decision is 0, which
// each user reads as "answer as a correct server would", so a short input still plays a whole
// conversation. Shared by the threads of one run.
class Choices {
 public:
  explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t byte() {
    std::lock_guard lock(mutex_);
    return next_ < bytes_.size() ? bytes_[next_++] : 0;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  // A number below n (n > 0).
  std::uint32_t below(std::uint32_t n) { return byte() % n; }

 private:
  std::mutex mutex_;
  std::span<const std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

}  // namespace fuzz

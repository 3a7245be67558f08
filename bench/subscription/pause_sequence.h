#pragma once

#include <chrono>
#include <cstdint>

// The pauses before each write of a subscription lag run: a fraction of one interval from a
// 32-bit xorshift, so that the writes fall at every phase of the server's publishing cycle and
// both clients wait the same pauses. bench/node/pause_sequence.js is the same sequence.
namespace bench::subscription {

class PauseSequence {
 public:
  explicit PauseSequence(std::chrono::milliseconds interval) : interval_(interval) {}

  std::chrono::microseconds next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return std::chrono::duration_cast<std::chrono::microseconds>(interval_) * (state_ % 1000) /
           1000;
  }

 private:
  std::chrono::milliseconds interval_;
  std::uint32_t state_ = 0x9e3779b9;
};

}  // namespace bench::subscription

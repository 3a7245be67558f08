#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "opcua/transport/engine_clock.h"

namespace opcua::client {

// The sequence numbers of one subscription's notification messages (OPC 10000-4, 5.14.1.1):
// they rise by one from 1, wrap from 4294967295 to 1 and are never 0; a keep-alive carries the
// number the next notification will have. The book says what each arrival means, which
// numbers are missing, and when the subscription has been silent too long.
class SequenceBook {
 public:
  // Missing numbers kept for Republish at most; a larger gap is counted whole, and the
  // numbers beyond are given up as lost without asking.
  static constexpr std::size_t kMaxMissing = 64;

  enum class Arrival : std::uint8_t {
    InOrder,    // the number expected (or the first one seen)
    Gap,        // numbers before it are missing: firstMissing, missingCount
    Duplicate,  // seen before, or older than the one expected: not handed out again
  };
  struct Verdict {
    Arrival arrival = Arrival::InOrder;
    std::uint32_t firstMissing = 0;
    std::uint32_t missingCount = 0;
  };

  static constexpr std::uint32_t next(std::uint32_t n) { return n == 0xFFFFFFFFu ? 1 : n + 1; }
  // Steps from a to b along the numbers, 0 skipped.
  static constexpr std::uint32_t distance(std::uint32_t a, std::uint32_t b) {
    return b >= a ? b - a : 0xFFFFFFFFu - a + b;
  }

  // A fresh subscription: nothing expected yet.
  void reset();
  // A notification message numbered n arrived.
  Verdict notification(std::uint32_t n);
  // A keep-alive naming n as the next number.
  Verdict keepAlive(std::uint32_t n);
  // A missing number came back (Republish) or is lost for good: no longer missing.
  void settle(std::uint32_t n);
  // The numbers still missing, oldest first.
  const std::vector<std::uint32_t>& missing() const { return missing_; }
  // Missing numbers beyond kMaxMissing, not kept for Republish.
  std::uint64_t givenUp() const { return givenUp_; }

  // Silence: an answer of the subscription arrived at `at`; silent once `limit` passes after
  // it with none, counted once per silence.
  void answered(transport::Clock::time_point at, transport::Clock::duration limit);
  // True once per silence, when now has reached the silence's start.
  bool silentNow(transport::Clock::time_point now);
  // When silentNow() can next say true; time_point::max() while nothing is due.
  transport::Clock::time_point silenceDueAt() const;

 private:
  Verdict arrived(std::uint32_t n, std::uint32_t nextExpected, bool keepAlive);
  void remember(std::uint32_t n);

  std::uint32_t expected_ = 0;  // 0: nothing seen yet
  std::vector<std::uint32_t> missing_;
  std::uint64_t givenUp_ = 0;
  // The latest numbers handed out, so that one arriving twice is not handed out twice.
  std::array<std::uint32_t, 32> recent_{};
  std::size_t recentNext_ = 0;
  transport::Clock::time_point silentAt_ = transport::Clock::time_point::max();
  bool silenceCounted_ = false;
};

}  // namespace opcua::client

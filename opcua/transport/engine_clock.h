#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace opcua::transport {

using Clock = std::chrono::steady_clock;

// The clocks the stack's own decisions read: the steady one for every deadline (the socket's
// waits included), when a token is due for renewal, whether a failure was slow and how long an
// endpoint is held off; the wall clock for the times a text shows. Unset members are the
// system's clocks; tests set clocks they move on by hand, and a socket on such a clock waits in
// slices of kTestClockSlice, so that a move is seen within one.
struct EngineClock {
  static constexpr std::chrono::milliseconds kTestClockSlice{10};

  std::function<Clock::time_point()> steady;
  std::function<std::chrono::system_clock::time_point()> wall;

  Clock::time_point steadyNow() const { return steady ? steady() : Clock::now(); }
  std::chrono::system_clock::time_point wallNow() const {
    return wall ? wall() : std::chrono::system_clock::now();
  }
  // How long a wait for deadline may take in real time before it looks at the clock again:
  // all that is left on the system's clock, at most a slice on a test clock.
  Clock::duration waitLeft(Clock::time_point deadline) const {
    const Clock::duration left = deadline - steadyNow();
    return steady ? std::min<Clock::duration>(left, kTestClockSlice) : left;
  }
};

}  // namespace opcua::transport

#pragma once

#include <chrono>
#include <functional>

#include "opcua/transport/tcp_socket.h"

namespace opcua::transport {

// The clocks the stack's own decisions read: the steady one for when a token is due for
// renewal, whether a failure was slow and how long an endpoint is held off; the wall clock for
// the times a text shows. Socket deadlines are not among them: they are real waits and keep to
// Clock. Unset members are the system's clocks; tests set clocks they move on by hand.
struct EngineClock {
  std::function<Clock::time_point()> steady;
  std::function<std::chrono::system_clock::time_point()> wall;

  Clock::time_point steadyNow() const { return steady ? steady() : Clock::now(); }
  std::chrono::system_clock::time_point wallNow() const {
    return wall ? wall() : std::chrono::system_clock::now();
  }
};

}  // namespace opcua::transport

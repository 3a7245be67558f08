#pragma once

#include <chrono>
#include <memory>

#include "opcua/transport/engine_clock.h"

namespace testsupport {

// Clocks for the engine that run with the real ones and jump ahead when a test says so, so
// that a token falls due for renewal or a hold-off ends without the test sleeping. Copies of
// engineClock() follow every later skip.
class SkippingClock {
 public:
  void skip(std::chrono::milliseconds by) { *ahead_ += by; }

  opcua::transport::EngineClock engineClock() const {
    return {[ahead = ahead_] { return std::chrono::steady_clock::now() + *ahead; },
            [ahead = ahead_] {
              return std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(*ahead);
            }};
  }

 private:
  std::shared_ptr<std::chrono::milliseconds> ahead_ =
      std::make_shared<std::chrono::milliseconds>(0);
};

}  // namespace testsupport

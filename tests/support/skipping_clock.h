#pragma once

#include <chrono>
#include <memory>

#include "opcua/transport/engine_clock.h"

namespace testsupport {

// Clocks for the engine that run with the real ones, or a number of times as fast, and jump
// ahead when a test says so, so that a token falls due for renewal, a hold-off ends or a
// socket's deadline passes without the test sleeping through it. Copies of engineClock()
// follow every later skip and change of pace. UI thread only, like the engine that reads it.
class SkippingClock {
 public:
  using Steady = std::chrono::steady_clock;

  explicit SkippingClock(int pace = 1) { state_->pace = pace; }

  void skip(std::chrono::milliseconds by) { state_->ahead += by; }
  // From now on the clocks run pace times as fast as the real ones.
  void setPace(int pace) {
    const Steady::time_point now = Steady::now();
    state_->ahead = std::chrono::duration_cast<Steady::duration>(state_->at(now) - now);
    state_->since = now;
    state_->pace = pace;
  }

  opcua::transport::EngineClock engineClock() const {
    return {[state = state_] { return state->at(Steady::now()); },
            [state = state_] {
              const Steady::time_point now = Steady::now();
              return std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         state->at(now) - now);
            }};
  }

 private:
  struct State {
    int pace = 1;
    Steady::time_point since = Steady::now();
    Steady::duration ahead{0};

    Steady::time_point at(Steady::time_point now) const {
      return now + (now - since) * (pace - 1) + ahead;
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testsupport

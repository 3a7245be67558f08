#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "opcua/transport/tcp_socket.h"

namespace opcua::client {

// One endpoint's hold-off after slow failures, shared by every engine that calls the endpoint,
// so that a silent server blocks each caller for one timeout, not one per engine.
class EndpointHoldOff {
 public:
  // Throws the failure that holds the endpoint off while now is before the hold-off's end.
  void throwIfHeld(transport::Clock::time_point now) const;
  // How long a slow failure now holds the endpoint off: first at the first failure after an
  // answer, then twice the hold-off before while the endpoint stays silent, longest at most.
  std::chrono::milliseconds nextLength(std::chrono::milliseconds first,
                                       std::chrono::milliseconds longest) const;
  // Turns calls away until `until` with status and text; length is the hold-off's nextLength.
  void hold(transport::Clock::time_point until, std::chrono::milliseconds length,
            std::uint32_t status, std::string text);
  // The endpoint answered: the next slow failure starts over at the first length.
  [[gnu::hot]] void answered() { last_ = {}; }
  // Until when calls are turned away; a time past when none is held.
  transport::Clock::time_point heldUntil() const { return until_; }

 private:
  transport::Clock::time_point until_{};
  std::chrono::milliseconds last_{};
  std::uint32_t status_ = 0;
  std::string text_;
};

// The hold-offs by endpoint URL, for the engines that share them; used on their one thread.
class HoldOffs {
 public:
  // The URL's hold-off, made at its first use; valid as long as this registry.
  EndpointHoldOff& of(std::string_view url);

 private:
  std::map<std::string, EndpointHoldOff, std::less<>> endpoints_;
};

}  // namespace opcua::client

/*
 * Keeps, per endpoint URL, until when calls are turned away and with which failure. nextLength
 * only computes; the caller passes its result to hold, which stores it for the next doubling.
 */
#include "opcua/client/hold_off.h"

#include <algorithm>

#include "opcua/client/client_error.h"

namespace opcua::client {

[[gnu::hot]] void EndpointHoldOff::throwIfHeld(transport::Clock::time_point now) const {
  if (now < until_) throw ClientError(status_, text_);
}

std::chrono::milliseconds EndpointHoldOff::nextLength(std::chrono::milliseconds first,
                                                      std::chrono::milliseconds longest) const {
  // Zero means no slow failure since the last answer. With 5 s and 30 s: 5, 10, 20, 30, 30.
  return last_ == std::chrono::milliseconds{} ? first : std::min(2 * last_, longest);
}

void EndpointHoldOff::hold(transport::Clock::time_point until, std::chrono::milliseconds length,
                           std::uint32_t status, std::string text) {
  until_ = until;
  last_ = length;
  status_ = status;
  text_ = std::move(text);
}

EndpointHoldOff& HoldOffs::of(std::string_view url) {
  const auto found = endpoints_.find(url);
  return found != endpoints_.end() ? found->second : endpoints_[std::string(url)];
}

}  // namespace opcua::client

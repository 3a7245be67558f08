#pragma once

#include <cstdint>

#include "opcua/encoding/status_code.h"

namespace opcua::client {

// Statuses that mean the connection, channel or session behind a call is gone, so the call
// is worth one more try on a new connection, and a subscription's requests went with it.
inline bool connectionLost(std::uint32_t code) {
  switch (codeBits(code)) {
    case status::BadConnectionClosed:
    case status::BadNotConnected:
    case status::BadSecureChannelIdInvalid:
    case status::BadSecureChannelClosed:
    case status::BadSecureChannelTokenUnknown:
    case status::BadSessionIdInvalid:
    case status::BadSessionClosed:
    case status::BadSessionNotActivated:
      return true;
    default:
      return false;
  }
}

}  // namespace opcua::client

#pragma once

#include <chrono>

#include "opcua/transport/tcp_socket.h"

namespace opcua::client {

struct ClientOptions {
  // TCP connect up to an activated session.
  std::chrono::milliseconds connectTimeout{5000};
  // Each service call.
  std::chrono::milliseconds callTimeout{5000};
  // A failure that took longer than slowFailure and left no working connection holds the
  // endpoint off for holdOff: further calls fail at once with that text and the time until
  // which no new attempt is made, so a silent server cannot freeze the caller.
  std::chrono::milliseconds slowFailure{1000};
  std::chrono::milliseconds holdOff{5000};
  // Budget for closing all sessions when the engine goes away.
  std::chrono::milliseconds closeTimeout{500};
  // Host names to addresses; empty for the system's resolver.
  transport::NameResolver resolver;
};

}  // namespace opcua::client

#pragma once

#include <memory>
#include <string>

#include "opcua/client/client_options.h"

namespace opcua::com {

// Process-wide settings of the component's client objects, as the component's shared
// parameters: a client object takes them when it is made, which is at the first call of a
// TEasyUAClient that finds no active object. Set them before that; objects already made keep
// what they took. UI thread only, like the class registry.
struct EasyUAClientSharedParameters {
  // The program's name, which names its certificate and sessions (see client::ClientOptions).
  std::string applicationName;
  // Mode, policy, user and PKI folder of every connection; empty fields: the automatic choice.
  client::SecurityOptions security;
  // The trace of every connection (see client::ClientOptions::trace); empty: none.
  transport::TraceSink trace;
  // Deadlines, renewal and hold-off (see client::ClientOptions::clock); empty: the system's.
  transport::EngineClock clock;
};

EasyUAClientSharedParameters& sharedParameters();

// The hold-offs of the client objects alive now, so that an endpoint a slow failure held off
// is held off for all of them (the window's read and write timers each have one); made anew
// once none is left. UI thread only.
std::shared_ptr<client::HoldOffs> sharedHoldOffs();

}  // namespace opcua::com

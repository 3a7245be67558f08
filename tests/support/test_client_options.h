#pragma once

#include "opcua/client/client_options.h"
#include "test_application.h"

namespace testsupport {

// Engine options as the program sets them: its name, everything else the default.
inline opcua::client::ClientOptions clientOptions() {
  opcua::client::ClientOptions options;
  options.applicationName = kApplicationName;
  return options;
}

}  // namespace testsupport

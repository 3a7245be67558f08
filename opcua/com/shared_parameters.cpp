/*
 * Holds the process-wide settings, and shares one set of hold-offs among the callers that keep it
 * alive.
 */
#include "opcua/com/shared_parameters.h"

#include "opcua/client/hold_off.h"

namespace opcua::com {

EasyUAClientSharedParameters& sharedParameters() {
  static EasyUAClientSharedParameters parameters;
  return parameters;
}

std::shared_ptr<client::HoldOffs> sharedHoldOffs() {
  // Weak, so that this function does not itself keep the set alive.
  static std::weak_ptr<client::HoldOffs> current;
  std::shared_ptr<client::HoldOffs> holdOffs = current.lock();
  if (!holdOffs) {
    holdOffs = std::make_shared<client::HoldOffs>();
    current = holdOffs;
  }
  return holdOffs;
}

}  // namespace opcua::com

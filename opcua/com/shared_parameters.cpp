#include "opcua/com/shared_parameters.h"

namespace opcua::com {

EasyUAClientSharedParameters& sharedParameters() {
  static EasyUAClientSharedParameters parameters;
  return parameters;
}

}  // namespace opcua::com

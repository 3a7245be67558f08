/*
 * Makes read-arguments objects by class id through the class registry, then queries the result for
 * its interface.
 */
#include "opcua/com/read_arguments.h"

#include "opcua/com/class_registry.h"

namespace opcua::com {

std::shared_ptr<UAReadArguments> CoUAReadArguments::Create() {
  auto object = ClassRegistry::instance().createInstance(CLSID_UAReadArguments);
  return queryInterface<UAReadArguments>(object, IID__UAReadArguments);
}

}  // namespace opcua::com

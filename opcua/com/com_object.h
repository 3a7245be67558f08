#pragma once

#include <memory>

#include "opcua/com/com_error.h"
#include "opcua/com/guid.h"

namespace opcua::com {

// The IUnknown of this object model: an object says which interfaces it has.
class ComObject {
 public:
  virtual ~ComObject() = default;
  virtual bool supports(const Guid& iid) const = 0;
};

// Asks an object for an interface; a missing one fails as COM's QueryInterface does.
template <class Interface>
std::shared_ptr<Interface> queryInterface(const std::shared_ptr<ComObject>& object,
                                          const Guid& iid) {
  if (!object) throw ComError(E_POINTER, errorTextOfCode(E_POINTER));
  std::shared_ptr<Interface> result;
  if (object->supports(iid)) result = std::dynamic_pointer_cast<Interface>(object);
  if (!result) throw ComError(E_NOINTERFACE, "Interface nicht unterstützt");
  return result;
}

}  // namespace opcua::com

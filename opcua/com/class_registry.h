#pragma once

#include <functional>
#include <map>
#include <memory>

#include "opcua/com/com_object.h"
#include "opcua/com/guid.h"

namespace opcua::com {

// The class registry of this process: class ids mapped to factories, plus the table of
// active objects. Used on the UI thread only.
class ClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<ComObject>()>;

  // Registers the standard classes the first time it is asked for.
  static ClassRegistry& instance();

  void registerClass(const Guid& clsid, Factory factory);
  void unregisterClass(const Guid& clsid);
  // (Re)registers the client and read-arguments classes.
  void registerStandardClasses();

  // Unregistered class: ComError(REGDB_E_CLASSNOTREG, "<code text>, ClassID: {...}").
  std::shared_ptr<ComObject> createInstance(const Guid& clsid) const;

  void registerActiveObject(const Guid& clsid, std::shared_ptr<ComObject> object);
  void revokeActiveObject(const Guid& clsid);
  // The object registered as active for the class, or null.
  std::shared_ptr<ComObject> activeObject(const Guid& clsid) const;

 private:
  ClassRegistry() = default;

  std::map<Guid, Factory> factories_;
  std::map<Guid, std::shared_ptr<ComObject>> active_;
};

}  // namespace opcua::com

/*
 * Keeps two independent tables by class id: factories that make objects, and objects already
 * running. createInstance looks only at the first and activeObject only at the second, so a caller
 * that prefers a running object must ask for it first.
 */
#include "opcua/com/class_registry.h"

#include "opcua/com/easy_ua_client_object.h"
#include "opcua/com/read_arguments.h"

namespace opcua::com {

ClassRegistry& ClassRegistry::instance() {
  // Initialised once, at the first call, so no caller sees the registry without its standard
  // classes.
  static ClassRegistry registry = [] {
    ClassRegistry r;
    r.registerStandardClasses();
    return r;
  }();
  return registry;
}

// A second registration for the same id replaces the first.
void ClassRegistry::registerClass(const Guid& clsid, Factory factory) {
  factories_[clsid] = std::move(factory);
}

void ClassRegistry::unregisterClass(const Guid& clsid) { factories_.erase(clsid); }

void ClassRegistry::registerStandardClasses() {
  registerClass(CLSID_EasyUAClient, [] { return std::make_shared<EasyUAClientObject>(); });
  registerClass(CLSID_UAReadArguments, [] { return std::make_shared<UAReadArguments>(); });
}

std::shared_ptr<ComObject> ClassRegistry::createInstance(const Guid& clsid) const {
  auto found = factories_.find(clsid);
  // An empty factory counts as unregistered; calling it would throw std::bad_function_call instead
  // of a ComError.
  if (found == factories_.end() || !found->second) {
    throw ComError(REGDB_E_CLASSNOTREG,
                   errorTextOfCode(REGDB_E_CLASSNOTREG) + ", ClassID: " + registryText(clsid));
  }
  return found->second();
}

void ClassRegistry::registerActiveObject(const Guid& clsid, std::shared_ptr<ComObject> object) {
  active_[clsid] = std::move(object);
}

void ClassRegistry::revokeActiveObject(const Guid& clsid) { active_.erase(clsid); }

std::shared_ptr<ComObject> ClassRegistry::activeObject(const Guid& clsid) const {
  auto found = active_.find(clsid);
  return found == active_.end() ? nullptr : found->second;
}

}  // namespace opcua::com

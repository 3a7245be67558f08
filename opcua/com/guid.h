#pragma once

#include <string>

#include "opcua/encoding/guid.h"

namespace opcua::com {

// The class and interface ids are UA Guids (OPC 10000-6, 5.2.2.6 has the fields COM has), so
// the object model takes the encoding's type rather than a second one of its own.
using Guid = opcua::Guid;

// "{CDE1B34F-23EB-4664-913F-01B504828D77}", upper-case in braces, as the registry writes it.
std::string registryText(const Guid& id);

extern const Guid CLSID_EasyUAClient;
extern const Guid CLSID_UAReadArguments;
extern const Guid IID__EasyUAClient;
extern const Guid IID__UAReadArguments;
extern const Guid IID__UAAttributeData;
extern const Guid DIID__EasyUAClientEvents;

}  // namespace opcua::com

#pragma once

#include <string>
#include <string_view>

namespace opcua::com {

// Why text is not a node id in one of the standard text forms (OPC 10000-6, 5.3.1.10, with
// "nsu=" and "svr="), with the status as name and hex; empty when it is one. For a text the
// window takes from its configuration, so that it is judged at start rather than at every call.
std::u16string nodeIdTextProblem(std::u16string_view text);

}  // namespace opcua::com

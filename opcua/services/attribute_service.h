#pragma once

#include <string>
#include <vector>

#include "opcua/encoding/variant.h"
#include "opcua/session/session.h"

// Read and Write of the Value attribute, one node per request (OPC 10000-4, 5.10).
namespace opcua::services {

// The node's value with both timestamps, whatever its status.
DataValue readValue(session::Session& session, const NodeId& node,
                    transport::Clock::time_point deadline);
// The server's result for writing the value alone (no status, no timestamps).
StatusCode writeValue(session::Session& session, const NodeId& node, const Variant& value,
                      transport::Clock::time_point deadline);
// Server.NamespaceArray (i=2255).
std::vector<std::string> readNamespaceArray(session::Session& session,
                                            transport::Clock::time_point deadline);

}  // namespace opcua::services

#pragma once

#include <optional>

#include "opcua/encoding/node_id.h"
#include "opcua/session/session.h"

namespace opcua::services {

// The node's DataType attribute (OPC 10000-3, 5.6.2), read alone. Nothing when the server
// gives none (a bad status, a value that is not a NodeId): the caller then keeps its own type,
// and the write that follows gets the server's verdict on the node.
std::optional<NodeId> readDataType(session::Session& session, const NodeId& node,
                                   transport::Clock::time_point deadline);

}  // namespace opcua::services

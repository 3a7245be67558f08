#pragma once

#include <string>
#include <string_view>

#include "opcua/encoding/node_id.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua {

// Thrown with status BadNodeIdInvalid for a node-id text that does not follow the standard
// forms; the message names the input.
class NodeIdTextError : public StackError {
 public:
  explicit NodeIdTextError(const std::string& detail)
      : StackError(status::BadNodeIdInvalid, detail) {}
};

// Text forms (OPC 10000-6, 5.3.1.10): "[ns=N;]i=123", "s=...", "g=GUID",
// "b=base64". Everything after "s=" is the identifier, ';' and '=' included.
NodeId parseNodeId(std::string_view text);
std::string formatNodeId(const NodeId& id);

// As above, with an optional leading "svr=N;" and either "ns=N;" or
// "nsu=URI;" (the URI runs to the first ';').
ExpandedNodeId parseExpandedNodeId(std::string_view text);
std::string formatExpandedNodeId(const ExpandedNodeId& id);

}  // namespace opcua

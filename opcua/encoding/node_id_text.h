#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "opcua/encoding/node_id.h"

namespace opcua {

// Thrown for a node-id text that does not follow the standard forms; the
// message names the input.
class NodeIdTextError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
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

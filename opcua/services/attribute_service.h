#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/encoding/variant.h"
#include "opcua/messages/attribute_messages.h"
#include "opcua/session/session.h"

// Read and Write of the Value attribute, one node per request (OPC 10000-4, 5.10).
namespace opcua::services {

// The numeric id in namespace 0 of Server.NamespaceArray (OPC 10000-5, 8.3.2), the server's
// namespace URIs by index; the test servers answer a read of it too.
inline constexpr std::uint32_t kNamespaceArrayId = 2255;

// Read and Write of one node's Value with their requests and responses kept from call to
// call: once their storage has grown to the node id and the results, a call allocates nothing
// for them (the value's own text or array aside, which the caller receives).
class ValueCalls {
 public:
  // The node's value with both timestamps, whatever its status.
  DataValue read(session::Session& session, const NodeId& node,
                 transport::Clock::time_point deadline);
  // The server's result for writing the value alone (no status, no timestamps).
  StatusCode write(session::Session& session, const NodeId& node, const Variant& value,
                   transport::Clock::time_point deadline);

 private:
  ReadRequest readRequest_;
  ReadResponse readResponse_;
  WriteRequest writeRequest_;
  WriteResponse writeResponse_;
};

// One read or write with storage of its own, for a caller that keeps none.
DataValue readValue(session::Session& session, const NodeId& node,
                    transport::Clock::time_point deadline);
StatusCode writeValue(session::Session& session, const NodeId& node, const Variant& value,
                      transport::Clock::time_point deadline);
// Server.NamespaceArray.
std::vector<std::string> readNamespaceArray(session::Session& session,
                                            transport::Clock::time_point deadline);

}  // namespace opcua::services

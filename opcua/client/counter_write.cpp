/*
 * Writes a counter in the node's data type, asking the server for that type only while the cache
 * has no entry for the node text.
 */
#include "opcua/client/connection.h"
#include "opcua/client/counter_value.h"
#include "opcua/services/data_type_service.h"

namespace opcua::client {
[[gnu::hot]] CounterWrite Connection::writeCounter(std::string_view text, const NodeId& id,
                                                   std::uint32_t counter,
                                                   transport::Clock::time_point deadline) {
  const std::optional<NodeId>* known = dataTypes_.find(text);
  // An empty type is kept too and not asked for again; a read that throws keeps nothing.
  if (!known) known = &dataTypes_.keep(text, services::readDataType(session_, id, deadline));
  Variant value = counterValue(*known, counter);
  const StatusCode result = write(id, value, deadline);
  return {result, std::move(value)};
}

}  // namespace opcua::client

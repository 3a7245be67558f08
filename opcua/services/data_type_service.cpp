/*
 * Asks the server for one attribute in a Read of its own and unwraps the answer step by step,
 * giving nullopt as soon as a step finds no usable NodeId.
 */
#include "opcua/services/data_type_service.h"

#include "opcua/messages/attribute_messages.h"

namespace opcua::services {

std::optional<NodeId> readDataType(session::Session& session, const NodeId& node,
                                   transport::Clock::time_point deadline) {
  ReadRequest request;
  request.timestampsToReturn = TimestampsToReturn::Neither;
  request.nodesToRead.push_back(
      ReadValueId{node, attribute::DataType, {}, QualifiedName{0, {}, true}});
  const auto response = session.call<ReadResponse>(request, deadline);
  if (response.results.size() != 1) return std::nullopt;
  const DataValue& result = response.results.front();
  // A result without a status is judged by a default StatusCode, and the value must be present
  // before it is looked into below.
  if (isBad(result.status.value_or(StatusCode{}).value) || !result.value) return std::nullopt;
  const NodeId* type = result.value->scalarIf<NodeId>();
  return type ? std::optional<NodeId>(*type) : std::nullopt;
}

}  // namespace opcua::services

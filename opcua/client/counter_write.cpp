#include "opcua/client/connection.h"
#include "opcua/client/counter_value.h"
#include "opcua/services/data_type_service.h"

namespace opcua::client {
namespace {
constexpr std::size_t kMaxKnownDataTypes = 1024;
}

[[gnu::hot]] CounterWrite Connection::writeCounter(std::string_view text, const NodeId& id,
                                                   std::uint32_t counter,
                                                   transport::Clock::time_point deadline) {
  auto known = dataTypes_.find(text);
  if (known == dataTypes_.end()) {
    if (dataTypes_.size() >= kMaxKnownDataTypes) dataTypes_.clear();
    known =
        dataTypes_.emplace(std::string(text), services::readDataType(session_, id, deadline)).first;
  }
  Variant value = counterValue(known->second, counter);
  const StatusCode result = write(id, value, deadline);
  return {result, std::move(value)};
}

}  // namespace opcua::client

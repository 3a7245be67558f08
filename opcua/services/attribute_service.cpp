/*
 * Reads and writes a node's value through requests and responses that are reused from call to
 * call. The free functions run the same path on a temporary object, and the namespace array is
 * read on top of them. Since the messages are members, one object must not serve two calls at
 * once.
 */
#include "opcua/services/attribute_service.h"

#include "opcua/services/one_result.h"

namespace opcua::services {

[[gnu::hot]] DataValue ValueCalls::read(session::Session& session, const NodeId& node,
                                        transport::Clock::time_point deadline) {
  readRequest_.timestampsToReturn = TimestampsToReturn::Both;
  // Keeps the single item of the last call, so only its node id has to be replaced.
  readRequest_.nodesToRead.resize(1);
  readRequest_.nodesToRead.front().nodeId = node;
  session.call(readRequest_, readResponse_, deadline);
  // Must precede front(), which is undefined on an empty result list.
  expectOneResult(readResponse_.results, "Read");
  // Moved out to the caller; the next call fills the response again.
  return std::move(readResponse_.results.front());
}

[[gnu::hot]] StatusCode ValueCalls::write(session::Session& session, const NodeId& node,
                                          const Variant& value,
                                          transport::Clock::time_point deadline) {
  writeRequest_.nodesToWrite.resize(1);
  WriteValue& item = writeRequest_.nodesToWrite.front();
  item.nodeId = node;
  item.value.value = value;
  session.call(writeRequest_, writeResponse_, deadline);
  expectOneResult(writeResponse_.results, "Write");
  return writeResponse_.results.front();
}

DataValue readValue(session::Session& session, const NodeId& node,
                    transport::Clock::time_point deadline) {
  return ValueCalls().read(session, node, deadline);
}

StatusCode writeValue(session::Session& session, const NodeId& node, const Variant& value,
                      transport::Clock::time_point deadline) {
  return ValueCalls().write(session, node, value, deadline);
}

std::vector<std::string> readNamespaceArray(session::Session& session,
                                            transport::Clock::time_point deadline) {
  const DataValue result = readValue(session, NodeId(0, kNamespaceArrayId), deadline);
  const std::uint32_t code = result.status.value_or(StatusCode{}).value;
  // The read itself returns a bad status as data, so it becomes an exception only here.
  if (isBad(code)) throw StackError(code, formatStatusCode(code));
  const auto* uris = result.value ? result.value->arrayIf<UaString>() : nullptr;
  if (!uris) {
    throw StackError(status::BadTypeMismatch, "NamespaceArray ist kein String-Array");
  }
  std::vector<std::string> out;
  out.reserve(uris->size());
  // A null string still takes its place, because the position is the namespace index.
  for (const auto& uri : *uris) out.push_back(uri.value_or(""));
  return out;
}

}  // namespace opcua::services

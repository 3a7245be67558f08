#include "opcua/services/attribute_service.h"

#include "opcua/messages/attribute_messages.h"

namespace opcua::services {
namespace {

constexpr std::uint32_t kNamespaceArrayId = 2255;

template <class Results>
void expectOneResult(const Results& results, const char* service) {
  if (results.size() != 1) {
    throw StackError(status::BadUnknownResponse, std::string(service) + "-Antwort mit " +
                                                     std::to_string(results.size()) +
                                                     " statt 1 Ergebnis");
  }
}

}  // namespace

DataValue readValue(session::Session& session, const NodeId& node,
                    transport::Clock::time_point deadline) {
  ReadRequest request;
  request.timestampsToReturn = TimestampsToReturn::Both;
  request.nodesToRead.push_back(ReadValueId{node, attribute::Value, {}, {}});
  auto response = session.call<ReadResponse>(request, deadline);
  expectOneResult(response.results, "Read");
  return std::move(response.results.front());
}

StatusCode writeValue(session::Session& session, const NodeId& node, const Variant& value,
                      transport::Clock::time_point deadline) {
  WriteRequest request;
  WriteValue item{node, attribute::Value, {}, {}};
  item.value.value = value;
  request.nodesToWrite.push_back(std::move(item));
  const auto response = session.call<WriteResponse>(request, deadline);
  expectOneResult(response.results, "Write");
  return response.results.front();
}

std::vector<std::string> readNamespaceArray(session::Session& session,
                                            transport::Clock::time_point deadline) {
  const DataValue result = readValue(session, NodeId(0, kNamespaceArrayId), deadline);
  const std::uint32_t code = result.status.value_or(StatusCode{}).value;
  if (isBad(code)) throw StackError(code, formatStatusCode(code));
  const auto* uris = result.value ? result.value->arrayIf<UaString>() : nullptr;
  if (!uris) {
    throw StackError(status::BadTypeMismatch, "NamespaceArray ist kein String-Array");
  }
  std::vector<std::string> out;
  out.reserve(uris->size());
  for (const auto& uri : *uris) out.push_back(uri.value_or(""));
  return out;
}

}  // namespace opcua::services

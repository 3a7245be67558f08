#include "opcua/client/connection.h"

#include "opcua/services/attribute_service.h"
#include "opcua/transport/endpoint_url.h"

namespace opcua::client {
namespace {

constexpr std::size_t kMaxResolvedNodeIds = 1024;

// Runs one opening step, tagging its failure with the step's name.
template <class Step>
void runStep(const char* name, Step step) {
  try {
    step();
  } catch (const OpenStepError&) {
    throw;
  } catch (const StackError& e) {
    throw OpenStepError(name, e);
  }
}

}  // namespace

Connection::Connection(std::string endpointUrl)
    : url_(std::move(endpointUrl)), channel_(tcp_), session_(channel_) {}

Connection::~Connection() = default;

void Connection::open(transport::Clock::time_point deadline) {
  transport::EndpointUrl endpoint;
  runStep("TCP connect", [&] { endpoint = transport::parseEndpointUrl(url_); });
  runStep("TCP connect", [&] { tcp_.connect(endpoint, deadline); });
  runStep("HEL", [&] { tcp_.hello(url_, deadline); });
  runStep("OpenSecureChannel", [&] { channel_.open(deadline); });
  std::string policyId;
  runStep("GetEndpoints", [&] { policyId = session_.anonymousPolicyId(url_, deadline); });
  runStep("CreateSession", [&] { session_.create(url_, deadline); });
  runStep("ActivateSession", [&] { session_.activate(policyId, deadline); });
  runStep("NamespaceArray",
          [&] { namespaces_.assign(services::readNamespaceArray(session_, deadline)); });
}

bool Connection::usable() const { return tcp_.isOpen(); }

const NodeId& Connection::resolve(std::string_view text, const ExpandedNodeId& id) {
  const auto found = resolved_.find(text);
  if (found != resolved_.end()) return found->second;
  if (id.serverIndex != 0) {
    throw StackError(status::BadNodeIdInvalid,
                     "Node-Id eines anderen Servers (svr=" + std::to_string(id.serverIndex) +
                         ") wird nicht unterstützt");
  }
  NodeId local = id.nodeId;
  if (!id.namespaceUri.empty()) {
    const auto index = namespaces_.indexOf(id.namespaceUri);
    if (!index) {
      throw StackError(status::BadNodeIdUnknown,
                       "Namensraum \"" + id.namespaceUri + "\" ist auf dem Server unbekannt");
    }
    local.namespaceIndex = *index;
  }
  if (resolved_.size() >= kMaxResolvedNodeIds) resolved_.clear();
  return resolved_.emplace(std::string(text), std::move(local)).first->second;
}

DataValue Connection::read(const NodeId& id, transport::Clock::time_point deadline) {
  return services::readValue(session_, id, deadline);
}

StatusCode Connection::write(const NodeId& id, const Variant& value,
                             transport::Clock::time_point deadline) {
  return services::writeValue(session_, id, value, deadline);
}

void Connection::close(transport::Clock::time_point deadline) noexcept {
  // A peer that has closed the connection has no session left to close.
  if (usable() && !tcp_.peerHasClosed()) {
    try {
      session_.close(deadline);
    } catch (const std::exception&) {
      // The server may be gone already; the channel is closed below anyway.
    }
    channel_.close(deadline);
  }
  tcp_.close();
}

}  // namespace opcua::client

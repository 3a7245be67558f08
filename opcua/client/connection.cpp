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

Connection::Connection(std::string endpointUrl, transport::NameResolver resolver)
    : url_(std::move(endpointUrl)), tcp_(std::move(resolver)), channel_(tcp_), session_(channel_) {}

Connection::~Connection() = default;

void Connection::open(transport::Clock::time_point deadline,
                      const std::optional<session::SessionIdentity>& resume) {
  // Held from the start, so that a failure before re-activation hands it on unchanged.
  if (resume) session_.adopt(*resume);
  transport::EndpointUrl endpoint;
  runStep("TCP connect", [&] { endpoint = transport::parseEndpointUrl(url_); });
  runStep("TCP connect", [&] { tcp_.connect(endpoint, deadline); });
  runStep("HEL", [&] { tcp_.hello(url_, deadline); });
  runStep("OpenSecureChannel", [&] { channel_.open(deadline); });
  if (resume) {
    try {
      runStep("ActivateSession", [&] { session_.reactivate(deadline); });
      endpointInUse_ = "None, None, Anonym";
      return;
    } catch (const OpenStepError&) {
      // A broken channel says nothing about the session: keep it for the next attempt.
      if (!channel_.isOpen()) throw;
      // The server refused it: close it, should it still exist, and start a new one.
      closeSessionQuietly(deadline);
    }
  }
  std::string policyId;
  runStep("GetEndpoints", [&] { policyId = session_.anonymousPolicyId(url_, deadline); });
  runStep("CreateSession", [&] { session_.create(url_, deadline); });
  try {
    runStep("ActivateSession", [&] { session_.activate(policyId, deadline); });
  } catch (const OpenStepError&) {
    // Never leave a session behind that nobody will activate; over a broken channel it stays
    // with this connection, and the next one re-activates or closes it.
    if (channel_.isOpen()) closeSessionQuietly(deadline);
    throw;
  }
  endpointInUse_ = "None, None, Anonym";
}

void Connection::closeLeftSession(const session::SessionIdentity& identity,
                                  transport::Clock::time_point deadline) noexcept {
  try {
    tcp_.connect(transport::parseEndpointUrl(url_), deadline);
    tcp_.hello(url_, deadline);
    channel_.open(deadline);
    session_.adopt(identity);
  } catch (const std::exception&) {
    tcp_.close();
    return;  // the server cannot be reached; its session timeout will end the session
  }
  close(deadline);
}

void Connection::closeSessionQuietly(transport::Clock::time_point deadline) noexcept {
  try {
    session_.close(deadline);
  } catch (const std::exception&) {
    // Best effort: a session the server no longer knows needs no closing.
  }
}

bool Connection::usable() const { return tcp_.isOpen(); }

const NodeId& Connection::resolve(std::string_view text, const ExpandedNodeId& id,
                                  transport::Clock::time_point deadline) {
  const auto found = resolved_.find(text);
  if (found != resolved_.end()) return found->second;
  if (id.serverIndex != 0) {
    throw StackError(status::BadNodeIdInvalid,
                     "Node-Id eines anderen Servers (svr=" + std::to_string(id.serverIndex) +
                         ") wird nicht unterstützt");
  }
  NodeId local = id.nodeId;
  if (!id.namespaceUri.empty()) {
    if (!namespaces_) {
      try {
        namespaces_.emplace().assign(services::readNamespaceArray(session_, deadline));
      } catch (const StackError& e) {
        namespaces_.reset();
        throw StackError(e.status(),
                         std::string("NamespaceArray (i=2255) nicht lesbar, nötig für \"") +
                             id.namespaceUri + "\": " + e.what());
      }
    }
    const auto index = namespaces_->indexOf(id.namespaceUri);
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
  if (usable() && !tcp_.peerHasClosed()) {
    closeSessionQuietly(deadline);
    channel_.close(deadline);
  }
  tcp_.close();
}

}  // namespace opcua::client

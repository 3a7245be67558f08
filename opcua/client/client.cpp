#include "opcua/client/client.h"

#include "opcua/client/connection.h"
#include "opcua/encoding/node_id_text.h"

namespace opcua::client {
namespace {

using transport::Clock;

constexpr std::size_t kMaxCachedNodeIds = 1024;

// Statuses that mean the connection, channel or session behind a call is gone, so the call
// is worth one more try on a new connection.
bool connectionLost(std::uint32_t code) {
  switch (code) {
    case status::BadConnectionClosed:
    case status::BadNotConnected:
    case status::BadSecureChannelIdInvalid:
    case status::BadSecureChannelClosed:
    case status::BadSecureChannelTokenUnknown:
    case status::BadSessionIdInvalid:
    case status::BadSessionClosed:
    case status::BadSessionNotActivated:
      return true;
    default:
      return false;
  }
}

std::string millis(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

// Every failure text ends with the status as name and hex, unless it names it already.
[[noreturn]] void fail(std::uint32_t code, std::string text) {
  const std::string status = formatStatusCode(code);
  if (text.find(status) == std::string::npos) text += ", Status " + status;
  throw ClientError(code, text);
}

}  // namespace

struct Client::Endpoint {
  std::unique_ptr<Connection> connection;
  Clock::time_point heldUntil{};
  std::uint32_t heldStatus = 0;
  std::string heldMessage;
};

Client::Client(ClientOptions options) : options_(options) {}

Client::~Client() {
  const auto deadline = Clock::now() + options_.closeTimeout;
  for (auto& entry : endpoints_) {
    if (entry.second->connection) entry.second->connection->close(deadline);
  }
}

const ExpandedNodeId& Client::parsedNodeId(std::string_view nodeText) {
  auto found = nodeIds_.find(nodeText);
  if (found != nodeIds_.end()) return found->second;
  ExpandedNodeId id;
  try {
    id = parseExpandedNodeId(nodeText);
  } catch (const std::invalid_argument& e) {
    fail(status::BadNodeIdInvalid,
         "Ungültige Node-Id \"" + std::string(nodeText) + "\": " + e.what());
  }
  if (nodeIds_.size() >= kMaxCachedNodeIds) nodeIds_.clear();
  return nodeIds_.emplace(std::string(nodeText), std::move(id)).first->second;
}

Client::Endpoint& Client::endpointOf(std::string_view url) {
  auto slot = endpoints_.find(url);
  if (slot == endpoints_.end()) {
    slot = endpoints_.emplace(std::string(url), std::make_unique<Endpoint>()).first;
  }
  return *slot->second;
}

void Client::throwIfHeldOff(const Endpoint& endpoint, Clock::time_point now) const {
  if (now < endpoint.heldUntil) throw ClientError(endpoint.heldStatus, endpoint.heldMessage);
}

bool Client::ensureConnection(Endpoint& endpoint, std::string_view url) {
  if (endpoint.connection && endpoint.connection->usable()) return false;
  endpoint.connection.reset();
  auto connection = std::make_unique<Connection>(std::string(url));
  try {
    connection->open(Clock::now() + options_.connectTimeout);
  } catch (const OpenStepError& e) {
    if (e.status() == status::BadTimeout) {
      fail(e.status(), "Zeitüberschreitung bei der Verbindung zu " + std::string(url) + " (" +
                           e.step() + ") nach " + millis(options_.connectTimeout));
    }
    fail(e.status(),
         "Verbindung zu " + std::string(url) + " fehlgeschlagen (" + e.step() + "): " + e.what());
  }
  endpoint.connection = std::move(connection);
  return true;
}

template <class Operation>
auto Client::attempt(Endpoint& endpoint, const Target& target, bool last, Operation& operation)
    -> std::optional<
        std::invoke_result_t<Operation&, Connection&, const NodeId&, Clock::time_point>> {
  try {
    const NodeId& local = endpoint.connection->resolve(target.nodeText, target.id);
    return operation(*endpoint.connection, local, Clock::now() + options_.callTimeout);
  } catch (const StackError& e) {
    const bool timedOut = e.status() == status::BadTimeout;
    const bool lost = connectionLost(e.status()) || !endpoint.connection->usable();
    if (lost) endpoint.connection.reset();
    if (lost && !last && !timedOut) return std::nullopt;
    const std::string where = std::string(target.nodeText) + " auf " + std::string(target.url);
    if (timedOut) {
      fail(e.status(), std::string("Zeitüberschreitung beim ") + target.verb + " von " + where +
                           " nach " + millis(options_.callTimeout));
    }
    fail(e.status(), std::string(target.verb) + " von " + where + " fehlgeschlagen: " + e.what());
  }
}

void Client::holdOffAfterSlowFailure(Endpoint& endpoint, Clock::time_point start,
                                     const ClientError& failure) {
  // Only a slow failure that leaves no working connection holds the endpoint off; a
  // node-level failure on a healthy connection (which may include a slow first connect)
  // must not block the endpoint's other nodes.
  const bool connected = endpoint.connection && endpoint.connection->usable();
  if (connected || Clock::now() - start <= options_.slowFailure) return;
  endpoint.heldUntil = Clock::now() + options_.holdOff;
  endpoint.heldStatus = failure.status();
  endpoint.heldMessage = failure.what();
}

template <class Operation>
auto Client::call(std::string_view url, std::string_view nodeText, const char* verb,
                  Operation operation) {
  const auto start = Clock::now();
  Endpoint& endpoint = endpointOf(url);
  throwIfHeldOff(endpoint, start);
  try {
    const Target target{url, nodeText, verb, parsedNodeId(nodeText)};
    // A connection kept from earlier calls may have died meanwhile: its loss is worth one
    // more try on a new connection; a failure on a connection opened for this call is final.
    const bool opened = ensureConnection(endpoint, url);
    if (auto result = attempt(endpoint, target, opened, operation)) return std::move(*result);
    ensureConnection(endpoint, url);
    return std::move(*attempt(endpoint, target, true, operation));
  } catch (const ClientError& e) {
    holdOffAfterSlowFailure(endpoint, start, e);
    throw;
  }
}

DataValue Client::read(std::string_view url, std::string_view nodeText) {
  return call(url, nodeText, "Lesen",
              [](Connection& c, const NodeId& id, Clock::time_point deadline) {
                return c.read(id, deadline);
              });
}

StatusCode Client::write(std::string_view url, std::string_view nodeText, const Variant& value) {
  return call(url, nodeText, "Schreiben",
              [&value](Connection& c, const NodeId& id, Clock::time_point deadline) {
                return c.write(id, value, deadline);
              });
}

}  // namespace opcua::client

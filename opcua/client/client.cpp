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

template <class Operation>
auto Client::call(std::string_view url, std::string_view nodeText, const char* verb,
                  Operation operation) {
  const auto start = Clock::now();
  auto slot = endpoints_.find(url);
  if (slot == endpoints_.end()) {
    slot = endpoints_.emplace(std::string(url), std::make_unique<Endpoint>()).first;
  }
  Endpoint& endpoint = *slot->second;
  if (start < endpoint.heldUntil) throw ClientError(endpoint.heldStatus, endpoint.heldMessage);

  try {
    const ExpandedNodeId& id = parsedNodeId(nodeText);
    bool fresh = false;
    while (true) {
      if (!endpoint.connection || !endpoint.connection->usable()) {
        endpoint.connection.reset();
        auto connection = std::make_unique<Connection>(std::string(url));
        try {
          connection->open(Clock::now() + options_.connectTimeout);
        } catch (const OpenStepError& e) {
          if (e.status() == status::BadTimeout) {
            fail(e.status(), "Zeitüberschreitung bei der Verbindung zu " + std::string(url) + " (" +
                                 e.step() + ") nach " + millis(options_.connectTimeout));
          }
          fail(e.status(), "Verbindung zu " + std::string(url) + " fehlgeschlagen (" + e.step() +
                               "): " + e.what());
        }
        endpoint.connection = std::move(connection);
        fresh = true;
      }
      try {
        const NodeId& local = endpoint.connection->resolve(nodeText, id);
        return operation(*endpoint.connection, local, Clock::now() + options_.callTimeout);
      } catch (const StackError& e) {
        const bool timedOut = e.status() == status::BadTimeout;
        const bool lost = connectionLost(e.status()) || !endpoint.connection->usable();
        if (lost) endpoint.connection.reset();
        if (lost && !fresh && !timedOut) continue;
        const std::string where = std::string(nodeText) + " auf " + std::string(url);
        if (timedOut) {
          fail(e.status(), std::string("Zeitüberschreitung beim ") + verb + " von " + where +
                               " nach " + millis(options_.callTimeout));
        }
        fail(e.status(), std::string(verb) + " von " + where + " fehlgeschlagen: " + e.what());
      }
    }
  } catch (const ClientError& e) {
    // Only a slow failure that leaves no working connection holds the endpoint off; a
    // node-level failure on a healthy connection (which may include a slow first connect)
    // must not block the endpoint's other nodes.
    const bool connected = endpoint.connection && endpoint.connection->usable();
    if (!connected && Clock::now() - start > options_.slowFailure) {
      endpoint.heldUntil = Clock::now() + options_.holdOff;
      endpoint.heldStatus = e.status();
      endpoint.heldMessage = e.what();
    }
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

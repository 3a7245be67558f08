#include "opcua/client/client.h"

#include <unistd.h>

#include "opcua/client/connection.h"
#include "opcua/client/held_off_text.h"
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

bool fixedByTheUser(std::uint32_t code) {
  switch (codeBits(code)) {
    case status::BadCertificateInvalid:
    case status::BadCertificateTimeInvalid:
    case status::BadCertificateIssuerTimeInvalid:
    case status::BadCertificateHostNameInvalid:
    case status::BadCertificateUriInvalid:
    case status::BadCertificateUseNotAllowed:
    case status::BadCertificateIssuerUseNotAllowed:
    case status::BadCertificateUntrusted:
    case status::BadCertificateRevocationUnknown:
    case status::BadCertificateIssuerRevocationUnknown:
    case status::BadCertificateRevoked:
    case status::BadCertificateIssuerRevoked:
    case status::BadCertificateChainIncomplete:
    case status::BadCertificatePolicyCheckFailed:
    case status::BadConfigurationError:
      return true;
    default:
      return false;
  }
}

std::string millis(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

[[noreturn]] void fail(std::uint32_t code, std::string text) {
  throw ClientError(code, withStatus(std::move(text), code));
}

// Fills in what the caller left empty: the host name and the application URI made of it.
ClientOptions completed(ClientOptions options) {
  SecurityOptions& security = options.security;
  if (security.hostName.empty()) {
    char name[256] = {};
    security.hostName = gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
  }
  if (security.applicationUri.empty()) {
    security.applicationUri = "urn:" + security.hostName + ":" + options.applicationName;
  }
  if (security.pkiDirectory.empty()) security.pkiDirectory = "pki";
  return options;
}

}  // namespace

struct Client::Endpoint {
  // SessionActive while a connection is kept for calls.
  ConnectionState state() const {
    return connection ? connection->state() : ConnectionState::Closed;
  }

  std::unique_ptr<Connection> connection;
  // The session of a connection that was lost, re-activated by the next one.
  std::optional<session::SessionIdentity> resume;
  Clock::time_point heldUntil{};
  std::uint32_t heldStatus = 0;
  std::string heldMessage;
  // The trace of the latest connection, and why the one before it was lost.
  transport::Trace trace;
  std::string lostBecause;
};

Client::Client(ClientOptions options)
    : options_(completed(std::move(options))),
      store_(options_.security.pkiDirectory, options_.applicationName) {}

void Client::drop(Endpoint& endpoint) {
  if (!endpoint.connection) return;
  if (auto identity = endpoint.connection->sessionIdentity()) endpoint.resume = identity;
  endpoint.connection.reset();
}

Client::~Client() {
  const auto deadline = options_.clock.steadyNow() + options_.closeTimeout;
  for (auto& [url, endpoint] : endpoints_) {
    if (endpoint->state() == ConnectionState::SessionActive) {
      endpoint->connection->close(deadline);
    } else if (auto left = endpoint->connection ? endpoint->connection->sessionIdentity()
                                                : endpoint->resume) {
      // A client object leaves no session behind: one a lost connection left is closed
      // over a channel of its own.
      Connection(url, options_, store_).closeLeftSession(*left, deadline);
    }
  }
}

[[gnu::hot]] const ExpandedNodeId& Client::parsedNodeId(std::string_view nodeText) {
  auto found = nodeIds_.find(nodeText);
  if (found != nodeIds_.end()) return found->second;
  return parseAndKeep(nodeText);
}

// A node text's first use, off the path of the calls that follow.
[[gnu::cold]] const ExpandedNodeId& Client::parseAndKeep(std::string_view nodeText) {
  ExpandedNodeId id;
  try {
    id = parseExpandedNodeId(nodeText);
  } catch (const NodeIdTextError& e) {
    fail(e.status(), "Ungültige Node-Id \"" + std::string(nodeText) + "\": " + e.what());
  }
  if (nodeIds_.size() >= kMaxCachedNodeIds) nodeIds_.clear();
  return nodeIds_.emplace(std::string(nodeText), std::move(id)).first->second;
}

[[gnu::hot]] Client::Endpoint& Client::endpointOf(std::string_view url) {
  auto slot = endpoints_.find(url);
  return slot != endpoints_.end() ? *slot->second : addEndpoint(url);
}

[[gnu::cold]] Client::Endpoint& Client::addEndpoint(std::string_view url) {
  return *endpoints_.emplace(std::string(url), std::make_unique<Endpoint>()).first->second;
}

[[gnu::hot]] void Client::throwIfHeldOff(const Endpoint& endpoint, Clock::time_point now) const {
  if (now < endpoint.heldUntil) throw ClientError(endpoint.heldStatus, endpoint.heldMessage);
}

[[gnu::hot]] bool Client::ensureConnection(Endpoint& endpoint, std::string_view url) {
  if (endpoint.state() == ConnectionState::SessionActive) return false;
  openConnection(endpoint, url);
  return true;
}

// The exception between calls, kept out of their way.
[[gnu::cold]] void Client::openConnection(Endpoint& endpoint, std::string_view url) {
  drop(endpoint);
  auto connection = std::make_unique<Connection>(std::string(url), options_, store_);
  const transport::Trace& lostTrace = endpoint.trace;
  if (!endpoint.lostBecause.empty() && lostTrace.on()) {
    connection->trace().note("Neuverbindung", "nach Verlust von Verbindung " +
                                                  std::to_string(lostTrace.connection()) + ": " +
                                                  endpoint.lostBecause);
  }
  endpoint.lostBecause.clear();
  endpoint.trace = connection->trace();
  try {
    connection->open(options_.clock.steadyNow() + options_.connectTimeout, endpoint.resume);
    endpoint.resume.reset();
  } catch (const OpenStepError& e) {
    countRefusal(e.refusal());
    endpoint.resume = connection->sessionIdentity();
    if (e.status() == status::BadTimeout && !e.fromServer()) {
      // The socket's own timeout says nothing more; a slow name resolution does.
      const std::string detail = e.what();
      fail(e.status(), "Zeitüberschreitung bei der Verbindung zu " + std::string(url) + " (" +
                           e.step() + ") nach " + millis(options_.connectTimeout) +
                           (detail == transport::kTimeoutDetail ? "" : ": " + detail));
    }
    fail(e.status(),
         "Verbindung zu " + std::string(url) + " fehlgeschlagen (" + e.step() + "): " + e.what());
  }
  endpoint.connection = std::move(connection);
}

template <class Operation>
[[gnu::hot]] auto Client::attempt(Endpoint& endpoint, const Target& target, bool last,
                                  Operation& operation)
    -> std::optional<
        std::invoke_result_t<Operation&, Connection&, const NodeId&, Clock::time_point>> {
  try {
    const auto deadline = options_.clock.steadyNow() + options_.callTimeout;
    const NodeId& local = endpoint.connection->resolve(target.nodeText, target.id, deadline);
    return operation(*endpoint.connection, local, deadline);
  } catch (const StackError& e) {
    const std::optional<channel::RefusalKind> refusal = channel::refusalOf(e);
    countRefusal(refusal);
    // An ERR that answers the request is the server's own verdict, even when it says
    // BadTimeout: report it as it came, and leave the new connection to the next call.
    const bool fromServer = transport::saidByServer(e);
    const bool timedOut = e.status() == status::BadTimeout && !fromServer;
    // One that came before the request went out only ended an idle connection.
    const bool endedWhileIdle = transport::closedWhileIdle(e);
    const bool lost = endedWhileIdle || connectionLost(e.status()) ||
                      endpoint.state() != ConnectionState::SessionActive;
    if (endpoint.trace.on()) {
      endpoint.trace.note(
          target.verb,
          withStatus(std::string(target.nodeText) + " fehlgeschlagen: " + e.what(), e.status()));
      if (lost) endpoint.lostBecause = e.what();
    }
    if (lost) drop(endpoint);
    // A call that found its connection dead is sent once more on a new one: at once when it
    // had not gone out yet, else if its first request reaching the server as well does no harm.
    if (lost && !last &&
        (endedWhileIdle ||
         (!timedOut && !fromServer && target.idempotence == Idempotence::Idempotent))) {
      firstAttemptCause_ =
          refusal ? std::string("Antwort verworfen (") + channel::refusalKindName(*refusal) + ")"
                  : statusCodeName(e.status());
      firstAttemptFailure_ = withStatus(e.what(), e.status());
      return std::nullopt;
    }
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
  // A certificate or configuration that fails its check says nothing about how the server
  // answers: the user mends it (moves a certificate, say) and the next call tries at once,
  // even when the first attempt was slow because it made our own certificate.
  const bool connected = endpoint.state() == ConnectionState::SessionActive;
  const transport::EngineClock& clock = options_.clock;
  if (connected || fixedByTheUser(failure.status()) ||
      clock.steadyNow() - start <= options_.slowFailure) {
    return;
  }
  endpoint.heldUntil = clock.steadyNow() + options_.holdOff;
  endpoint.heldStatus = failure.status();
  endpoint.heldMessage = heldOffText(failure.what(), clock.wallNow() + options_.holdOff);
  if (endpoint.trace.on()) {
    endpoint.trace.note("Sperre", "nach einem Fehlschlag von " +
                                      millis(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          clock.steadyNow() - start)) +
                                      " keine neuen Versuche für " + millis(options_.holdOff));
  }
}

template <class Operation>
[[gnu::hot]] auto Client::call(std::string_view url, std::string_view nodeText, const char* verb,
                               Idempotence idempotence, Operation operation) {
  const auto start = options_.clock.steadyNow();
  Endpoint& endpoint = endpointOf(url);
  throwIfHeldOff(endpoint, start);
  try {
    const Target target{url, nodeText, verb, idempotence, parsedNodeId(nodeText)};
    // A connection kept from earlier calls may have died meanwhile: its loss is worth one
    // more try on a new connection; a failure on a connection opened for this call is final.
    const bool opened = ensureConnection(endpoint, url);
    if (auto result = attempt(endpoint, target, opened, operation)) return std::move(*result);
    ensureConnection(endpoint, url);
    auto result = std::move(*attempt(endpoint, target, true, operation));
    countRetry(endpoint, target);
    return result;
  } catch (const ClientError& e) {
    holdOffAfterSlowFailure(endpoint, start, e);
    throw;
  }
}

void Client::countRefusal(std::optional<channel::RefusalKind> kind) {
  if (kind) ++tally_.counts.refused[static_cast<std::size_t>(*kind)];
}

void Client::countRetry(const Endpoint& endpoint, const Target& target) {
  ++tally_.counts.retried;
  tally_.lastRetryCause = firstAttemptCause_;
  if (endpoint.trace.on()) {
    endpoint.trace.note("Wiederholung",
                        std::string(target.verb) + " von " + std::string(target.nodeText) +
                            " im zweiten Versuch gelungen, nach: " + firstAttemptFailure_);
  }
}

std::string Client::endpointInUse(std::string_view url) const {
  const auto found = endpoints_.find(url);
  if (found == endpoints_.end() || found->second->state() != ConnectionState::SessionActive) {
    return {};
  }
  return found->second->connection->endpointInUse();
}

std::vector<std::string> Client::warnings(std::string_view url) const {
  const auto found = endpoints_.find(url);
  if (found == endpoints_.end() || found->second->state() != ConnectionState::SessionActive) {
    return {};
  }
  return found->second->connection->warnings();
}

[[gnu::hot]] DataValue Client::read(std::string_view url, std::string_view nodeText) {
  return call(url, nodeText, "Lesen", Idempotence::Idempotent,
              [](Connection& c, const NodeId& id, Clock::time_point deadline) {
                return c.read(id, deadline);
              });
}

[[gnu::hot]] StatusCode Client::write(std::string_view url, std::string_view nodeText,
                                      const Variant& value, Idempotence idempotence) {
  return call(url, nodeText, "Schreiben", idempotence,
              [&value](Connection& c, const NodeId& id, Clock::time_point deadline) {
                return c.write(id, value, deadline);
              });
}

[[gnu::hot]] CounterWrite Client::writeCounter(std::string_view url, std::string_view nodeText,
                                               std::uint32_t counter, Idempotence idempotence) {
  return call(url, nodeText, "Schreiben", idempotence,
              [nodeText, counter](Connection& c, const NodeId& id, Clock::time_point deadline) {
                return c.writeCounter(nodeText, id, counter, deadline);
              });
}

}  // namespace opcua::client

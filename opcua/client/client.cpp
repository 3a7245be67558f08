#include "opcua/client/client.h"

#include <unistd.h>

#include <cctype>

#include "opcua/client/connection.h"
#include "opcua/client/connection_lost.h"
#include "opcua/client/failure_hint.h"
#include "opcua/client/held_off_text.h"
#include "opcua/client/hold_off.h"
#include "opcua/client/open_failure.h"
#include "opcua/client/subscription.h"
#include "opcua/encoding/node_id_text.h"

namespace opcua::client {
namespace {

using transport::Clock;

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

// The final text: the status, then what to check (failure_hint.h).
[[noreturn]] void fail(std::uint32_t code, std::string text, std::string_view step = kCallStep) {
  throw ClientError(code, withHint(withStatus(std::move(text), code), code, step));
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
  if (!options.holdOffs) options.holdOffs = std::make_shared<HoldOffs>();
  return options;
}

}  // namespace

struct Client::Endpoint {
  explicit Endpoint(EndpointHoldOff& shared) : holdOff(shared) {}

  // SessionActive while a connection is kept for calls.
  ConnectionState state() const {
    return connection ? connection->state() : ConnectionState::Closed;
  }

  std::unique_ptr<Connection> connection;
  // The session of a connection that was lost, re-activated by the next one.
  std::optional<session::SessionIdentity> resume;
  // Shared with the other engines that call this URL.
  EndpointHoldOff& holdOff;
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
  // The subscription goes before its session (DeleteSubscriptions before CloseSession).
  unsubscribe();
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
  if (const ExpandedNodeId* found = nodeIds_.find(nodeText)) return *found;
  return parseAndKeep(nodeText);
}

// A node text's first use, off the path of the calls that follow.
[[gnu::cold]] const ExpandedNodeId& Client::parseAndKeep(std::string_view nodeText) {
  ExpandedNodeId id;
  try {
    id = parseExpandedNodeId(nodeText);
  } catch (const NodeIdTextError& e) {
    // The parser's text names the id already ("ungültige Node-Id \"X\": ..."): it opens the line.
    std::string text = e.what();
    if (!text.empty())
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    fail(e.status(), std::move(text));
  }
  return nodeIds_.keep(nodeText, std::move(id));
}

[[gnu::hot]] Client::Endpoint& Client::endpointOf(std::string_view url) {
  auto slot = endpoints_.find(url);
  return slot != endpoints_.end() ? *slot->second : addEndpoint(url);
}

[[gnu::cold]] Client::Endpoint& Client::addEndpoint(std::string_view url) {
  return *endpoints_
              .emplace(std::string(url), std::make_unique<Endpoint>(options_.holdOffs->of(url)))
              .first->second;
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
    throwOpenFailure(url, e, options_.connectTimeout);
  }
  endpoint.connection = std::move(connection);
}

template <class Operation>
[[gnu::hot]] auto Client::attempt(Endpoint& endpoint, const Target& target, AttemptKind kind,
                                  Operation& operation) -> AttemptResult<Operation> {
  try {
    const auto deadline = options_.clock.steadyNow() + options_.callTimeout;
    const NodeId& local = endpoint.connection->resolve(target.nodeText, target.id, deadline);
    return operation(*endpoint.connection, local, deadline);
  } catch (const StackError& e) {
    const std::optional<channel::RefusalKind> refusal = channel::refusalOf(e);
    countRefusal(refusal);
    // An ERR carries no request id: it ends the connection and is the verdict on no request,
    // whichever was under way when it came. Its status is the server's word, even BadTimeout.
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
    if (lost && kind == AttemptKind::MayRetry &&
        (endedWhileIdle || (!timedOut && target.idempotence == Idempotence::Idempotent))) {
      return RetryCause{
          refusal ? std::string("Antwort verworfen (") + channel::refusalKindName(*refusal) + ")"
                  : statusCodeName(e.status()),
          withStatus(e.what(), e.status())};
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
  if (connected) endpoint.holdOff.answered();
  const transport::EngineClock& clock = options_.clock;
  if (connected || fixedByTheUser(failure.status()) ||
      clock.steadyNow() - start <= options_.slowFailure) {
    return;
  }
  const std::chrono::milliseconds length =
      endpoint.holdOff.nextLength(options_.holdOff, options_.longestHoldOff);
  endpoint.holdOff.hold(clock.steadyNow() + length, length, failure.status(),
                        heldOffText(failure.what(), clock.wallNow() + length));
  if (endpoint.trace.on()) {
    endpoint.trace.note("Sperre", "nach einem Fehlschlag von " +
                                      millis(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          clock.steadyNow() - start)) +
                                      " keine neuen Versuche für " + millis(length));
  }
}

template <class Operation>
[[gnu::hot]] auto Client::call(std::string_view url, std::string_view nodeText, const char* verb,
                               Idempotence idempotence, Operation operation) {
  const auto start = options_.clock.steadyNow();
  Endpoint& endpoint = endpointOf(url);
  endpoint.holdOff.throwIfHeld(start);
  try {
    const Target target{url, nodeText, verb, idempotence, parsedNodeId(nodeText)};
    // A connection kept from earlier calls may have died meanwhile: its loss is worth one
    // more try on a new connection; a failure on a connection opened for this call is final.
    const bool opened = ensureConnection(endpoint, url);
    auto first =
        attempt(endpoint, target, opened ? AttemptKind::Last : AttemptKind::MayRetry, operation);
    if (first.index() == 0) {
      endpoint.holdOff.answered();
      return std::get<0>(std::move(first));
    }
    ensureConnection(endpoint, url);
    auto result = std::get<0>(attempt(endpoint, target, AttemptKind::Last, operation));
    endpoint.holdOff.answered();
    countRetry(endpoint, target, std::get<1>(first));
    return result;
  } catch (const ClientError& e) {
    holdOffAfterSlowFailure(endpoint, start, e);
    throw;
  }
}

void Client::countRefusal(std::optional<channel::RefusalKind> kind) {
  if (kind) ++tally_.counts.refused[static_cast<std::size_t>(*kind)];
}

void Client::countRetry(const Endpoint& endpoint, const Target& target, const RetryCause& why) {
  ++tally_.counts.retried;
  tally_.lastRetryCause = why.cause;
  if (endpoint.trace.on()) {
    endpoint.trace.note("Wiederholung", std::string(target.verb) + " von " +
                                            std::string(target.nodeText) +
                                            " im zweiten Versuch gelungen, nach: " + why.failure);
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

services::BrowseTree Client::browse(std::string_view url, std::string_view nodeText, int depth,
                                    const services::BrowseLimits& limits) {
  return call(url, nodeText, "Durchsuchen", Idempotence::Idempotent,
              [depth, &limits](Connection& c, const NodeId& id, Clock::time_point) {
                return c.browse(id, depth, limits);
              });
}

[[gnu::hot]] CounterWrite Client::writeCounter(std::string_view url, std::string_view nodeText,
                                               std::uint32_t counter, Idempotence idempotence) {
  return call(url, nodeText, "Schreiben", idempotence,
              [nodeText, counter](Connection& c, const NodeId& id, Clock::time_point deadline) {
                return c.writeCounter(nodeText, id, counter, deadline);
              });
}

void Client::subscribe(std::string_view url, std::string_view nodeText,
                       std::chrono::milliseconds interval) {
  unsubscribe();
  subscription_ =
      std::make_unique<Subscription>(std::string(url), std::string(nodeText), interval, options_);
  try {
    attachSubscription();
  } catch (const ClientError&) {
    subscription_.reset();
    throw;
  }
}

void Client::attachSubscription() {
  Subscription& subscription = *subscription_;
  subscription.detach();
  call(subscription.url(), subscription.nodeText(), "Abonnieren", Idempotence::Idempotent,
       [&subscription](Connection& c, const NodeId& id, Clock::time_point deadline) {
         subscription.attach(c, id, deadline);
         return true;
       });
}

Connection* Client::subscriptionConnection() const {
  if (!subscription_) return nullptr;
  const auto found = endpoints_.find(subscription_->url());
  if (found == endpoints_.end()) return nullptr;
  Connection* connection = found->second->connection.get();
  return connection && subscription_->runsOn(*connection) ? connection : nullptr;
}

void Client::unsubscribe() noexcept {
  if (!subscription_) return;
  subscription_->remove(subscriptionConnection(),
                        options_.clock.steadyNow() + options_.closeTimeout);
  subscription_.reset();
}

std::span<const SubscriptionEvent> Client::takeSubscriptionEvents() {
  if (!subscription_) return {};
  Subscription& subscription = *subscription_;
  subscription.beginStep();
  Endpoint& endpoint = endpointOf(subscription.url());
  // A connection lost while serving is rebuilt at once, in the same step.
  for (int step = 0; step < 2; ++step) {
    if (Connection* connection = subscriptionConnection()) {
      try {
        subscription.serve(*connection);
        break;
      } catch (const StackError& e) {
        if (endpoint.trace.on()) {
          endpoint.trace.note(
              "Abonnement",
              withStatus(std::string("Verbindung verloren: ") + e.what(), e.status()));
        }
        if (endpoint.state() == ConnectionState::SessionActive && !connectionLost(e.status())) {
          subscription.failed(
              e.status(), withStatus(std::string("Abonnement gestört: ") + e.what(), e.status()),
              options_.clock.steadyNow() + options_.holdOff);
          break;
        }
        endpoint.lostBecause = e.what();
        drop(endpoint);
      }
    }
    const Clock::time_point now = options_.clock.steadyNow();
    if (now < subscription.retryAt()) break;
    try {
      attachSubscription();
    } catch (const ClientError& e) {
      subscription.failed(e.status(), e.what(),
                          std::max(endpoint.holdOff.heldUntil(), now + options_.holdOff));
    }
    break;
  }
  return subscription.take();
}

int Client::subscriptionSocket() const {
  const Connection* connection = subscriptionConnection();
  return connection ? connection->socketHandle() : -1;
}

Clock::time_point Client::subscriptionDueAt() const {
  if (!subscription_) return Clock::time_point::max();
  const Connection* connection = subscriptionConnection();
  return subscription_->dueAt(connection != nullptr,
                              connection && connection->keepsAnswers(subscription_->inFlight()));
}

std::optional<SubscriptionGrant> Client::subscriptionGranted() const {
  return subscription_ ? subscription_->grant() : std::nullopt;
}

const SubscriptionCounts& Client::subscriptionTotals() const {
  static const SubscriptionCounts none;
  return subscription_ ? subscription_->counts() : none;
}

}  // namespace opcua::client

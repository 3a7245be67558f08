#include "opcua/client/connection.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "opcua/client/client_error.h"
#include "opcua/encoding/text_compare.h"
#include "opcua/pki/trust_check.h"
#include "opcua/services/attribute_service.h"
#include "opcua/transport/endpoint_url.h"

namespace opcua::client {
namespace {

// Numbers the connections of the process for the trace, so that the lines of two client
// objects' connections to one server stay apart.
std::uint32_t nextConnectionNumber() {
  static std::atomic<std::uint32_t> last{0};
  return ++last;
}

std::string failureText(const StackError& e) {
  return withStatus(std::string("fehlgeschlagen: ") + e.what(), e.status());
}

// Runs one opening step, tagging its failure with the step's name; the failure goes into the
// trace with the time the step took. A step may give what went right, as a function that words
// it for the trace and is called only when the trace is on.
template <class Step>
void runStep(const transport::Trace& trace, const char* name, Step step) {
  const transport::Clock::time_point started = trace.start();
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Step&>>) {
      step();
    } else {
      const auto describe = step();
      if (trace.on()) trace.step(name, describe(), started);
    }
  } catch (const OpenStepError&) {
    throw;
  } catch (const StackError& e) {
    if (trace.on()) trace.step(name, failureText(e), started);
    throw OpenStepError(name, e);
  }
}

// "0 http://opcfoundation.org/UA/, 1 urn:..., 2 Local Items"
std::string namespaceText(const std::vector<std::string>& uris) {
  std::string text;
  for (std::size_t i = 0; i < uris.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(i) + " " + uris[i];
  }
  return text.empty() ? "leer" : text;
}

// Whether url names the host and port the connection was made to.
bool sameHostAndPort(const std::string& url, const transport::EndpointUrl& address) {
  try {
    const transport::EndpointUrl named = transport::parseEndpointUrl(url);
    return equalsIgnoringCase(named.host, address.host) && named.port == address.port;
  } catch (const StackError&) {
    return false;
  }
}

}  // namespace

Connection::Connection(std::string endpointUrl, const ClientOptions& options,
                       pki::CertificateStore& store)
    : url_(std::move(endpointUrl)),
      options_(options),
      store_(store),
      tcp_(options.resolver, options.clock),
      channel_(tcp_, options.clock),
      session_(channel_) {
  tcp_.setTrace(transport::Trace(options.trace, nextConnectionNumber()));
  tcp_.setWarningSink([this](std::string text) { warn(std::move(text)); });
}

Connection::~Connection() = default;

void Connection::openChannel(const session::EndpointChoice* endpoint,
                             transport::Clock::time_point deadline) {
  channel::ChannelSecurity security;
  if (endpoint && endpoint->secured()) {
    const session::Login& login = session_.login();
    security.policy = endpoint->policy;
    security.mode = endpoint->mode();
    security.ownCertificate = login.ownCertificate;
    security.ownKey = login.ownKey;
    security.serverCertificate =
        crypto::Certificate::fromDer(*endpoint->endpoint.serverCertificate);
  }
  channel_.configure(std::move(security));
  transport::EndpointUrl address;
  runStep(trace(), "TCP connect", [&] { address = transport::parseEndpointUrl(url_); });
  runStep(trace(), "TCP connect", [&] { tcp_.connect(address, deadline); });
  reached_ = ConnectionState::TcpConnected;
  runStep(trace(), "HEL", [&] { tcp_.hello(url_, deadline); });
  reached_ = ConnectionState::HelloAcknowledged;
  runStep(trace(), "OpenSecureChannel", [&] { channel_.open(deadline); });
  reached_ = ConnectionState::ChannelOpen;
}

session::Login Connection::loginFor(std::shared_ptr<const session::EndpointChoice> endpoint) {
  const SecurityOptions& security = options_.security;
  session::Login login;
  login.applicationName = options_.applicationName;
  login.applicationUri = security.applicationUri;
  const bool byName = endpoint->token.tokenType == UserTokenType::UserName;
  if (byName) {
    login.userName = security.userName;
    login.password = security.password;
  }
  const PasswordSecurity password =
      byName && endpoint->tokenPolicy->id != crypto::SecurityPolicyId::None
          ? PasswordSecurity::Encrypted
          : PasswordSecurity::NotEncrypted;
  warnOfDeprecatedPolicies(*endpoint, password);
  // Our own certificate first: made at the first secured attempt, so that it is there for the
  // server's administrator to trust even while the server's certificate is not trusted yet.
  if (endpoint->secured()) addOwnCertificate(login);
  if (endpoint->secured() || password == PasswordSecurity::Encrypted) {
    checkServerCertificate(*endpoint);
  }
  login.endpoint = std::move(endpoint);
  return login;
}

void Connection::warnOfDeprecatedPolicies(const session::EndpointChoice& endpoint,
                                          PasswordSecurity password) {
  if (endpoint.secured() && endpoint.policy->deprecated) {
    warn("Kanal mit Sicherheitsrichtlinie " + crypto::policyLabel(*endpoint.policy));
  }
  if (password == PasswordSecurity::Encrypted && endpoint.tokenPolicy->deprecated &&
      endpoint.tokenPolicy != endpoint.policy) {
    warn("Passwort verschlüsselt mit " + crypto::policyLabel(*endpoint.tokenPolicy));
  }
}

void Connection::addOwnCertificate(session::Login& login) {
  runStep(trace(), "Zertifikatsprüfung", [&] {
    const SecurityOptions& security = options_.security;
    const auto* own = &store_.own(security.applicationUri, security.hostName);
    login.ownCertificate = own->certificate;
    login.ownKey = own->key;
    return [this, own] {
      return "eigenes Zertifikat " + pki::describe(own->certificate) + " aus " +
             store_.ownCertificateFile().string();
    };
  });
}

// The certificate secures the channel, or else the password alone.
void Connection::checkServerCertificate(const session::EndpointChoice& endpoint) {
  runStep(trace(), "Zertifikatsprüfung", [&] {
    auto chain = crypto::CertificateChain::fromDer(*endpoint.endpoint.serverCertificate);
    const crypto::SecurityPolicy* keyPolicy =
        endpoint.secured() ? endpoint.policy : endpoint.tokenPolicy;
    const std::vector<std::string> warnings =
        store_.checkServerCertificate(chain, endpoint.endpoint.server.applicationUri.value_or(""),
                                      transport::parseEndpointUrl(url_).host);
    pki::checkKeyLength(chain.leaf, *keyPolicy);
    for (const std::string& warning : warnings) warn(warning);
    return [server = std::move(chain.leaf), keyPolicy] {
      return "Serverzertifikat " + pki::describe(server) +
             ": vertraut, gültig, Anwendungs-URI passt, Schlüssellänge passt zu " +
             std::string(keyPolicy->name);
    };
  });
}

void Connection::createAndActivate(transport::Clock::time_point deadline) {
  try {
    runStep(trace(), "CreateSession", [&] { session_.create(url_, deadline); });
    reached_ = ConnectionState::SessionCreated;
    activate(deadline);
  } catch (const OpenStepError&) {
    // Never leave a session behind that nobody will activate, nor one whose server failed
    // its checks; over a broken channel it stays with this connection, and the next one
    // re-activates or closes it.
    if (hasChannel(state())) closeSessionQuietly(closingDeadline(deadline));
    throw;
  }
  endpointInUse_ = session_.login().endpoint->describe(options_.security.userName);
}

std::shared_ptr<const session::EndpointChoice> Connection::chooseEndpoint(
    transport::Clock::time_point deadline) {
  std::vector<EndpointDescription> offered;
  runStep(trace(), "GetEndpoints", [&] {
    offered = session_.endpoints(url_, deadline);
    return [&] { return session::offeredCountText(offered.size()); };
  });
  std::shared_ptr<const session::EndpointChoice> chosen;
  runStep(trace(), "GetEndpoints", [&] {
    const session::EndpointWish wish = endpointWish(options_.security);
    std::vector<std::string> verdicts;
    const auto traceVerdicts = [&] {
      for (const std::string& verdict : verdicts) trace().note("Endpunkt", verdict);
    };
    try {
      chosen = std::make_shared<const session::EndpointChoice>(
          session::chooseEndpoint(offered, wish, trace().on() ? &verdicts : nullptr));
    } catch (const StackError&) {
      traceVerdicts();
      throw;
    }
    traceVerdicts();
  });
  // The session is made over the configured host and port whatever the server names there, as
  // it always was; a server behind a gateway or NAT names an address we cannot reach.
  const std::string named = chosen->endpoint.endpointUrl.value_or("");
  if (!named.empty() && !sameHostAndPort(named, transport::parseEndpointUrl(url_))) {
    warn("Server nennt in GetEndpoints die Endpunkt-URL " + named + ", verbunden wird weiter mit " +
         url_);
  }
  return chosen;
}

void Connection::warn(std::string text) {
  trace().note("Warnung", text);
  warnings_.push_back(std::move(text));
}

void Connection::open(transport::Clock::time_point deadline,
                      const std::optional<session::SessionIdentity>& resume) {
  if (trace().on()) {
    trace().note("Verbindung", url_ + (resume ? ", Sitzung wird wieder aufgenommen" : ""));
  }
  if (resume) {
    // Held from the start, so that a failure before re-activation hands it on unchanged.
    session_.adopt(*resume);
    session_.setLogin(loginFor(resume->endpoint));
    openChannel(resume->endpoint.get(), deadline);
    try {
      activate(deadline);
      endpointInUse_ = resume->endpoint->describe(options_.security.userName);
      return;
    } catch (const OpenStepError&) {
      // A broken channel says nothing about the session: keep it for the next attempt.
      if (!hasChannel(state())) throw;
      // The server refused it: close it, should it still exist, and start a new one.
      closeSessionQuietly(closingDeadline(deadline));
    }
    // The channel may have gone down on that CloseSession (its answer lost or discarded): the
    // new session then goes over a new channel, not over the dead one.
    if (!hasChannel(state())) reopenChannel(resume->endpoint.get(), deadline);
    createAndActivate(deadline);
    return;
  }
  openChannel(nullptr, deadline);
  const std::shared_ptr<const session::EndpointChoice> chosen = chooseEndpoint(deadline);
  session_.setLogin(loginFor(chosen));
  if (chosen->secured()) {
    // The endpoints were asked for without security; the session goes over the chosen one.
    reopenChannel(chosen.get(), deadline);
  }
  createAndActivate(deadline);
}

void Connection::reopenChannel(const session::EndpointChoice* endpoint,
                               transport::Clock::time_point deadline) {
  channel_.close(deadline);
  tcp_.close();
  reached_ = ConnectionState::Closed;
  openChannel(endpoint, deadline);
}

void Connection::closeLeftSession(const session::SessionIdentity& identity,
                                  transport::Clock::time_point deadline) noexcept {
  try {
    session_.adopt(identity);
    session_.setLogin(loginFor(identity.endpoint));
    openChannel(identity.endpoint.get(), deadline);
  } catch (const std::exception&) {
    tcp_.close();
    reached_ = ConnectionState::Closed;
    return;  // the server cannot be reached; its session timeout will end the session
  }
  closeHere(deadline);
}

// An opening that spent its time on a failed step still has closeTimeout for the CloseSession.
transport::Clock::time_point Connection::closingDeadline(
    transport::Clock::time_point deadline) const {
  return std::max(deadline, options_.clock.steadyNow() + options_.closeTimeout);
}

void Connection::closeSessionQuietly(transport::Clock::time_point deadline) noexcept {
  try {
    session_.close(deadline);
  } catch (const std::exception&) {
    // Best effort: a session the server no longer knows needs no closing.
  }
}

void Connection::activate(transport::Clock::time_point deadline) {
  runStep(trace(), "ActivateSession", [&] { session_.activate(deadline); });
  reached_ = ConnectionState::SessionActive;
}

[[gnu::hot]] ConnectionState Connection::state() const {
  return reached_ != ConnectionState::Closed && !tcp_.isOpen() ? ConnectionState::Broken : reached_;
}

[[gnu::hot]] const NodeId& Connection::resolve(std::string_view text, const ExpandedNodeId& id,
                                               transport::Clock::time_point deadline) {
  if (const NodeId* found = resolved_.find(text)) return *found;
  if (id.serverIndex != 0) {
    throw StackError(status::BadNodeIdInvalid,
                     "Node-Id eines anderen Servers (svr=" + std::to_string(id.serverIndex) +
                         ") wird nicht unterstützt");
  }
  NodeId local = id.nodeId;
  if (!id.namespaceUri.empty()) {
    if (!namespaces_) {
      try {
        const transport::Clock::time_point started = trace().start();
        const std::vector<std::string> uris = services::readNamespaceArray(session_, deadline);
        namespaces_.emplace().assign(uris);
        if (trace().on()) trace().step("Namensraumtabelle", namespaceText(uris), started);
      } catch (const StackError& e) {
        namespaces_.reset();
        channel::throwAs(e, e.status(),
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
  return resolved_.keep(text, std::move(local));
}

[[gnu::hot]] DataValue Connection::read(const NodeId& id, transport::Clock::time_point deadline) {
  return values_.read(session_, id, deadline);
}

[[gnu::hot]] StatusCode Connection::write(const NodeId& id, const Variant& value,
                                          transport::Clock::time_point deadline) {
  return values_.write(session_, id, value, deadline);
}

void Connection::close(transport::Clock::time_point deadline) noexcept {
  const auto held = isConnected(state()) ? session_.identity() : std::nullopt;
  // A server that ended the connection meanwhile still holds the session: it is closed over a
  // channel of its own.
  if (!closeHere(deadline) && held) closeLeftSession(*held, deadline);
}

bool Connection::closeHere(transport::Clock::time_point deadline) noexcept {
  // A server that has closed its end is sent nothing more: the socket goes first.
  const bool reachable = isConnected(state()) && !tcp_.peerHasClosed();
  if (!reachable) tcp_.close();
  bool answered = false;
  if (reachable) {
    closeSessionQuietly(deadline);
    answered = tcp_.isOpen();  // the server answered CloseSession, whatever it said
  }
  // Sends CLO over a socket still open; over a closed one it only marks the channel closed, so
  // that it can be configured again.
  channel_.close(deadline);
  tcp_.close();
  reached_ = ConnectionState::Closed;
  return answered;
}

}  // namespace opcua::client

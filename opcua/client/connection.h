#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/channel/refused_answer.h"
#include "opcua/channel/secure_channel.h"
#include "opcua/client/client_options.h"
#include "opcua/client/connection_state.h"
#include "opcua/client/counter_value.h"
#include "opcua/client/text_cache.h"
#include "opcua/encoding/node_id.h"
#include "opcua/encoding/variant.h"
#include "opcua/pki/certificate_store.h"
#include "opcua/services/attribute_service.h"
#include "opcua/services/browse_service.h"
#include "opcua/session/endpoint_choice.h"
#include "opcua/session/namespace_table.h"
#include "opcua/session/session.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::client {

// A failure while opening a connection, naming the step that failed ("TCP connect", "HEL",
// "OpenSecureChannel", "GetEndpoints", "Zertifikatsprüfung", "CreateSession", "ActivateSession").
class OpenStepError : public StackError {
 public:
  OpenStepError(const char* step, const StackError& cause)
      : StackError(cause.status(), cause.what()),
        step_(step),
        fromServer_(transport::saidByServer(cause)),
        refusal_(channel::refusalOf(cause)) {}
  const char* step() const noexcept { return step_; }
  // The server sent ERR: its status is the server's word, not a fault seen here.
  bool fromServer() const noexcept { return fromServer_; }
  // Set when our own check discarded the server's answer in this step.
  std::optional<channel::RefusalKind> refusal() const noexcept { return refusal_; }

 private:
  const char* step_;
  bool fromServer_;
  std::optional<channel::RefusalKind> refusal_;
};

// What a server says of itself before any session.
struct Offer {
  std::vector<EndpointDescription> endpoints;
  std::vector<ApplicationDescription> servers;
};

// The endpoint the security options ask for, as the endpoint choice takes it.
inline session::EndpointWish endpointWish(const SecurityOptions& security) {
  return {security.mode, security.policy,
          security.userName.empty() ? session::LoginKind::Anonymous : session::LoginKind::UserName};
}

// One endpoint's TCP connection, secure channel and activated session, with the server's
// namespace table. Services throw StackError; open throws OpenStepError.
class Connection {
 public:
  // options and store outlive the connection.
  Connection(std::string endpointUrl, const ClientOptions& options, pki::CertificateStore& store);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Asks the server for its endpoints over a channel without security, chooses one by the
  // security options, and, for a secured one, checks the server certificate and opens a
  // channel with that security. resume: a session left by an earlier connection, re-activated
  // here on its endpoint when the server still has it; one it refuses is closed and a new one
  // created.
  void open(transport::Clock::time_point deadline,
            const std::optional<session::SessionIdentity>& resume = std::nullopt);
  // The session this connection holds on the server (created or adopted, not closed), so that
  // a later connection can take it over.
  std::optional<session::SessionIdentity> sessionIdentity() const { return session_.identity(); }
  // Where the connection stands; Broken once a failure left the stream unusable. Asks nothing
  // of the socket: a peer that has gone shows itself in the next send or receive, which fails
  // with BadConnectionClosed.
  ConnectionState state() const;
  // The endpoint this connection opened, as "mode, policy, login"; empty before open.
  const std::string& endpointInUse() const { return endpointInUse_; }
  // What this connection met that is no failure (an endpoint URL naming another host, say),
  // each also in the trace.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // The trace of this connection, numbered apart from every other connection of the process.
  const transport::Trace& trace() const { return tcp_.trace(); }

  // Local node id of an expanded one, kept per node-id text for this session's namespace
  // table; BadNodeIdUnknown for a namespace URI the server lacks. The namespace table is read
  // at the first id that names a namespace URI. The reference is valid until the next resolve.
  const NodeId& resolve(std::string_view text, const ExpandedNodeId& id,
                        transport::Clock::time_point deadline);
  DataValue read(const NodeId& id, transport::Clock::time_point deadline);
  StatusCode write(const NodeId& id, const Variant& value, transport::Clock::time_point deadline);
  // Writes the counter as a value of the node's data type (counter_value.h), which is read once
  // per node text on this connection (counter_write.cpp).
  CounterWrite writeCounter(std::string_view text, const NodeId& id, std::uint32_t counter,
                            transport::Clock::time_point deadline);

  // The hierarchy below id (browse.cpp), each request with the call timeout.
  services::BrowseTree browse(const NodeId& id, int depth, const services::BrowseLimits& limits);
  // GetEndpoints and FindServers over a channel without security, no session; the channel is
  // closed after (discovery.cpp). A server that refuses FindServers gives no servers.
  Offer offer(transport::Clock::time_point deadline);

  // The session, for the subscription's services (subscription.h).
  session::Session& session() { return session_; }
  // The socket's descriptor, to watch for readability; -1 while closed.
  int socketHandle() const { return tcp_.nativeHandle(); }
  // Whether the channel keeps an answer to one of requestIds, to be taken without reading.
  bool keepsAnswers(std::span<const std::uint32_t> requestIds) const {
    return channel_.keeps(requestIds);
  }

  // CloseSession and CloseSecureChannel, best effort by the deadline.
  void close(transport::Clock::time_point deadline) noexcept;
  // Opens a channel only to close a session a lost connection left, best effort.
  void closeLeftSession(const session::SessionIdentity& identity,
                        transport::Clock::time_point deadline) noexcept;

 private:
  // CloseSession and CloseSecureChannel over this connection, if it is still there; true
  // when the server answered the CloseSession.
  bool closeHere(transport::Clock::time_point deadline) noexcept;
  void closeSessionQuietly(transport::Clock::time_point deadline) noexcept;
  transport::Clock::time_point closingDeadline(transport::Clock::time_point deadline) const;
  // TCP connect, HEL and OpenSecureChannel with the security of endpoint (None when null).
  void openChannel(const session::EndpointChoice* endpoint, transport::Clock::time_point deadline);
  // Ends the channel in use, if any, and opens a new one with the security of endpoint.
  void reopenChannel(const session::EndpointChoice* endpoint,
                     transport::Clock::time_point deadline);
  enum class PasswordSecurity { NotEncrypted, Encrypted };
  // The login for endpoint: the server certificate checked against the trust list when the
  // channel or the password relies on it, and our own certificate for a secured channel.
  session::Login loginFor(std::shared_ptr<const session::EndpointChoice> endpoint);
  // A warning for each deprecated policy the endpoint's channel or password uses.
  void warnOfDeprecatedPolicies(const session::EndpointChoice& endpoint, PasswordSecurity password);
  // Our certificate and key, made at their first use.
  void addOwnCertificate(session::Login& login);
  // The server's certificate against the trust list, its application URI, host name and key
  // length; what it passes with a remark becomes a warning.
  void checkServerCertificate(const session::EndpointChoice& endpoint);
  void createAndActivate(transport::Clock::time_point deadline);
  // GetEndpoints and the choice, each endpoint offered and its verdict in the trace.
  std::shared_ptr<const session::EndpointChoice> chooseEndpoint(
      transport::Clock::time_point deadline);
  void warn(std::string text);
  void activate(transport::Clock::time_point deadline);

  std::string url_;
  const ClientOptions& options_;
  // The last step that succeeded; state() adds Broken.
  ConnectionState reached_ = ConnectionState::Closed;
  pki::CertificateStore& store_;
  transport::UaTcpConnection tcp_;
  channel::SecureChannel channel_;
  session::Session session_;
  std::optional<session::NamespaceTable> namespaces_;
  TextCache<NodeId> resolved_;
  TextCache<std::optional<NodeId>> dataTypes_;
  std::string endpointInUse_;
  std::vector<std::string> warnings_;
  // The read and write requests and responses, kept so that a call allocates nothing.
  services::ValueCalls values_;
};

}  // namespace opcua::client

#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "opcua/channel/secure_channel.h"
#include "opcua/encoding/node_id.h"
#include "opcua/encoding/variant.h"
#include "opcua/session/namespace_table.h"
#include "opcua/session/session.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::client {

// A failure while opening a connection, naming the step that failed ("TCP connect", "HEL",
// "OpenSecureChannel", "GetEndpoints", "CreateSession", "ActivateSession", ...).
class OpenStepError : public StackError {
 public:
  OpenStepError(const char* step, const StackError& cause)
      : StackError(cause.status(), cause.what()), step_(step) {}
  const char* step() const noexcept { return step_; }

 private:
  const char* step_;
};

// One endpoint's TCP connection, secure channel and activated session, with the server's
// namespace table. Services throw StackError; open throws OpenStepError.
class Connection {
 public:
  explicit Connection(std::string endpointUrl);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void open(transport::Clock::time_point deadline);
  // False once a failure left the stream unusable. Asks nothing of the socket: a peer that
  // has gone shows itself in the next send or receive, which fails with BadConnectionClosed.
  bool usable() const;

  // Local node id of an expanded one, kept per node-id text for this session's namespace
  // table; BadNodeIdUnknown for a namespace URI the server lacks. The reference is valid
  // until the next resolve.
  const NodeId& resolve(std::string_view text, const ExpandedNodeId& id);
  DataValue read(const NodeId& id, transport::Clock::time_point deadline);
  StatusCode write(const NodeId& id, const Variant& value, transport::Clock::time_point deadline);

  // CloseSession and CloseSecureChannel, best effort by the deadline.
  void close(transport::Clock::time_point deadline) noexcept;

 private:
  std::string url_;
  transport::UaTcpConnection tcp_;
  channel::SecureChannel channel_;
  session::Session session_;
  session::NamespaceTable namespaces_;
  std::map<std::string, NodeId, std::less<>> resolved_;
};

}  // namespace opcua::client

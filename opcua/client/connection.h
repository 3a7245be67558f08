#pragma once

#include <memory>
#include <string>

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
  // False once the peer closed the socket or a failure left the stream unusable.
  bool usable() const;

  // Local node id of an expanded one; BadNodeIdUnknown for a namespace URI the server lacks.
  NodeId resolve(const ExpandedNodeId& id) const;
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
};

}  // namespace opcua::client

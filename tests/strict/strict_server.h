#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcua/crypto/security_policy.h"
#include "opcua/messages/endpoint_messages.h"
#include "opcua/messages/enums.h"
#include "opcua/messages/view_messages.h"
#include "secured_peer.h"
#include "strict_rules.h"
#include "strict_subscriptions.h"
#include "test_credentials.h"

namespace testsupport {

struct StrictServerOptions {
  // The one endpoint offered: SecurityPolicy None or a secured policy with Sign or
  // SignAndEncrypt.
  const opcua::crypto::SecurityPolicy* policy = &opcua::crypto::noSecurity();
  opcua::MessageSecurityMode mode = opcua::MessageSecurityMode::None;
  // The endpoint takes a user name and this password (encrypted under Basic256Sha256 on a
  // channel without security) instead of anonymous logins.
  std::string userName;
  std::string password;
  // The policy the user name token names instead (Basic256, say, on a None channel).
  const opcua::crypto::SecurityPolicy* userTokenPolicy = nullptr;
  // Publish requests a session may have held at once; the oldest of one more is answered
  // BadTooManyPublishRequests (0: no limit).
  std::size_t publishLimit = 0;
  // Ends the connection after every n-th answer to a Read (0: never).
  int closeEveryReads = 0;
  // At this Read (counted from 1) the server "restarts": it forgets every session and ends
  // the connection unanswered (0: never).
  int restartAtRead = 0;
  // At this Write (counted from 1) the server applies it, then ends the connection with the
  // answer unsent (0: never).
  int dropAnswerAtWrite = 0;
  std::uint32_t tokenLifetimeMs = 600000;
  // The ACK's figures.
  std::uint32_t receiveBufferSize = 65535;
  std::uint32_t sendBufferSize = 65535;
  std::uint32_t maxMessageSize = 0;
  std::uint32_t maxChunkCount = 0;
};

// A correct server for the engine's flows that holds the client to the rules of StrictRules:
// the secured peer with sessions on top (GetEndpoints, CreateSession signed under the
// policy, ActivateSession with anonymous or user name logins, CloseSession, Read and Write of
// an Int32, and subscriptions of StrictSubscriptions). Serves up to 64 connections, one after
// another, on 127.0.0.1.
class StrictServer {
 public:
  // client: the certificate the client will present; server2048() is the server.
  StrictServer(StrictServerOptions options, const opcua::crypto::Certificate& client);
  ~StrictServer();
  StrictServer(const StrictServer&) = delete;
  StrictServer& operator=(const StrictServer&) = delete;

  std::string url() const { return peer_->url(); }
  // Ends it; call before reading what it found.
  void stop() { peer_->stop(); }
  // Every rule the client broke and every check of the peer's own that failed.
  std::vector<std::string> findings() const;
  const SecuredPeer& peer() const { return *peer_; }

  int reads() const { return reads_; }
  // The writes the server applied, answered or not.
  int writes() const { return writes_; }
  int sessionsCreated() const { return sessionsCreated_; }
  int activations() const { return activations_; }
  std::size_t openSessions() const;
  int renewals() const { return renewals_; }
  // Continuation points handed out by Browse and BrowseNext.
  int continuationPoints() const { return continuationPoints_; }
  const StrictSubscriptions& subscriptions() const { return subscriptions_; }
  // After stop(): every nonce either side sent, the channels' and the sessions'.
  std::vector<std::vector<std::uint8_t>> nonces() const;

 private:
  PeerReply answer(const SeenRequest& request);
  PeerReply createSession(const SeenRequest& request);
  PeerReply activateSession(const SeenRequest& request);
  // Objects (i=85) holds kBrowseChildren objects, two references per result: a client must
  // follow or release every continuation point before it closes the session (OPC 10000-4,
  // 5.8.3.1), and may use none twice.
  PeerReply browse(const SeenRequest& request);
  PeerReply browseNext(const SeenRequest& request);
  opcua::BrowseResult browsePage(const opcua::NodeId& node, std::size_t offset);
  opcua::EndpointDescription endpoint() const;
  bool known(const SeenRequest& request) const;

  StrictServerOptions options_;
  StrictRules rules_;
  StrictSubscriptions subscriptions_;
  std::unique_ptr<SecuredPeer> peer_;
  std::atomic<int> reads_ = 0;
  std::atomic<int> writes_ = 0;
  std::atomic<int> sessionsCreated_ = 0;
  std::atomic<int> activations_ = 0;
  std::atomic<int> renewals_ = 0;
  std::atomic<int> issues_ = 0;
  mutable std::mutex mutex_;
  // The sessions by authentication token, each with the server nonce it last got.
  std::map<std::uint32_t, std::vector<std::uint8_t>> sessions_;
  // Every server nonce of CreateSession and ActivateSession.
  std::vector<std::vector<std::uint8_t>> sessionNonces_;
  std::vector<std::string> problems_;
  // The continuation points not yet used up or released, with the offset they continue at.
  std::map<std::string, std::size_t> points_;
  std::atomic<int> continuationPoints_ = 0;
};

}  // namespace testsupport

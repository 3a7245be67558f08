#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "opcua/crypto/certificate.h"
#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/messages/enums.h"
#include "opcua/transport/message_header.h"
#include "secured_framing.h"
#include "socket_reader.h"

namespace testsupport {

// The server's key and certificate, and the client certificate it expects.
struct PeerCredentials {
  opcua::crypto::PrivateKey serverKey;
  opcua::crypto::Certificate serverCertificate;
  opcua::crypto::Certificate clientCertificate;
};

// One request as the peer took it apart, its security checked.
struct SeenRequest {
  int connection = 0;    // counted from 1
  bool secured = false;  // its channel is secured; false for SecurityPolicy None
  opcua::transport::MessageType type{};
  std::uint32_t channelId = 0;  // the SecureChannelId of its message header
  std::uint32_t tokenId = 0;    // the token it came under; 0 for OPN
  std::uint32_t requestId = 0;
  std::uint32_t typeId = 0;           // binary encoding id of the request
  std::vector<std::uint8_t> message;  // type id and body
  std::vector<std::size_t> chunkSizes;
  std::vector<std::uint8_t> senderCertificate;  // OPN: the client's certificate, if any
};

// The fields of a client's HEL (OPC 10000-6, 7.1.2.3).
struct SeenHello {
  int connection = 0;
  std::uint32_t receiveBufferSize = 0;
  std::uint32_t sendBufferSize = 0;
  std::uint32_t maxMessageSize = 0;
  std::uint32_t maxChunkCount = 0;
  std::string endpointUrl;
};

// One chunk of a client message; the sequence header is known once its security is checked.
struct SeenChunk {
  int connection = 0;
  opcua::transport::MessageType type{};
  opcua::transport::ChunkType chunkType{};
  std::size_t size = 0;  // the whole chunk
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;  // MSG and CLO
  std::uint32_t sequenceNumber = 0;
  std::uint32_t requestId = 0;
  std::size_t bodySize = 0;  // the plain body after the sequence header
};

// Sees what the peer takes in and hands out, on the peer's thread, so that a test can hold
// the client to rules the peer itself does not enforce.
class PeerWatcher {
 public:
  virtual ~PeerWatcher() = default;
  virtual void hello(const SeenHello& hello) = 0;
  // A chunk as it arrives, before its security is checked: no sequence header yet.
  virtual void chunkArrived(const SeenChunk& chunk) = 0;
  virtual void chunkOpened(const SeenChunk& chunk) = 0;
  virtual void request(const SeenRequest& request) = 0;
  // The peer issued a token on the connection's channel.
  virtual void issued(int connection, std::uint32_t channelId, std::uint32_t tokenId,
                      std::uint32_t lifetimeMs) = 0;
  // The peer sent the answer message (type id and body) to request requestId, just after.
  virtual void answered(int /*connection*/, std::uint32_t /*requestId*/,
                        std::span<const std::uint8_t> /*message*/) {}
};

struct PeerReply {
  // The encoded response (type id and body); empty for an OPN: the peer answers it itself
  // with a new token.
  std::vector<std::uint8_t> message;
  std::uint32_t tokenId = 0;  // the token to answer under; 0: the request's
  std::size_t chunkBodySize = 8000;
  Spoil spoil = Spoil::None;
  // The peer ends the connection once the reply is out; with no message, a MSG is left
  // unanswered.
  bool closeAfter = false;
  // A MSG left unanswered for now: the script answers it later through PeerOptions::late.
  bool hold = false;
};

// The answer to a MSG the script held, sent under the token the client used last.
struct LateReply {
  std::uint32_t requestId = 0;
  PeerReply reply;
};

struct PeerOptions {
  std::uint32_t receiveBufferSize = 65535;  // ours: the client's send chunk size
  std::uint32_t sendBufferSize = 65535;
  std::uint32_t maxMessageSize = 0;  // in the ACK; 0: no limit
  std::uint32_t maxChunkCount = 0;
  std::uint32_t tokenLifetimeMs = 600000;
  int connections = 1;  // served one after another; then it stops
  PeerWatcher* watcher = nullptr;
  // The SenderCertificate of its OPN answers instead of the server's certificate alone: the
  // certificate and its CAs, as a server with a CA-issued certificate sends them.
  std::vector<std::uint8_t> senderCertificate;
  // The answers to held requests that are due on the connection: asked after every answer and
  // every 10 ms while the connection is quiet, until nullopt.
  std::function<std::optional<LateReply>(int connection)> late = nullptr;
};

// A UA TCP server side on 127.0.0.1 that speaks the secured channel (OPC 10000-6, 6.7) with
// framing of its own on top of the crypto primitives, so that it checks the channel rather
// than agreeing with it. Each connection gets a channel id of its own, and token ids go on
// counting from one connection to the next, so that a client that carries an old channel's
// id or token into a new one is refused. On each connection: HEL, then each OPN it answers
// with a new token and keys from both nonces (or without security, when the OPN comes under
// SecurityPolicy None), and each MSG with what the script says, on the peer's thread. A
// request whose security does not hold is noted in problems() and ends the connection. Every
// wait is bounded (5 s); stop() ends it sooner.
class SecuredPeer {
 public:
  using Script = std::function<PeerReply(const SeenRequest&)>;

  SecuredPeer(const opcua::crypto::SecurityPolicy& policy, opcua::MessageSecurityMode mode,
              PeerCredentials credentials, Script script, PeerOptions options = {});
  ~SecuredPeer();
  SecuredPeer(const SecuredPeer&) = delete;
  SecuredPeer& operator=(const SecuredPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;
  // Waits until it has served its connections.
  void join();
  // Ends it now, whatever it is waiting for.
  void stop();
  // After join(): what it received, the sizes of the chunks it sent, what it found wrong.
  const std::vector<SeenRequest>& requests() const { return requests_; }
  const std::vector<std::size_t>& sentChunkSizes() const { return sent_; }
  const std::vector<std::string>& problems() const { return problems_; }
  // The SecureChannelId issued on each connection, the first connection's first.
  const std::vector<std::uint32_t>& channelIds() const { return channelIds_; }
  // The server nonce of each secured OPN answer.
  const std::vector<std::vector<std::uint8_t>>& serverNonces() const { return serverNonces_; }

 private:
  class Conversation;
  void run();

  const opcua::crypto::SecurityPolicy& policy_;
  opcua::MessageSecurityMode mode_;
  PeerCredentials credentials_;
  Script script_;
  PeerOptions options_;
  UniqueFd listener_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  SocketReader reader_{std::chrono::seconds(5), &stopping_};
  std::vector<SeenRequest> requests_;
  std::vector<std::size_t> sent_;
  std::vector<std::string> problems_;
  std::vector<std::uint32_t> channelIds_;
  std::vector<std::vector<std::uint8_t>> serverNonces_;
  // Counted across connections, as a server numbers its tokens.
  std::uint32_t nextToken_ = 1;
  std::thread thread_;
};

}  // namespace testsupport

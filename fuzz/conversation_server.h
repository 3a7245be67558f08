#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "choices.h"
#include "loopback_socket.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/crypto/certificate.h"
#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/encoding/node_id.h"

namespace fuzz {

// What the server's books say about sessions: a session counts as created once its
// CreateSession answer went out whole with a good result (only then can the client know its
// token), and as closed once a CloseSession for it arrives, whatever becomes of the answer.
// A session the client did not use for its revised timeout has expired on the server.
struct Books {
  struct Session {
    opcua::NodeId token;
    double timeoutMs = 0;
    std::chrono::steady_clock::time_point lastUsed;
  };
  // A subscription counts as created as a session does, as deleted once DeleteSubscriptions
  // names it or its session is closed with its subscriptions; one the client sent no Publish
  // for during its lifetime, or whose session expired, has ended on the server.
  struct Subscription {
    std::uint32_t id = 0;
    opcua::NodeId session;
    double lifetimeMs = 0;
    std::chrono::steady_clock::time_point lastPublish;
  };
  int created = 0;
  int closed = 0;
  std::vector<Session> open;
  int subscriptionsCreated = 0;
  int subscriptionsDeleted = 0;
  std::vector<Subscription> subscriptions;
  // The sessions still open at now.
  std::vector<opcua::NodeId> openAt(std::chrono::steady_clock::time_point now) const;
  // The subscriptions still alive at now.
  std::vector<std::uint32_t> subscriptionsAt(std::chrono::steady_clock::time_point now) const;
};

// The parties of a secured run (one policy, SignAndEncrypt), made once per process: the
// server's key and certificate, and the client's certificate.
struct SecuredParties {
  const opcua::crypto::SecurityPolicy& policy;
  const opcua::crypto::PrivateKey& serverKey;
  const opcua::crypto::Certificate& serverCertificate;
  opcua::crypto::Certificate clientCertificate;
};

// The first decision byte of an answer made of input bytes: then their count as a big-endian
// UInt16, and the bytes (type id and response); a request handle in them is made the request's.
inline constexpr std::uint8_t kRawAnswer = 0x8b;

// A UA TCP server on 127.0.0.1 that plays a correct server for a whole conversation over
// SecurityPolicy None or, given parties, over their secured channel as well (HEL/ACK, OPN and its
// renewals, GetEndpoints, CreateSession, ActivateSession, Read, Write, Browse, BrowseNext, a
// subscription with its Publish requests held and answered later, Republish, CloseSession) and lets
// the choices spoil each answer: a field changed, the answer dropped, repeated, held back and sent
// after the next, split into chunks or TCP segments, framed with a wrong header field, aborted,
// replaced by a ServiceFault, an ERR, the answer to an earlier step or bytes of the input, or the
// connection closed or reset; on a secured channel the fields are changed before the chunk
// is signed and encrypted, and a signature, padding or cipher text spoilt after. A dropped answer
// moves the engine clock past every deadline instead of waiting. A new connection replaces the one
// before.
class ConversationServer {
 public:
  // The engine clock: now reads it, skip moves it on; deadlines is the longest wait of a
  // call of the engine. Without parties only SecurityPolicy None is offered.
  ConversationServer(Choices& choices, std::function<std::chrono::steady_clock::time_point()> now,
                     std::function<void(std::chrono::milliseconds)> skip,
                     std::chrono::milliseconds deadlines, const SecuredParties* parties = nullptr);
  ~ConversationServer();
  ConversationServer(const ConversationServer&) = delete;
  ConversationServer& operator=(const ConversationServer&) = delete;

  std::string url() const;
  // Ends the connection open now and from then on answers every request correctly.
  void playClean();
  Books books() const;
  // The requests answered so far, in order, by type id; 0 for a HEL.
  std::vector<std::uint32_t> answered() const;
  // Requests it could not take apart: a client fault, as the engine only sends what it builds.
  std::vector<std::string> problems() const;

 private:
  struct Connection;
  struct Answer;

  void serve();
  void handle(Connection& connection, std::span<const std::uint8_t> message);
  // The answer to the oldest Publish the connection holds: a data change, a keep-alive, or a
  // data change after a message it keeps back for Republish, as the choices say.
  void answerPublish(Connection& connection);
  // A ServiceFault or input bytes instead of the answer where its action says so, then sent.
  void finish(Connection& connection, Answer answer);
  void send(Connection& connection, Answer answer);
  // Opens a request chunk on the connection's channel: its security checked where it is
  // secured, then its sequence header. False when the connection is to end.
  bool open(Connection& connection, std::span<const std::uint8_t> message,
            opcua::channel::ReceivedChunk& received, std::vector<std::uint8_t>& opened);
  void problem(std::string text);

  Choices& choices_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::function<void(std::chrono::milliseconds)> skip_;
  std::chrono::milliseconds deadlines_;
  const SecuredParties* parties_;
  testsupport::UniqueFd listener_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cleanAsked_{false};
  std::atomic<bool> clean_{false};
  mutable std::mutex mutex_;
  Books books_;
  std::vector<std::string> problems_;
  std::vector<std::uint32_t> answered_;
  std::uint32_t nextToken_ = 1;
  std::uint32_t nextChannel_ = 1;
  std::uint32_t nextSession_ = 1;
  // The server's side of each subscription: the next sequence number and the messages kept
  // for Republish until acknowledged, by sequence number with their value.
  struct Queue {
    opcua::NodeId session;
    std::uint32_t nextSequence = 1;
    std::map<std::uint32_t, std::int32_t> kept;
  };
  std::map<std::uint32_t, Queue> queues_;
  std::uint32_t nextSubscription_ = 1;
  std::size_t publishTurn_ = 0;
  std::thread thread_;
};

}  // namespace fuzz

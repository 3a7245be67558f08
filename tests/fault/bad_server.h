#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "opcua/encoding/node_id.h"
#include "opcua/messages/structure.h"
#include "opcua/transport/message_header.h"
#include "service_message.h"
#include "socket_reader.h"

namespace testsupport {

// What a reply to one request has to match: the frame fields of the request it answers.
struct RequestFrame {
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;
  std::uint32_t requestId = 0;
  std::uint32_t requestHandle = 0;
  std::uint32_t nextSequenceNumber = 0;  // the server's next outgoing sequence number
  int connection = 0;                    // the server's connections, counted from 1
};

// How the server ends its answer.
enum class AfterReply { KeepServing, Close, Reset };

struct BadReply {
  std::vector<std::vector<std::uint8_t>> parts;  // sent as they are, one write each
  AfterReply after = AfterReply::KeepServing;
  std::chrono::milliseconds gap{0};  // the pause before each part after the first
};

// One request as the server saw it, for scripts that answer more than Reads.
struct Request {
  std::uint32_t typeId = 0;     // the request's binary encoding id
  bool renewal = false;         // an OpenSecureChannel that renews the token
  bool namespaceArray = false;  // a Read of the server's NamespaceArray
  opcua::NodeId node;           // the first node a Read or Write names
  // The number of the authentication token it names (0: none), and whether that session is
  // open on the server.
  std::uint32_t session = 0;
  bool sessionOpen = false;
  RequestFrame frame;
  // The message body, type id first; valid while the request is answered.
  std::span<const std::uint8_t> body;
};

struct Behaviour {
  std::uint32_t tokenLifetimeMs = 600000;
  // The ACK's figures (OPC 10000-6, 7.1.2.4); 0: no limit.
  std::uint32_t ackReceiveBufferSize = 65535;
  std::uint32_t ackSendBufferSize = 65535;
  std::uint32_t ackMaxMessageSize = 0;
  std::uint32_t ackMaxChunkCount = 0;
  // The answers nobody asks for at the time: those to requests the script held. Asked after
  // every answer and every 10 ms while the connection is quiet, and again after each reply it
  // gives, until nullopt. The frame holds the connection's channel, token and next sequence
  // number; the reply names the request id and handle of the request it answers.
  std::function<std::optional<BadReply>(const RequestFrame& connection)> unasked = nullptr;
  // Sees every request first; nullopt leaves it to the regular answer. A reply without parts
  // that keeps serving answers nothing for now: a request the script holds (a Publish).
  std::function<std::optional<BadReply>(const Request&)> intercept;
};

// The namespace array the server answers with unless a script answers itself: the standard
// namespace, then this server's.
inline constexpr const char* kBadServerNamespace = "urn:tervalo:bad-server";
// A good answer to a Read of the NamespaceArray with these URIs.
BadReply namespaceArrayRead(const RequestFrame& frame, const std::vector<std::string>& uris);

// What the server has seen, as a real server would count it: sessions live on the server until
// they are closed, whatever happens to the connection they were made on.
struct Counts {
  int connections = 0;
  // Sessions created; ActivateSession and CloseSession requests received.
  int createSession = 0;
  int activateSession = 0;
  int closeSession = 0;
  int openSessions = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};
std::ostream& operator<<(std::ostream& out, const Counts& counts);

// A UA TCP server on 127.0.0.1 that plays a correct session opening (ACK, OpenSecureChannel,
// GetEndpoints, CreateSession, ActivateSession and the namespace array) and answers every
// other Read with the bytes the test scripts. Connections are served one after another on a
// thread of its own; every wait is bounded, and the destructor stops it.
class BadServer {
 public:
  using Script = std::function<BadReply(const RequestFrame&)>;

  explicit BadServer(Script script, Behaviour behaviour = {});
  ~BadServer();
  BadServer(const BadServer&) = delete;
  BadServer& operator=(const BadServer&) = delete;

  std::string url() const;
  Counts counts() const;
  // The largest chunk a client sent, HEL included.
  std::size_t largestChunk() const;
  // The server restarts: it forgets every session, as a process that starts anew knows none.
  // A connection still open goes on until it ends.
  void forgetSessions();

 private:
  void serve();
  void serveConnection(int fd, int number);
  // Every ActivateSession and CloseSession the server sees, answered by a script or not.
  void count(std::uint32_t typeId);
  // The regular answer to a session service; nullopt for a request it does not know.
  std::optional<BadReply> sessionService(const Request& request, std::uint32_t token);
  // Sends reply; false once the connection is to end.
  bool send(int fd, const BadReply& reply, std::uint32_t& sequence);
  // Sends what behaviour_.unasked has for now; false once the connection is to end.
  bool sendUnasked(int fd, int number, std::uint32_t tokenId, std::uint32_t& sequence);

  Script script_;
  Behaviour behaviour_;
  UniqueFd listener_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  // A connection, or the next one, that stays silent this long ends.
  SocketReader reader_{std::chrono::seconds(20), &stopping_};
  mutable std::mutex mutex_;
  Counts counts_;
  std::size_t largestChunk_ = 0;
  std::set<std::uint32_t> openSessions_;  // by authentication token
  std::thread thread_;
};

// The body of response as the answer to frame: its request handle, a timestamp, the type id.
template <opcua::Structure Response>
std::vector<std::uint8_t> responseBody(Response response, const RequestFrame& frame) {
  return answerMessage(std::move(response), frame.requestHandle);
}

// The request's message decoded as T.
template <opcua::Structure T>
T decodedRequest(const Request& request) {
  return decodedMessage<T>(request.body);
}

// The body of a good ReadResponse to frame with one Int32 value.
std::vector<std::uint8_t> readResponse(const RequestFrame& frame, std::int32_t value);
// A good answer to a Read, with one Int32 value.
BadReply goodRead(const RequestFrame& frame, std::int32_t value = 42);
// A good answer to a Write of one value.
BadReply goodWrite(const RequestFrame& frame);

// Frames a service body as a MSG chunk answering frame.
std::vector<std::uint8_t> msgChunk(
    const RequestFrame& frame, std::span<const std::uint8_t> body,
    opcua::transport::ChunkType chunkType = opcua::transport::ChunkType::Final);
// A ServiceFault with the given status, framed as MSG, or as OPN for an OpenSecureChannel.
std::vector<std::uint8_t> serviceFault(const RequestFrame& frame, std::uint32_t status,
                                       bool opn = false);
// An ERR message with a status and a reason.
std::vector<std::uint8_t> errorMessage(std::uint32_t status, const std::string& reason);

}  // namespace testsupport

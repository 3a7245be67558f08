#include "responder.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"

namespace bench::floor {
namespace {

using opcua::Writer;

constexpr std::uint32_t kChannelId = 1;
constexpr std::uint32_t kTokenId = 1;
constexpr std::uint32_t kNamespaceArrayId = 2255;
constexpr std::size_t kHeaderSize = 8;
// Twice the largest chunk a client may send after our ACK.
constexpr std::size_t kBufferSize = 2 * 65536;

// One reply, encoded once; the three fields that depend on the request are patched in place.
struct Reply {
  std::vector<std::uint8_t> bytes;
  std::size_t sequenceAt = 0;
  std::size_t requestIdAt = 0;
  std::size_t handleAt = 0;
};

struct Replies {
  std::vector<std::uint8_t> ack;
  Reply open;
  Reply endpoints;
  Reply createSession;
  Reply activateSession;
  Reply closeSession;
  Reply namespaceArray;
  Reply value;
  Reply write;
};

void putUInt32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getUInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

void writeType(Writer& w, const char (&letters)[5]) {
  for (int i = 0; i < 4; ++i) w.writeByte(static_cast<std::uint8_t>(letters[i]));
  w.writeUInt32(0);  // size, patched when the message is complete
}

// Ends a chunk whose headers up to the sequence header are written: sequence number and
// request id, then the response, whose request handle follows the eight-byte timestamp at the
// start of its header (OPC 10000-4, 7.34).
template <class Response>
Reply finish(Writer w, Response response) {
  response.responseHeader.timestamp = opcua::dateTimeNow();
  Reply reply;
  reply.sequenceAt = w.size();
  w.writeUInt32(0);
  reply.requestIdAt = w.size();
  w.writeUInt32(0);
  opcua::encode(w, opcua::encodingIdOf<Response>());
  reply.handleAt = w.size() + 8;
  opcua::encode(w, response);
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  reply.bytes = std::move(w).take();
  return reply;
}

template <class Response>
Reply messageReply(Response response) {
  Writer w;
  writeType(w, "MSGF");
  w.writeUInt32(kChannelId);
  w.writeUInt32(kTokenId);
  return finish(std::move(w), std::move(response));
}

Reply openReply() {
  opcua::OpenSecureChannelResponse response;
  response.securityToken = {kChannelId, kTokenId, opcua::dateTimeNow(), 3'600'000};
  response.serverNonce = std::vector<std::uint8_t>{};
  Writer w;
  writeType(w, "OPNF");
  w.writeUInt32(kChannelId);
  opcua::encode(w, opcua::UaString(std::string(opcua::crypto::noSecurity().uri)));
  w.writeInt32(-1);  // no sender certificate
  w.writeInt32(-1);  // no receiver certificate thumbprint
  return finish(std::move(w), std::move(response));
}

std::vector<std::uint8_t> ackMessage() {
  Writer w;
  writeType(w, "ACKF");
  w.writeUInt32(0);  // protocol version
  for (std::uint32_t limit : {65535u, 65535u, 0u, 0u}) w.writeUInt32(limit);
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  return std::move(w).take();
}

opcua::ReadResponse readResponse(opcua::Variant value, bool withTimestamps) {
  opcua::DataValue result;
  result.value = std::move(value);
  result.status = opcua::StatusCode{};
  if (withTimestamps) {
    result.sourceTimestamp = opcua::dateTimeNow();
    result.serverTimestamp = result.sourceTimestamp;
  }
  opcua::ReadResponse response;
  response.results.push_back(std::move(result));
  return response;
}

Replies prepare() {
  Replies replies;
  replies.ack = ackMessage();
  replies.open = openReply();

  opcua::GetEndpointsResponse endpoints;
  endpoints.endpoints.push_back({
      .endpointUrl = "opc.tcp://127.0.0.1/floor",
      .server = {},
      .serverCertificate = {},
      .securityMode = opcua::MessageSecurityMode::None,
      .securityPolicyUri = std::string(opcua::crypto::noSecurity().uri),
      .userIdentityTokens = {{"anonymous", opcua::UserTokenType::Anonymous, {}, {}, {}}},
      .transportProfileUri = {},
  });
  replies.endpoints = messageReply(std::move(endpoints));

  // An opaque 32-byte token, as many servers hand out.
  opcua::CreateSessionResponse session;
  session.sessionId = opcua::NodeId(1, std::uint32_t{1});
  session.authenticationToken = opcua::NodeId(1, std::vector<std::uint8_t>(32, 0xA5));
  session.revisedSessionTimeout = 120'000;
  replies.createSession = messageReply(std::move(session));
  replies.activateSession = messageReply(opcua::ActivateSessionResponse{});
  replies.closeSession = messageReply(opcua::CloseSessionResponse{});

  replies.namespaceArray = messageReply(
      readResponse(opcua::Variant::array(std::vector<opcua::UaString>{
                       std::string("http://opcfoundation.org/UA/"), std::string(kNamespaceUri)}),
                   false));
  replies.value = messageReply(readResponse(opcua::Variant::scalar(std::int32_t{42}), true));
  opcua::WriteResponse written;
  written.results.push_back(opcua::StatusCode{});
  replies.write = messageReply(std::move(written));
  return replies;
}

bool sendAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

// The first value Read a client sent, kept for the ping-pong.
class FirstRead {
 public:
  void offer(std::span<const std::uint8_t> message) {
    if (taken_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (bytes_.empty()) bytes_.assign(message.begin(), message.end());
    taken_.store(true, std::memory_order_release);
  }
  std::vector<std::uint8_t> bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::atomic<bool> taken_{false};
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

template <class T>
T decoded(opcua::Cursor& c) {
  T value;
  opcua::decode(c, value);
  return value;
}

// After the request header of a ReadRequest: whether its first node is the namespace array.
bool readsNamespaceArray(opcua::Cursor& c) {
  c.readDouble();  // maxAge
  c.readInt32();   // timestampsToReturn
  if (c.readArrayLength("nodesToRead") < 1) return false;
  return decoded<opcua::NodeId>(c) == opcua::NodeId(0, kNamespaceArrayId);
}

class Connection {
 public:
  Connection(Replies replies, FirstRead& firstRead)
      : replies_(std::move(replies)), firstRead_(firstRead) {}

  // False when the connection is to end.
  bool answer(int fd, std::span<const std::uint8_t> message) {
    using opcua::transport::MessageType;
    if (std::equal(message.begin(), message.begin() + 3, kPingPongType)) {
      return sendPingPongRequest(fd);
    }
    opcua::Cursor headerCursor(message);
    const auto frame = opcua::transport::readMessageHeader(headerCursor);
    if (frame.messageType == MessageType::Hello) return sendAll(fd, replies_.ack);
    if (frame.messageType == MessageType::CloseSecureChannel) return false;
    const opcua::channel::ReceivedChunk request = opcua::channel::parseChunk(
        {frame.messageType, frame.chunkType, message.subspan(kHeaderSize)});
    opcua::Cursor c(request.body);
    const auto typeId = decoded<opcua::NodeId>(c);
    const auto header = decoded<opcua::RequestHeader>(c);
    Reply* reply = replyTo(typeId.numeric());
    if (typeId.numeric() == opcua::ReadRequest::kEncodingId) {
      if (readsNamespaceArray(c)) {
        reply = &replies_.namespaceArray;
      } else {
        firstRead_.offer(message);
      }
    }
    if (!reply) return false;
    putUInt32(reply->bytes, reply->sequenceAt, sequence_++);
    putUInt32(reply->bytes, reply->requestIdAt, request.requestId);
    putUInt32(reply->bytes, reply->handleAt, header.requestHandle);
    return sendAll(fd, reply->bytes);
  }

 private:
  // The reply to a request of the given encoding id; a Read gets the value, a Write Good.
  Reply* replyTo(std::uint32_t requestType) {
    const std::pair<std::uint32_t, Reply*> table[] = {
        {opcua::OpenSecureChannelRequest::kEncodingId, &replies_.open},
        {opcua::GetEndpointsRequest::kEncodingId, &replies_.endpoints},
        {opcua::CreateSessionRequest::kEncodingId, &replies_.createSession},
        {opcua::ActivateSessionRequest::kEncodingId, &replies_.activateSession},
        {opcua::CloseSessionRequest::kEncodingId, &replies_.closeSession},
        {opcua::ReadRequest::kEncodingId, &replies_.value},
        {opcua::WriteRequest::kEncodingId, &replies_.write},
    };
    for (const auto& [type, reply] : table) {
      if (type == requestType) return reply;
    }
    return nullptr;
  }

  bool sendPingPongRequest(int fd) {
    const std::vector<std::uint8_t> request = firstRead_.bytes();
    if (request.empty()) return false;
    Writer w;
    writeType(w, kPingPongType);
    w.writeBytes(request);
    w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
    return sendAll(fd, w.data());
  }

  Replies replies_;
  FirstRead& firstRead_;
  std::uint32_t sequence_ = 1;
};

// Whole messages as they arrive, several per receive when the client sends them so.
void serveConnection(testsupport::UniqueFd fd, Replies replies, FirstRead* firstRead) {
  Connection connection(std::move(replies), *firstRead);
  std::vector<std::uint8_t> buffer(kBufferSize);
  std::size_t have = 0;
  try {
    while (true) {
      const ssize_t got = ::recv(fd.get(), buffer.data() + have, buffer.size() - have, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      have += static_cast<std::size_t>(got);
      std::size_t at = 0;
      while (have - at >= kHeaderSize) {
        const std::uint32_t size = getUInt32(buffer, at + 4);
        if (size < kHeaderSize || size > buffer.size()) return;
        if (have - at < size) break;
        if (!connection.answer(fd.get(), std::span(buffer).subspan(at, size))) return;
        at += size;
      }
      std::memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "responder: connection ended: %s\n", e.what());
  }
}

}  // namespace

int serve() {
  const Replies replies = prepare();
  testsupport::UniqueFd listener = testsupport::bindLoopback(0);
  if (::listen(listener.get(), 16) != 0) {
    std::perror("responder: listen");
    return 1;
  }
  std::printf("port: %u\n", static_cast<unsigned>(testsupport::boundPort(listener.get())));
  std::fflush(stdout);
  // Lives as long as the process: the connection threads are never joined.
  auto* firstRead = new FirstRead;
  while (true) {
    pollfd watched[2] = {{listener.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("responder: poll");
      return 1;
    }
    if (watched[1].revents != 0) {
      char ignored[64];
      // End of input: the benchmark is done (or gone). The threads end with the process.
      if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) std::_Exit(0);
    }
    if ((watched[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread(serveConnection, testsupport::UniqueFd(fd), replies, firstRead).detach();
    }
  }
}

}  // namespace bench::floor

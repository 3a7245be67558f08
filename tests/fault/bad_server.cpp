/*
 * Plays the server side of UA TCP for fault tests: builders for framed replies come first, then
 * the server that sends them. One thread accepts a client, reads a message, turns it into a
 * Request, and looks for an answer in a fixed order: the intercept hook, the channel opening, the
 * session services, and last the test's script. The chosen reply goes out byte for byte, and the
 * connection's sequence number, handed to each builder through RequestFrame, moves on with it.
 * Session tokens and counters belong to the server, not the connection, and are guarded by one
 * mutex because the test thread reads and clears them.
 */
#include "bad_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "opcua/channel/chunk_codec.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/services/attribute_service.h"

namespace testsupport {
namespace {

using opcua::Writer;
using opcua::transport::ChunkType;
using opcua::transport::MessageType;

constexpr std::uint32_t kChannelId = 7;
// Added to the running session number, so the first session gets token 1001 and no session gets 0,
// which stands for no token in a Request.
constexpr std::uint32_t kFirstToken = 1000;

// The size field lies at offset 4, after three type letters and the chunk type byte. It can only
// be filled in once the body is written, so every builder here ends with this call.
std::vector<std::uint8_t> withSize(Writer w) {
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  return std::move(w).take();
}

std::vector<std::uint8_t> ack(const Behaviour& behaviour) {
  Writer w;
  writeMessageHeader(w, MessageType::Acknowledge, ChunkType::Final);
  w.writeUInt32(0);  // protocol version
  w.writeUInt32(behaviour.ackReceiveBufferSize);
  w.writeUInt32(behaviour.ackSendBufferSize);
  w.writeUInt32(behaviour.ackMaxMessageSize);
  w.writeUInt32(behaviour.ackMaxChunkCount);
  return withSize(std::move(w));
}

// The security header of an OPN names the policy and certificates where a MSG has a token id; the
// sequence number and request id follow in both. A length of -1 encodes a null ByteString.
std::vector<std::uint8_t> opnChunk(const RequestFrame& frame, std::span<const std::uint8_t> body) {
  Writer w;
  writeMessageHeader(w, MessageType::OpenSecureChannel, ChunkType::Final);
  w.writeUInt32(kChannelId);
  opcua::encode(w, opcua::UaString(std::string(opcua::crypto::noSecurity().uri)));
  w.writeInt32(-1);  // no sender certificate
  w.writeInt32(-1);  // no receiver thumbprint
  w.writeUInt32(frame.nextSequenceNumber);
  w.writeUInt32(frame.requestId);
  w.writeBytes(body);
  return withSize(std::move(w));
}

// The token id is passed separately because frame still holds the one in force when the request
// came in.
std::vector<std::uint8_t> openResponse(const RequestFrame& frame, std::uint32_t tokenId,
                                       std::uint32_t lifetimeMs) {
  opcua::OpenSecureChannelResponse response;
  response.securityToken = {kChannelId, tokenId, opcua::dateTimeNow(), lifetimeMs};
  response.serverNonce = std::vector<std::uint8_t>{};
  return opnChunk(frame, responseBody(response, frame));
}

BadReply reply(std::vector<std::uint8_t> chunk) { return BadReply{{std::move(chunk)}}; }

opcua::GetEndpointsResponse endpoints() {
  opcua::EndpointDescription endpoint;
  endpoint.endpointUrl = "opc.tcp://127.0.0.1/";
  endpoint.securityMode = opcua::MessageSecurityMode::None;
  endpoint.securityPolicyUri = std::string(opcua::crypto::noSecurity().uri);
  endpoint.userIdentityTokens.push_back({"anonymous", opcua::UserTokenType::Anonymous, {}, {}, {}});
  opcua::GetEndpointsResponse response;
  response.endpoints.push_back(endpoint);
  return response;
}

}  // namespace

// Header and four fields take 8 + 4 * 4 = 24 bytes before the body, so a body of 70004 bytes makes
// a chunk of 70028. The ids are copied from frame unchecked, which lets a test alter one field of
// its copy and get a chunk that is wrong in just that place.
std::vector<std::uint8_t> msgChunk(const RequestFrame& frame, std::span<const std::uint8_t> body,
                                   ChunkType chunkType) {
  Writer w;
  writeMessageHeader(w, MessageType::Message, chunkType);
  w.writeUInt32(frame.channelId);
  w.writeUInt32(frame.tokenId);
  w.writeUInt32(frame.nextSequenceNumber);
  w.writeUInt32(frame.requestId);
  w.writeBytes(body);
  return withSize(std::move(w));
}

std::ostream& operator<<(std::ostream& out, const Counts& counts) {
  return out << counts.connections << " connections, " << counts.createSession << " CreateSession, "
             << counts.activateSession << " ActivateSession, " << counts.closeSession
             << " CloseSession, " << counts.openSessions << " sessions open";
}

std::vector<std::uint8_t> readResponse(const RequestFrame& frame, std::int32_t value) {
  opcua::ReadResponse response;
  opcua::DataValue result;
  result.value = opcua::Variant::scalar(value);
  result.status = opcua::StatusCode{};
  response.results.push_back(result);
  return responseBody(response, frame);
}

BadReply namespaceArrayRead(const RequestFrame& frame, const std::vector<std::string>& uris) {
  opcua::DataValue value;
  value.value = opcua::Variant::array(std::vector<opcua::UaString>(uris.begin(), uris.end()));
  value.status = opcua::StatusCode{};
  opcua::ReadResponse response;
  response.results.push_back(value);
  return reply(msgChunk(frame, responseBody(response, frame)));
}

BadReply goodRead(const RequestFrame& frame, std::int32_t value) {
  return reply(msgChunk(frame, readResponse(frame, value)));
}

BadReply goodWrite(const RequestFrame& frame) {
  opcua::WriteResponse response;
  response.results.push_back(opcua::StatusCode{});
  return reply(msgChunk(frame, responseBody(response, frame)));
}

// An OpenSecureChannel has to be answered with opn set, since the two chunk types carry different
// security headers around the same fault body.
std::vector<std::uint8_t> serviceFault(const RequestFrame& frame, std::uint32_t status, bool opn) {
  const auto body = faultMessage(frame.requestHandle, status);
  return opn ? opnChunk(frame, body) : msgChunk(frame, body);
}

// An ERR has no channel, token, sequence number or request id: status and reason follow the 8 byte
// header directly.
std::vector<std::uint8_t> errorMessage(std::uint32_t status, const std::string& reason) {
  Writer w;
  writeMessageHeader(w, MessageType::Error, ChunkType::Final);
  w.writeUInt32(status);
  opcua::encode(w, opcua::UaString(reason));
  return withSize(std::move(w));
}

// Binding to port 0 lets the system choose a free port, which url() then reports. The thread
// starts last, when the socket already listens, so a client may connect as soon as the constructor
// returns.
BadServer::BadServer(Script script, Behaviour behaviour)
    : script_(std::move(script)),
      behaviour_(std::move(behaviour)),
      listener_(testsupport::bindLoopback(0)),
      port_(testsupport::boundPort(listener_.get())) {
  ::listen(listener_.get(), 4);
  thread_ = std::thread([this] { serve(); });
}

// The reader watches stopping_ through the pointer it was given, so setting it ends a pending
// wait. The join must come before the members go, as the thread uses them all along.
BadServer::~BadServer() {
  stopping_ = true;
  thread_.join();
}

std::string BadServer::url() const {
  return "opc.tcp://127.0.0.1:" + std::to_string(port_) + "/bad";
}

// The number of open sessions is taken from the set at the time of the call; the field in counts_
// itself is not kept up to date.
Counts BadServer::counts() const {
  std::lock_guard lock(mutex_);
  Counts out = counts_;
  out.openSessions = static_cast<int>(openSessions_.size());
  return out;
}

std::size_t BadServer::largestChunk() const {
  std::lock_guard lock(mutex_);
  return largestChunk_;
}

void BadServer::serve() {
  while (reader_.waitReadable(listener_.get())) {
    UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
    if (peer.get() < 0) continue;
    {
      // The lock ends with this block because counts() below takes the same mutex, which is not
      // recursive.
      std::lock_guard lock(mutex_);
      ++counts_.connections;
    }
    serveConnection(peer.get(), counts().connections);
  }
}

// CreateSession is missing here because sessionService counts it when it makes the session; one
// that the intercept answers is therefore not counted.
void BadServer::count(std::uint32_t typeId) {
  std::lock_guard lock(mutex_);
  if (typeId == opcua::ActivateSessionRequest::kEncodingId) ++counts_.activateSession;
  if (typeId == opcua::CloseSessionRequest::kEncodingId) ++counts_.closeSession;
}

// Holds the mutex for the whole call, so looking up the token and changing the set are one step
// against forgetSessions().
std::optional<BadReply> BadServer::sessionService(const Request& request, std::uint32_t token) {
  const RequestFrame& frame = request.frame;
  std::lock_guard lock(mutex_);
  const bool known = openSessions_.count(token) != 0;
  switch (request.typeId) {
    case opcua::GetEndpointsRequest::kEncodingId:
      return reply(msgChunk(frame, responseBody(endpoints(), frame)));
    case opcua::CreateSessionRequest::kEncodingId: {
      const auto number = static_cast<std::uint32_t>(++counts_.createSession);
      opcua::CreateSessionResponse response;
      response.sessionId = opcua::NodeId(1, number);
      response.authenticationToken = opcua::NodeId(1, kFirstToken + number);
      response.revisedSessionTimeout = 60000;
      openSessions_.insert(kFirstToken + number);
      return reply(msgChunk(frame, responseBody(response, frame)));
    }
    case opcua::ActivateSessionRequest::kEncodingId:
      if (!known) return reply(serviceFault(frame, opcua::status::BadSessionIdInvalid));
      return reply(msgChunk(frame, responseBody(opcua::ActivateSessionResponse{}, frame)));
    case opcua::CloseSessionRequest::kEncodingId:
      if (!known) return reply(serviceFault(frame, opcua::status::BadSessionIdInvalid));
      openSessions_.erase(token);
      return reply(msgChunk(frame, responseBody(opcua::CloseSessionResponse{}, frame)));
    case opcua::ReadRequest::kEncodingId:
    case opcua::WriteRequest::kEncodingId:
      if (!known) return reply(serviceFault(frame, opcua::status::BadSessionIdInvalid));
      // Checked after the session, so even this Read fails with BadSessionIdInvalid once the
      // sessions are forgotten.
      if (request.namespaceArray) {
        return namespaceArrayRead(frame, {"http://opcfoundation.org/UA/", kBadServerNamespace});
      }
      // Leaves the Read or Write to the script, which thus sees only requests of an open session.
      return std::nullopt;
    default:
      return BadReply{{}, AfterReply::Close};
  }
}

// The counters stay as they are; a client that goes on with an old token gets BadSessionIdInvalid
// and has to create a session again.
void BadServer::forgetSessions() {
  std::lock_guard lock(mutex_);
  openSessions_.clear();
}

bool BadServer::send(int fd, const BadReply& reply, std::uint32_t& sequence) {
  // A reply of several chunks numbers them on from the request's sequence number.
  std::uint32_t secureChunks = 0;
  for (const auto& part : reply.parts) {
    // Comparing addresses finds the first part, which goes out without a pause.
    if (&part != &reply.parts.front()) std::this_thread::sleep_for(reply.gap);
    sendAll(fd, part);
    const std::string_view type(reinterpret_cast<const char*>(part.data()),
                                std::min<std::size_t>(part.size(), 3));
    if (type == "MSG" || type == "OPN") ++secureChunks;
  }
  // Any reply with parts uses up at least one number, even an ERR or raw bytes. From 5, three MSG
  // parts lead to 8, a lone ERR to 6, and a held request without parts leaves 5.
  if (!reply.parts.empty()) sequence += std::max<std::uint32_t>(secureChunks, 1);
  if (reply.after == AfterReply::Close) return false;
  if (reply.after == AfterReply::Reset) {
    // Lingering for zero seconds makes the close send a reset instead of an orderly end. The close
    // itself happens in serve(), when the descriptor's owner goes out of scope.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    return false;
  }
  return true;
}

bool BadServer::sendUnasked(int fd, int number, std::uint32_t tokenId, std::uint32_t& sequence) {
  if (!behaviour_.unasked) return true;
  while (true) {
    // The frame is built anew each round because send() has moved sequence on. Request id and
    // handle are 0, as no request is being answered.
    const auto reply =
        behaviour_.unasked(RequestFrame{kChannelId, tokenId, 0, 0, sequence, number});
    if (!reply) return true;
    if (!send(fd, *reply, sequence)) return false;
  }
}

// Sequence numbers start at 1 and tokens at 0 for each connection, while sessions carry over from
// earlier ones.
void BadServer::serveConnection(int fd, int number) {
  std::uint32_t sequence = 1;
  std::uint32_t tokenId = 0;
  while (true) {
    if (behaviour_.unasked) {
      // Quiet slices of 10 ms, each a chance for the held answers; the reader's limit still
      // ends a connection that stays quiet.
      const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      pollfd entry{fd, POLLIN, 0};
      // poll returns 0 only when the slice passes in silence. Data, a hang-up or an error ends the
      // loop and is left to the reader.
      while (!stopping_ && ::poll(&entry, 1, 10) == 0) {
        if (std::chrono::steady_clock::now() > quietUntil) return;
        if (!sendUnasked(fd, number, tokenId, sequence)) return;
      }
    }
    const auto message = reader_.readMessage(fd);
    if (!message) return;
    const auto bytes = std::span<const std::uint8_t>(*message);
    {
      std::lock_guard lock(mutex_);
      largestChunk_ = std::max(largestChunk_, bytes.size());
    }
    opcua::Cursor headerCursor(bytes.first(opcua::transport::kMessageHeaderSize));
    const auto header = opcua::transport::readMessageHeader(headerCursor);
    const opcua::transport::Chunk chunk{header.messageType, header.chunkType,
                                        bytes.subspan(opcua::transport::kMessageHeaderSize)};
    // HEL and ACK come before the channel exists, so they use up no sequence number and reach
    // neither the hook nor the script.
    if (chunk.messageType == MessageType::Hello) {
      sendAll(fd, ack(behaviour_));
      continue;
    }
    if (chunk.messageType == MessageType::CloseSecureChannel) return;
    const opcua::channel::ReceivedChunk received = opcua::channel::parseChunk(chunk);
    const RequestHead head = requestHead(received.body);
    Request request;
    request.typeId = head.typeId;
    request.frame = {kChannelId, tokenId, received.requestId, head.header.requestHandle,
                     sequence,   number};
    // A view into message, which lives for this round of the loop only; a hook that holds a
    // request has to copy what it needs.
    request.body = received.body;
    if (chunk.messageType == MessageType::OpenSecureChannel) {
      request.renewal = decodedRequest<opcua::OpenSecureChannelRequest>(request).requestType ==
                        opcua::SecurityTokenRequestType::Renew;
    } else if (request.typeId == opcua::ReadRequest::kEncodingId) {
      const auto read = decodedRequest<opcua::ReadRequest>(request);
      if (!read.nodesToRead.empty()) request.node = read.nodesToRead[0].nodeId;
      request.namespaceArray = request.node == opcua::NodeId(0, opcua::services::kNamespaceArrayId);
    } else if (request.typeId == opcua::WriteRequest::kEncodingId) {
      const auto write = decodedRequest<opcua::WriteRequest>(request);
      if (!write.nodesToWrite.empty()) request.node = write.nodesToWrite[0].nodeId;
    }
    // Counted before the hook runs, so requests it answers itself are included.
    count(request.typeId);
    request.session = head.session();
    {
      // Released before the hook and the script run, so these may call counts() or
      // forgetSessions() without a deadlock.
      std::lock_guard lock(mutex_);
      request.sessionOpen = openSessions_.count(request.session) != 0;
    }
    std::optional<BadReply> answer;
    if (behaviour_.intercept) answer = behaviour_.intercept(request);
    // The token id goes up only when the regular answer is given: the first opening yields token
    // 1, a renewal 2. An OPN answered by the hook leaves it unchanged.
    if (!answer && chunk.messageType == MessageType::OpenSecureChannel) {
      answer = reply(openResponse(request.frame, ++tokenId, behaviour_.tokenLifetimeMs));
    }
    if (!answer) answer = sessionService(request, request.session);
    // Reached only if sessionService returned nullopt; an unknown service has already been given
    // an empty reply that closes the connection.
    if (!answer) answer = script_(request.frame);
    if (!send(fd, *answer, sequence)) return;
    if (!sendUnasked(fd, number, tokenId, sequence)) return;
  }
}

}  // namespace testsupport

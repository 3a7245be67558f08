#include "bad_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "opcua/channel/chunk_codec.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"

namespace fault {
namespace {

using namespace std::chrono_literals;
using opcua::Writer;
using opcua::transport::ChunkType;
using opcua::transport::MessageType;

constexpr std::uint32_t kChannelId = 7;
constexpr std::uint32_t kMaxRequestSize = 1 << 20;
constexpr auto kIdleLimit = 20s;

// Waits for input in short slices so that the destructor is never kept waiting.
bool waitReadable(int fd, const std::atomic<bool>& stopping) {
  const auto until = std::chrono::steady_clock::now() + kIdleLimit;
  while (!stopping && std::chrono::steady_clock::now() < until) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) > 0) return true;
  }
  return false;
}

bool readExact(int fd, std::uint8_t* into, std::size_t n, const std::atomic<bool>& stopping) {
  for (std::size_t done = 0; done < n;) {
    if (!waitReadable(fd, stopping)) return false;
    const ssize_t got = ::recv(fd, into + done, n - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void sendAll(int fd, std::span<const std::uint8_t> bytes) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::vector<std::uint8_t> withSize(Writer w) {
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  return std::move(w).take();
}

std::vector<std::uint8_t> ack() {
  Writer w;
  writeMessageHeader(w, MessageType::Acknowledge, ChunkType::Final);
  w.writeUInt32(0);  // protocol version
  w.writeUInt32(65536);
  w.writeUInt32(65536);
  w.writeUInt32(0);
  w.writeUInt32(0);
  return withSize(std::move(w));
}

template <class Response>
std::vector<std::uint8_t> messageBody(Response response, const RequestFrame& frame) {
  response.responseHeader.requestHandle = frame.requestHandle;
  response.responseHeader.timestamp = opcua::dateTimeNow();
  Writer w;
  opcua::encodeMessage(w, response);
  return std::move(w).take();
}

std::vector<std::uint8_t> openResponse(const RequestFrame& frame, std::uint32_t tokenId) {
  opcua::OpenSecureChannelResponse response;
  response.securityToken = {kChannelId, tokenId, opcua::dateTimeNow(), 600000};
  response.serverNonce = std::vector<std::uint8_t>{};
  const auto body = messageBody(response, frame);
  Writer w;
  writeMessageHeader(w, MessageType::OpenSecureChannel, ChunkType::Final);
  w.writeUInt32(kChannelId);
  opcua::encode(w, opcua::UaString(std::string(opcua::channel::kSecurityPolicyNone)));
  w.writeInt32(-1);  // no sender certificate
  w.writeInt32(-1);  // no receiver thumbprint
  w.writeUInt32(frame.nextSequenceNumber);
  w.writeUInt32(frame.requestId);
  w.writeBytes(body);
  return withSize(std::move(w));
}

opcua::GetEndpointsResponse endpoints() {
  opcua::EndpointDescription endpoint;
  endpoint.endpointUrl = "opc.tcp://127.0.0.1/";
  endpoint.securityMode = opcua::MessageSecurityMode::None;
  endpoint.securityPolicyUri = std::string(opcua::channel::kSecurityPolicyNone);
  endpoint.userIdentityTokens.push_back({"anonymous", opcua::UserTokenType::Anonymous, {}, {}, {}});
  opcua::GetEndpointsResponse response;
  response.endpoints.push_back(endpoint);
  return response;
}

opcua::ReadResponse namespaceArray() {
  opcua::DataValue value;
  value.value = opcua::Variant::array(std::vector<opcua::UaString>{
      std::string("http://opcfoundation.org/UA/"), std::string("urn:tervalo:bad-server")});
  value.status = opcua::StatusCode{};
  opcua::ReadResponse response;
  response.results.push_back(value);
  return response;
}

}  // namespace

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

BadServer::BadServer(Script script)
    : script_(std::move(script)),
      listener_(testsupport::bindLoopback(0)),
      port_(testsupport::boundPort(listener_.get())) {
  ::listen(listener_.get(), 4);
  thread_ = std::thread([this] { serve(); });
}

BadServer::~BadServer() {
  stopping_ = true;
  thread_.join();
}

std::string BadServer::url() const {
  return "opc.tcp://127.0.0.1:" + std::to_string(port_) + "/bad";
}

void BadServer::serve() {
  while (waitReadable(listener_.get(), stopping_)) {
    testsupport::UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
    if (peer.get() >= 0) serveConnection(peer.get());
  }
}

void BadServer::serveConnection(int fd) {
  std::uint32_t sequence = 1;
  std::uint32_t tokenId = 0;
  while (true) {
    std::uint8_t bytes[opcua::transport::kMessageHeaderSize];
    if (!readExact(fd, bytes, sizeof bytes, stopping_)) return;
    opcua::Cursor headerCursor(bytes);
    const auto header = opcua::transport::readMessageHeader(headerCursor);
    const std::uint32_t size = header.messageSize;
    if (size < sizeof bytes || size > kMaxRequestSize) return;
    std::vector<std::uint8_t> body(size - sizeof bytes);
    if (!readExact(fd, body.data(), body.size(), stopping_)) return;
    const opcua::transport::Chunk chunk{header.messageType, header.chunkType, body};
    if (chunk.messageType == MessageType::Hello) {
      sendAll(fd, ack());
      continue;
    }
    if (chunk.messageType == MessageType::CloseSecureChannel) return;
    const opcua::channel::ReceivedChunk request = opcua::channel::parseChunk(chunk);
    opcua::Cursor c(request.body);
    opcua::NodeId typeId;
    opcua::decode(c, typeId);
    opcua::RequestHeader requestHeader;
    opcua::decode(c, requestHeader);
    RequestFrame frame{kChannelId, tokenId, request.requestId, requestHeader.requestHandle,
                       sequence++};
    if (chunk.messageType == MessageType::OpenSecureChannel) {
      sendAll(fd, openResponse(frame, ++tokenId));
      continue;
    }
    switch (typeId.numeric()) {
      case opcua::GetEndpointsRequest::kEncodingId:
        sendAll(fd, msgChunk(frame, messageBody(endpoints(), frame)));
        break;
      case opcua::CreateSessionRequest::kEncodingId: {
        opcua::CreateSessionResponse response;
        response.sessionId = opcua::NodeId(1, 1);
        response.authenticationToken = opcua::NodeId(1, 2);
        response.revisedSessionTimeout = 60000;
        sendAll(fd, msgChunk(frame, messageBody(response, frame)));
        break;
      }
      case opcua::ActivateSessionRequest::kEncodingId:
        sendAll(fd, msgChunk(frame, messageBody(opcua::ActivateSessionResponse{}, frame)));
        break;
      case opcua::CloseSessionRequest::kEncodingId:
        sendAll(fd, msgChunk(frame, messageBody(opcua::CloseSessionResponse{}, frame)));
        break;
      case opcua::ReadRequest::kEncodingId: {
        opcua::Cursor whole(request.body);
        opcua::decode(whole, typeId);
        opcua::ReadRequest read;
        opcua::decode(whole, read);
        if (!read.nodesToRead.empty() && read.nodesToRead[0].nodeId == opcua::NodeId(0, 2255)) {
          sendAll(fd, msgChunk(frame, messageBody(namespaceArray(), frame)));
          break;
        }
        const BadReply reply = script_(frame);
        for (const auto& part : reply.parts) sendAll(fd, part);
        if (reply.after == AfterReply::Close) return;
        if (reply.after == AfterReply::Reset) {
          const linger abortive{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
          return;
        }
        break;
      }
      default:
        return;
    }
  }
}

}  // namespace fault

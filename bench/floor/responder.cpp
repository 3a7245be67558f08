/*
 * Answers a small set of OPC UA requests on loopback TCP, mostly with replies encoded once at the
 * start, so that little server work enters the client's measured times. serve prepares the
 * replies, prints its port and gives each accepted connection a detached thread with its own copy
 * of them; the captured Read and the identity are shared between threads. serveConnection cuts the
 * byte stream into messages, and Connection::answer picks a reply, patches the request-dependent
 * fields and sends it. On a secured connection the prepared body is sealed into new chunks, while
 * the OPN and CreateSession answers are built per request.
 */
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
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "opcua/channel/asymmetric_security.h"
#include "opcua/channel/chunk_codec.h"
#include "opcua/channel/symmetric_security.h"
#include "opcua/crypto/certificate.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/services/attribute_service.h"

namespace bench::floor {
namespace {

using opcua::Writer;
using testsupport::sendAll;

// Fixed ids, already encoded into the prepared replies, so each connection gets the same ones.
constexpr std::uint32_t kChannelId = 1;
constexpr std::uint32_t kTokenId = 1;
// The lifetime a client asks for, granted.
constexpr std::uint32_t kTokenLifetimeMs = 3'600'000;
constexpr std::size_t kHeaderSize = 8;
// Twice the largest chunk a client may send after our ACK.
constexpr std::size_t kBufferSize = 2 * 65536;

// One reply, encoded once; the three fields that depend on the request are patched in place.
struct Reply {
  std::vector<std::uint8_t> bytes;
  // Offsets into bytes, filled in by finish; each marks the first byte of a little-endian UInt32.
  std::size_t sequenceAt = 0;
  std::size_t requestIdAt = 0;
  std::size_t handleAt = 0;
};

// The responder's key and certificate for the secured endpoint.
struct Identity {
  opcua::crypto::PrivateKey key;
  opcua::crypto::Certificate certificate;
};

// The prepared answers. Each connection needs a copy of its own, because answer writes into the
// reply bytes and a set shared between threads would race.
struct Replies {
  std::vector<std::uint8_t> ack;
  Reply open;
  Reply endpoints;
  Reply securedEndpoints;
  Reply createSession;
  Reply activateSession;
  Reply closeSession;
  Reply namespaceArray;
  Reply value;
  Reply write;
};

// Stores value little-endian, so 0x01020304 becomes 04 03 02 01. There is no bounds check: four
// bytes must exist from at on.
void putUInt32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The inverse of putUInt32, with the same precondition on at.
std::uint32_t getUInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

// The parameter type accepts four letters and the terminating zero, so a literal of another length
// does not compile; the zero is not written.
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
  // In an MSGF reply the type, the size and two ids come first, 8 + 4 + 4 bytes, so sequenceAt is
  // 16 and requestIdAt is 20.
  reply.sequenceAt = w.size();
  w.writeUInt32(0);
  reply.requestIdAt = w.size();
  w.writeUInt32(0);
  opcua::encode(w, opcua::encodingIdOf<Response>());
  reply.handleAt = w.size() + 8;
  opcua::encode(w, response);
  // Offset 4 is the size field that writeType left at zero; the full length is known only here.
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  reply.bytes = std::move(w).take();
  return reply;
}

// Lays out a chunk as policy None has it, with channel id and token id before the sequence header.
// A secured connection takes only the part after the request id from it.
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
  response.securityToken = {kChannelId, kTokenId, opcua::dateTimeNow(), kTokenLifetimeMs};
  // Present but empty: under policy None no keys are derived from it.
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
  // Receive and send buffer sizes, then the maximum message size and chunk count, where 0 means no
  // limit.
  for (std::uint32_t limit : {65535u, 65535u, 0u, 0u}) w.writeUInt32(limit);
  w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
  return std::move(w).take();
}

opcua::ReadResponse readResponse(opcua::Variant value, bool withTimestamps) {
  opcua::DataValue result;
  result.value = std::move(value);
  result.status = opcua::StatusCode{};
  // In a prepared reply both timestamps hold the moment of preparation, not that of the read.
  if (withTimestamps) {
    result.sourceTimestamp = opcua::dateTimeNow();
    result.serverTimestamp = result.sourceTimestamp;
  }
  opcua::ReadResponse response;
  response.results.push_back(std::move(result));
  return response;
}

// The session the responder hands out, over None and secured alike: an opaque 32-byte token, as
// many servers hand out.
opcua::CreateSessionResponse sessionResponse() {
  opcua::CreateSessionResponse session;
  session.sessionId = opcua::NodeId(1, std::uint32_t{1});
  session.authenticationToken = opcua::NodeId(1, std::vector<std::uint8_t>(32, 0xA5));
  session.revisedSessionTimeout = 120'000;
  return session;
}

opcua::EndpointDescription endpoint(std::string url, const Identity* identity) {
  opcua::EndpointDescription e{
      .endpointUrl = std::move(url),
      .server = {},
      .serverCertificate = {},
      .securityMode = opcua::MessageSecurityMode::None,
      .securityPolicyUri = std::string(opcua::crypto::noSecurity().uri),
      .userIdentityTokens = {{"anonymous", opcua::UserTokenType::Anonymous, {}, {}, {}}},
      .transportProfileUri = {},
  };
  // Without an identity the endpoint stays at mode and policy None; with one, these fields replace
  // the values set above.
  if (identity) {
    e.server.applicationUri = std::string(kResponderUri);
    e.server.applicationType = opcua::ApplicationType::Server;
    e.serverCertificate = identity->certificate.der();
    e.securityMode = opcua::MessageSecurityMode::SignAndEncrypt;
    e.securityPolicyUri = std::string(securedPolicy().uri);
  }
  return e;
}

// Serves both the GetEndpoints reply and the CreateSession answer, so a client that compares the
// two descriptions finds them equal.
opcua::EndpointDescription securedEndpoint(const Identity* identity) {
  return endpoint("opc.tcp://127.0.0.1/" + std::string(kSecuredPath), identity);
}

// Runs once, before the socket is bound, so no client waits for this encoding. The endpoint
// replies carry the certificate, hence the identity has to exist first.
Replies prepare(const Identity* identity) {
  Replies replies;
  replies.ack = ackMessage();
  replies.open = openReply();

  // Each path offers its one endpoint, so that a client left to choose takes that one.
  opcua::GetEndpointsResponse endpoints;
  endpoints.endpoints.push_back(endpoint("opc.tcp://127.0.0.1/floor", nullptr));
  replies.endpoints = messageReply(std::move(endpoints));
  if (identity) {
    opcua::GetEndpointsResponse secured;
    secured.endpoints.push_back(securedEndpoint(identity));
    replies.securedEndpoints = messageReply(std::move(secured));
  }

  replies.createSession = messageReply(sessionResponse());
  replies.activateSession = messageReply(opcua::ActivateSessionResponse{});
  replies.closeSession = messageReply(opcua::CloseSessionResponse{});

  // The position in the array is the namespace index: 0 for the OPC UA namespace, 1 for
  // kNamespaceUri.
  replies.namespaceArray = messageReply(
      readResponse(opcua::Variant::array(std::vector<opcua::UaString>{
                       std::string("http://opcfoundation.org/UA/"), std::string(kNamespaceUri)}),
                   false));
  // The answer to a Read whose first node is not the namespace array: a single Int32 of 42,
  // whatever node was asked for.
  replies.value = messageReply(readResponse(opcua::Variant::scalar(std::int32_t{42}), true));
  opcua::WriteResponse written;
  written.results.push_back(opcua::StatusCode{});
  replies.write = messageReply(std::move(written));
  return replies;
}

// The first value Read a client sent, kept for the ping-pong.
class FirstRead {
 public:
  // The flag lets later Reads leave after one atomic load, without the mutex. Two threads may both
  // find it false; the lock and the test for empty then keep the message that came first.
  void offer(std::span<const std::uint8_t> message) {
    if (taken_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (bytes_.empty()) bytes_.assign(message.begin(), message.end());
    taken_.store(true, std::memory_order_release);
  }
  // Returns a copy made under the lock, empty as long as no value Read over None has arrived.
  std::vector<std::uint8_t> bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::atomic<bool> taken_{false};
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

// Decodes one T and leaves the cursor behind it, so calls must follow the order of the encoding. A
// call whose result is dropped skips a field.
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
  // A length below 1 leaves no first node to decode.
  if (c.readArrayLength("nodesToRead") < 1) return false;
  return decoded<opcua::NodeId>(c) == opcua::NodeId(0, opcua::services::kNamespaceArrayId);
}

// The secured side of one connection: the responder's own channel security in the mirror
// role, the client being its peer; each reply is sealed with the token's keys.
struct SecuredChannel {
  explicit SecuredChannel(opcua::channel::ChannelSecurity channelSecurity)
      : security(std::move(channelSecurity)), asymmetric(security) {}
  // Has to stay declared before asymmetric, which is constructed from it: members are initialised
  // in declaration order, and the constructor's parameter has been moved from by then.
  opcua::channel::ChannelSecurity security;
  opcua::channel::AsymmetricSecurity asymmetric;
  opcua::channel::SymmetricSecurity symmetric;
  // Output of buildChunks, held across replies instead of being created for each.
  std::vector<std::vector<std::uint8_t>> chunks;
};

// The state of one client connection, used by one thread. It starts under policy None; openSecured
// fills secured_, and later requests are opened and replies sealed with the token's keys. Under
// None it does not ask for a Hello, an OPN or a session first, which lets the ping-pong send its
// captured Read on a new connection.
class Connection {
 public:
  Connection(Replies replies, FirstRead& firstRead, const Identity* identity)
      : replies_(std::move(replies)), firstRead_(firstRead), identity_(identity) {}

  // False when the connection is to end.
  bool answer(int fd, std::span<std::uint8_t> message) {
    using opcua::transport::MessageType;
    // Caught before readMessageHeader, since this is no OPC UA message type. The caller passes at
    // least eight bytes, so comparing three stays in range.
    if (std::equal(message.begin(), message.begin() + 3, kPingPongType)) {
      return sendPingPongRequest(fd);
    }
    opcua::Cursor headerCursor(message);
    const auto frame = opcua::transport::readMessageHeader(headerCursor);
    if (frame.messageType == MessageType::Hello) return sendAll(fd, replies_.ack);
    if (frame.messageType == MessageType::CloseSecureChannel) return false;
    // Opened in place, in the receive buffer, as the client's channel does.
    const opcua::transport::Chunk chunk{frame.messageType, frame.chunkType,
                                        message.subspan(kHeaderSize), message};
    opcua::channel::ReceivedChunk request = opcua::channel::parseSecurityHeader(chunk);
    if (frame.messageType == MessageType::OpenSecureChannel &&
        request.securityPolicyUri != opcua::crypto::noSecurity().uri) {
      return openSecured(fd, chunk, request);
    }
    // Under security the sequence header lies in the encrypted part, so the chunk has to be opened
    // before it can be parsed; under None the body is plain already.
    opcua::channel::parseSequenceHeader(
        request,
        secured_ ? secured_->symmetric.open(chunk, request.tokenId, request.body) : request.body);
    opcua::Cursor c(request.body);
    const auto typeId = decoded<opcua::NodeId>(c);
    const auto header = decoded<opcua::RequestHeader>(c);
    // Picks the default for the type. Read and GetEndpoints look further, into the node or the
    // URL, and rely on c standing right behind the request header.
    Reply* reply = replyTo(typeId.numeric());
    if (typeId.numeric() == opcua::ReadRequest::kEncodingId) {
      if (readsNamespaceArray(c)) {
        reply = &replies_.namespaceArray;
      } else if (!secured_) {
        // The ping-pong moves the bytes of a Read over None.
        firstRead_.offer(message);
      }
    } else if (typeId.numeric() == opcua::GetEndpointsRequest::kEncodingId &&
               decoded<opcua::UaString>(c).value_or("").ends_with(kSecuredPath)) {
      reply = &replies_.securedEndpoints;
    }
    if (!reply) return false;
    // The signature covers this client's certificate and nonce, so this answer cannot be prepared
    // ahead. It also sets its own request handle and needs no patching.
    if (secured_ && typeId.numeric() == opcua::CreateSessionRequest::kEncodingId) {
      return sendSecured(fd, request.requestId, signedSession(request.body));
    }
    // Patching in place works because the copy belongs to this connection and is sent before the
    // next request is looked at.
    putUInt32(reply->bytes, reply->handleAt, header.requestHandle);
    if (secured_) {
      // Leaves out the prepared headers, which buildChunks writes anew: with requestIdAt at 20 the
      // body starts at 24.
      return sendSecured(fd, request.requestId,
                         std::span(reply->bytes).subspan(reply->requestIdAt + 4));
    }
    // Numbers the replies of a connection 1, 2, 3 and so on; the ACK and the ping-pong answer have
    // no such field and use up no number.
    putUInt32(reply->bytes, reply->sequenceAt, sequence_++);
    putUInt32(reply->bytes, reply->requestIdAt, request.requestId);
    return sendAll(fd, reply->bytes);
  }

 private:
  // The reply to a request of the given encoding id; a Read gets the value, a Write Good.
  Reply* replyTo(std::uint32_t requestType) {
    // The pointers lead into this connection's replies_. A type outside the table gives nullptr,
    // on which answer ends the connection.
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

  // An OPN under the secured policy: opened with our key, answered with a token whose keys
  // come from both nonces (OPC 10000-6, 6.7.4, 6.7.5).
  bool openSecured(int fd, const opcua::transport::Chunk& chunk,
                   opcua::channel::ReceivedChunk& request) {
    // Without an identity there is no key to open the request with, and only one secured policy is
    // served; either case ends the connection before secured_ is touched.
    if (!identity_ || request.securityPolicyUri != securedPolicy().uri) return false;
    // A further OPN on the same connection replaces the whole secured state, including the keys of
    // the token before it.
    secured_.emplace(opcua::channel::ChannelSecurity{
        &securedPolicy(), opcua::MessageSecurityMode::SignAndEncrypt, identity_->certificate,
        identity_->key, opcua::crypto::Certificate::fromDer(request.senderCertificate)});
    // Has to come first: request.body and request.requestId, both used below, are filled from the
    // opened text.
    opcua::channel::parseSequenceHeader(
        request, secured_->asymmetric.open(chunk, request.senderCertificate,
                                           request.receiverThumbprint, request.body));
    opcua::Cursor c(request.body);
    decoded<opcua::NodeId>(c);
    const auto open = decoded<opcua::OpenSecureChannelRequest>(c);
    // A new nonce for each OPN makes the derived keys differ even if a client repeats its own
    // nonce.
    const std::vector<std::uint8_t> serverNonce =
        opcua::crypto::randomBytes(securedPolicy().nonceLength);
    // Our keys are the ones the client checks the server's chunks with, and the other way round.
    opcua::channel::TokenKeys keys = opcua::channel::deriveTokenKeys(
        securedPolicy(), kTokenId, open.clientNonce.value_or(std::vector<std::uint8_t>{}),
        serverNonce);
    std::swap(keys.client, keys.server);
    secured_->symmetric.reset(securedPolicy(), opcua::MessageSecurityMode::SignAndEncrypt);
    secured_->symmetric.addToken(std::move(keys));
    opcua::OpenSecureChannelResponse response;
    response.responseHeader.requestHandle = open.requestHeader.requestHandle;
    response.securityToken = {kChannelId, kTokenId, opcua::dateTimeNow(), kTokenLifetimeMs};
    response.serverNonce = serverNonce;
    Writer w;
    opcua::encodeMessage(w, response);
    // Sealed with the asymmetric keys, because the client can derive the token's keys only after
    // reading serverNonce from this answer. The token id is 0, as an OPN header has no field for
    // it.
    opcua::channel::ChunkFrame frame{opcua::transport::MessageType::OpenSecureChannel, kChannelId,
                                     0, request.requestId, secured_->asymmetric.securityHeader()};
    return sendChunks(fd, frame, w.data(), &secured_->asymmetric);
  }

  // The CreateSession answer with our signature over the client's certificate and nonce.
  std::vector<std::uint8_t> signedSession(std::span<const std::uint8_t> body) {
    opcua::Cursor c(body);
    decoded<opcua::NodeId>(c);
    const auto request = decoded<opcua::CreateSessionRequest>(c);
    // The order is fixed, certificate first and nonce second, since the client verifies the
    // signature over the same sequence. A null field counts as empty.
    std::vector<std::uint8_t> signedData =
        request.clientCertificate.value_or(std::vector<std::uint8_t>{});
    const std::vector<std::uint8_t> nonce =
        request.clientNonce.value_or(std::vector<std::uint8_t>{});
    signedData.insert(signedData.end(), nonce.begin(), nonce.end());
    opcua::CreateSessionResponse response = sessionResponse();
    response.responseHeader.timestamp = opcua::dateTimeNow();
    response.responseHeader.requestHandle = request.requestHeader.requestHandle;
    response.serverNonce = opcua::crypto::randomBytes(32);
    response.serverCertificate = identity_->certificate.der();
    response.serverEndpoints.push_back(securedEndpoint(identity_));
    response.serverSignature.algorithm = std::string(securedPolicy().asymmetricSignatureUri);
    response.serverSignature.signature =
        opcua::crypto::rsaSign(identity_->key, securedPolicy().asymmetricSignature, signedData);
    Writer w;
    opcua::encodeMessage(w, response);
    return std::move(w).take();
  }

  bool sendSecured(int fd, std::uint32_t requestId, std::span<const std::uint8_t> body) {
    const opcua::channel::ChunkFrame frame{opcua::transport::MessageType::Message, kChannelId,
                                           kTokenId, requestId};
    // Needs the keys that openSecured put into symmetric, so both calls in answer test secured_
    // first.
    return sendChunks(fd, frame, body, secured_->symmetric.sealer());
  }

  // Usable only on a secured connection, since the chunks are built in secured_.
  bool sendChunks(int fd, const opcua::channel::ChunkFrame& frame,
                  std::span<const std::uint8_t> body, opcua::channel::ChunkSealer* sealer) {
    // The same 65535 bytes that ackMessage announces; a longer body is spread over several chunks.
    const opcua::transport::TransportLimits limits{.sendChunkSize = 65535};
    opcua::channel::buildChunks(frame, body, limits, sequence_, secured_->chunks, sealer);
    for (const auto& chunk : secured_->chunks) {
      if (!sendAll(fd, chunk)) return false;
    }
    return true;
  }

  bool sendPingPongRequest(int fd) {
    const std::vector<std::uint8_t> request = firstRead_.bytes();
    // A client must have done a value Read over None before a ping-pong connects; until then the
    // request is refused by ending the connection.
    if (request.empty()) return false;
    Writer w;
    // Wraps the captured message in an outer header: a Read of 120 bytes travels as 128, with 128
    // in the size field.
    writeType(w, kPingPongType);
    w.writeBytes(request);
    w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
    return sendAll(fd, w.data());
  }

  Replies replies_;
  FirstRead& firstRead_;
  const Identity* identity_;
  std::optional<SecuredChannel> secured_;
  std::uint32_t sequence_ = 1;
};

// Whole messages as they arrive, several per receive when the client sends them so.
void serveConnection(testsupport::UniqueFd fd, Replies replies, FirstRead* firstRead,
                     const Identity* identity) {
  Connection connection(std::move(replies), *firstRead, identity);
  std::vector<std::uint8_t> buffer(kBufferSize);
  std::size_t have = 0;
  try {
    while (true) {
      // There is room on each pass: a partial message left over is shorter than its size, which is
      // at most the buffer's. The length asked for is therefore above zero, and a result of 0
      // means end of stream.
      const ssize_t got = ::recv(fd.get(), buffer.data() + have, buffer.size() - have, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      have += static_cast<std::size_t>(got);
      // With 300 bytes received and messages of 120 each, two are answered, at ends at 240, and
      // the remaining 60 bytes move to the front to wait for the rest.
      std::size_t at = 0;
      while (have - at >= kHeaderSize) {
        const std::uint32_t size = getUInt32(buffer, at + 4);
        // A size of 0 would keep the loop on the same spot, and one above the buffer could never
        // become complete.
        if (size < kHeaderSize || size > buffer.size()) return;
        if (have - at < size) break;
        if (!connection.answer(fd.get(), std::span(buffer).subspan(at, size))) return;
        at += size;
      }
      // Only after the answers, because their message spans point into buffer. The two ranges may
      // overlap, hence memmove.
      std::memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
    }
  } catch (const std::exception& e) {
    // An exception that left this detached thread would call std::terminate and take the other
    // connections down with it.
    std::fprintf(stderr, "responder: connection ended: %s\n", e.what());
  }
}

// A key and self-signed certificate of our own, the certificate put where the client trusts it.
std::unique_ptr<Identity> makeIdentity(const std::filesystem::path& pkiDirectory) {
  auto key = opcua::crypto::PrivateKey::generate(2048);
  auto certificate = opcua::crypto::makeSelfSignedCertificate(
      key,
      {"TervaloFloorResponder", std::string(kResponderUri), "localhost", std::chrono::hours(24)});
  const auto trusted = pkiDirectory / "trusted" / "certs";
  std::filesystem::create_directories(trusted);
  // The process id keeps responders that share a folder apart; the prefix is what the benchmark
  // looks for when it loads this certificate.
  const auto file = trusted / ("floor_responder_" + std::to_string(::getpid()) + ".der");
  // The temporary stream closes at the end of the statement, so the file is complete before serve
  // prints the port and clients start.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(certificate.der().data()),
             static_cast<std::streamsize>(certificate.der().size()));
  return std::make_unique<Identity>(Identity{std::move(key), std::move(certificate)});
}

}  // namespace

const opcua::crypto::SecurityPolicy& securedPolicy() {
  return *opcua::crypto::securityPolicyByName("Basic256Sha256");
}

int serve(const std::optional<std::filesystem::path>& pkiDirectory) {
  // Lives as long as the process, as the connection threads do.
  const Identity* identity = pkiDirectory ? makeIdentity(*pkiDirectory).release() : nullptr;
  const Replies replies = prepare(identity);
  // Port 0 lets the system choose a free one, which boundPort reads back for the line below.
  testsupport::UniqueFd listener = testsupport::bindLoopback(0);
  if (::listen(listener.get(), 16) != 0) {
    std::perror("responder: listen");
    return 1;
  }
  std::printf("port: %u\n", static_cast<unsigned>(testsupport::boundPort(listener.get())));
  // Into a pipe stdout is fully buffered, and the benchmark waits for this line before it
  // connects.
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
    // Tests for any event, since a closed pipe may report POLLHUP without POLLIN; read then
    // returns 0. Input that does arrive is dropped.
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
      // std::thread copies replies, which gives the connection its own set to patch, and takes
      // over the descriptor, so the socket closes when serveConnection returns.
      std::thread(serveConnection, testsupport::UniqueFd(fd), replies, firstRead, identity)
          .detach();
    }
  }
}

}  // namespace bench::floor

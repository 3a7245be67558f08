/*
 * Runs a scripted server on its own thread: connections are accepted one after another, and each
 * gets a fresh Conversation that reads chunks, checks their security, joins them into requests and
 * answers. An OPN is answered with a new token and its keys, a MSG with what the script returns,
 * at once or later. Tokens, keys and sequence numbers live with the connection; the token counter
 * and the records of what was seen and sent belong to the peer. Those records have no lock, so
 * they are read after join().
 */
#include "secured_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <map>

#include "opcua/crypto/channel_keys.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "service_message.h"

namespace testsupport {

// The peer speaks in the stack's own types throughout.
using namespace opcua;

namespace {

using transport::ChunkType;
using transport::MessageType;

// The first connection's channel; each further connection gets the next id, as a server that
// numbers its channels does.
constexpr std::uint32_t kFirstChannelId = 77;

// A check of the peer's own that failed: the connection ends.
using Broken = SecurityBroken;

// The size field stays zero until setChunkSize fills it in, once the length is known.
Bytes header(const char* letters) {
  Bytes out(letters, letters + 4);
  out.resize(8);
  return out;
}

void put(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An empty span is written as length 0, which is not the null value; answerOpen writes that one by
// hand.
void putBytes(Bytes& out, std::span<const std::uint8_t> bytes) {
  put(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// One connection, from HEL to CLO or to the first request that fails its checks.
class SecuredPeer::Conversation {
 public:
  // The client's key comes from the certificate the peer was given, not from what the client
  // sends.
  Conversation(SecuredPeer& peer, int fd, int number, std::uint32_t channelId)
      : peer_(peer),
        fd_(fd),
        number_(number),
        channelId_(channelId),
        clientKey_(peer.credentials_.clientCertificate.publicKey()) {}

  // Collects chunks in pending until a final one completes the request, then records it, asks the
  // script and answers. Returning ends the connection; a failed check leaves as an exception that
  // SecuredPeer::run notes.
  void run() {
    SeenRequest pending;
    while (true) {
      if (peer_.options_.late) {
        // Quiet slices of 10 ms, each a chance for the held answers, within the reader's limit.
        const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        pollfd entry{fd_, POLLIN, 0};
        // Leaves as soon as poll reports anything but a timeout, or stop() was called; the reader
        // then deals with either.
        while (!peer_.stopping_ && ::poll(&entry, 1, 10) == 0) {
          if (std::chrono::steady_clock::now() > quietUntil) return;
          sendLate();
        }
      }
      auto message = peer_.reader_.readMessage(fd_);
      if (!message) return;
      Bytes& chunk = *message;
      const std::string letters(chunk.begin(), chunk.begin() + 3);
      if (letters == "HEL") {
        watchHello(chunk);
        acknowledge();
        continue;
      }
      SeenChunk seen = arrived(chunk);
      pending.connection = number_;
      pending.chunkSizes.push_back(chunk.size());
      Bytes opened;
      // The view points into chunk or opened, so the body is copied into pending before this round
      // ends.
      const auto plain = unseal(chunk, letters, pending, opened);
      Cursor sequence(plain);
      seen.sequenceNumber = sequence.readUInt32();
      pending.requestId = sequence.readUInt32();
      const auto body = plain.subspan(8);
      seen.requestId = pending.requestId;
      seen.bodySize = body.size();
      if (watcher()) watcher()->chunkOpened(seen);
      pending.message.insert(pending.message.end(), body.begin(), body.end());
      if (chunk[3] != 'F') continue;

      pending.typeId = typeIdOf(pending.message);
      pending.secured = secured_;
      // Hands the request over and leaves pending empty for the next one.
      peer_.requests_.push_back(std::exchange(pending, {}));
      // The reference holds for this round only: the next push_back may move the vector's
      // elements.
      const SeenRequest& request = peer_.requests_.back();
      if (watcher()) watcher()->request(request);
      if (request.type == MessageType::CloseSecureChannel) return;
      if (request.type == MessageType::Message) lastToken_ = request.tokenId;
      const PeerReply reply = peer_.script_(request);
      // The request stays unanswered, but late answers that are already due go out before the next
      // read.
      if (reply.hold) {
        if (!sendLate()) return;
        continue;
      }
      // An empty message means "no answer" just for a MSG. An OPN has it normally, so it is still
      // answered and the connection closes further down.
      if (reply.closeAfter && reply.message.empty() && request.type == MessageType::Message) {
        return;
      }
      if (request.type == MessageType::OpenSecureChannel) {
        answerOpen(request, reply);
      } else {
        answerMessage(request.requestId, request.tokenId, reply);
      }
      if (reply.closeAfter) return;
      if (!sendLate()) return;
    }
  }

 private:
  // The keys of one token by sender: client opens what arrives, server seals what goes out.
  struct Token {
    crypto::SymmetricKeys client;
    crypto::SymmetricKeys server;
  };

  const crypto::SecurityPolicy& policy() const { return peer_.policy_; }
  PeerWatcher* watcher() const { return peer_.options_.watcher; }

  void watchHello(const Bytes& chunk) {
    if (!watcher()) return;
    Cursor c{std::span(chunk).subspan(8)};
    c.readUInt32();  // protocol version
    // Braces evaluate their items from left to right, so the four reads follow the order of the
    // fields on the wire.
    SeenHello hello{number_, c.readUInt32(), c.readUInt32(), c.readUInt32(), c.readUInt32(), {}};
    hello.endpointUrl = decodeStringOrEmpty(c, "EndpointUrl");
    watcher()->hello(hello);
  }

  // The header fields of a chunk, shown to the watcher before anything is checked.
  SeenChunk arrived(const Bytes& chunk) {
    Cursor c(chunk);
    const transport::MessageHeader header = transport::readMessageHeader(c);
    SeenChunk seen{number_, header.messageType, header.chunkType, chunk.size(), c.readUInt32()};
    // In an OPN the policy URI follows the channel id, so there is no token id to read.
    if (header.messageType != MessageType::OpenSecureChannel) seen.tokenId = c.readUInt32();
    if (watcher()) watcher()->chunkArrived(seen);
    return seen;
  }
  bool encrypting() const { return secured_ && peer_.mode_ == MessageSecurityMode::SignAndEncrypt; }

  // The sizes recorded include the ACK. MSG_NOSIGNAL keeps a client that has already closed from
  // ending the test process with SIGPIPE.
  void send(Bytes chunk) {
    peer_.sent_.push_back(chunk.size());
    ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL);
  }

  void acknowledge() {
    Bytes ack = header("ACKF");
    const PeerOptions& o = peer_.options_;
    for (std::uint32_t v :
         {0u, o.receiveBufferSize, o.sendBufferSize, o.maxMessageSize, o.maxChunkCount}) {
      put(ack, v);
    }
    setChunkSize(ack, ack.size());
    send(std::move(ack));
  }

  // The sequence header and body of a request chunk, its security checked; opened keeps the
  // bytes they are in.
  std::span<const std::uint8_t> unseal(const Bytes& chunk, const std::string& letters,
                                       SeenRequest& request, Bytes& opened) {
    Cursor c{std::span(chunk).subspan(8)};
    request.channelId = c.readUInt32();
    if (letters == "OPN") {
      request.type = MessageType::OpenSecureChannel;
      const std::string uri = decodeStringOrEmpty(c, "policy");
      UaByteString sender, thumbprint;
      decode(c, sender);
      decode(c, thumbprint);
      // The cursor started behind the eight-byte message header, so its position is eight short of
      // the offset in the chunk.
      const std::size_t headerEnd = c.position() + 8;
      // Set by each OPN and kept for the messages that follow, whose own headers do not name a
      // policy.
      secured_ = uri != crypto::noSecurity().uri;
      if (!secured_) return std::span(chunk).subspan(headerEnd);
      if (uri != policy().uri) throw Broken("OPN: policy URI " + uri);
      request.senderCertificate = sender.value_or(Bytes{});
      // Must equal the expected certificate byte for byte; a null value or a chain is refused.
      if (sender != peer_.credentials_.clientCertificate.der()) {
        throw Broken("OPN: sender certificate");
      }
      const auto ours = peer_.credentials_.serverCertificate.thumbprint();
      if (!thumbprint || !std::ranges::equal(*thumbprint, ours)) throw Broken("OPN: thumbprint");
      return openAsymmetric(chunk, headerEnd, policy(), peer_.credentials_.serverKey, clientKey_,
                            opened);
    }
    if (letters != "MSG" && letters != "CLO") throw Broken("unexpected " + letters);
    // Every message after the OPN that issued the channel names it (OPC 10000-6, 6.7.2.2).
    if (request.channelId != channelId_) {
      throw Broken(letters + ": SecureChannelId " + std::to_string(request.channelId) +
                   " instead of the issued " + std::to_string(channelId_));
    }
    request.type = letters == "MSG" ? MessageType::Message : MessageType::CloseSecureChannel;
    request.tokenId = c.readUInt32();
    // The map belongs to this connection and nothing is removed from it, so after a renewal the
    // older tokens are still accepted.
    const auto token = tokens_.find(request.tokenId);
    if (token == tokens_.end()) throw Broken("MSG under an unknown token");
    // Eight bytes of message header, then channel id and token id, four each.
    if (!secured_) return std::span(chunk).subspan(16);
    // openSymmetric decrypts in place, so it works on a copy that the caller keeps alive for the
    // returned view.
    opened = chunk;
    return openSymmetric(opened, policy(), encrypting(), token->second.client);
  }

  // One count runs through OPN and MSG chunks alike and goes up with every chunk, not every
  // message.
  void sequenceHeader(Bytes& out, std::uint32_t requestId) {
    put(out, sequence_++);
    put(out, requestId);
  }

  void answerOpen(const SeenRequest& seen, const PeerReply& reply) {
    const auto open = decodedMessage<OpenSecureChannelRequest>(seen.message);
    // An Issue request names no channel yet; a Renew names the one it renews (OPC 10000-6,
    // 6.7.4).
    const bool issue = open.requestType == SecurityTokenRequestType::Issue;
    // Checked here and not in unseal, because Issue and Renew can be told apart only once the body
    // is decoded.
    if (seen.channelId != (issue ? 0 : channelId_)) {
      throw Broken(std::string("OPN ") + (issue ? "Issue" : "Renew") + ": SecureChannelId " +
                   std::to_string(seen.channelId));
    }
    if (open.securityMode != (secured_ ? peer_.mode_ : MessageSecurityMode::None)) {
      throw Broken("OPN: security mode");
    }
    const Bytes clientNonce = open.clientNonce.value_or(Bytes{});
    // Without security the nonce must be empty; null and empty count the same.
    if (clientNonce.size() != (secured_ ? policy().nonceLength : 0)) {
      throw Broken("OPN: client nonce length");
    }
    Bytes serverNonce;
    if (secured_) {
      const std::size_t length = policy().nonceLength;
      // The spoiled nonce has half the length, 16 bytes instead of 32 for example, and the keys
      // below are derived from it as it is.
      serverNonce = crypto::randomBytes(reply.spoil == Spoil::NonceLength ? length / 2 : length);
      peer_.serverNonces_.push_back(serverNonce);
    }
    // Token ids go on counting across connections: a token of an earlier channel is unknown
    // on this one.
    const std::uint32_t tokenId = peer_.nextToken_++;
    if (watcher()) watcher()->issued(number_, channelId_, tokenId, peer_.options_.tokenLifetimeMs);
    // The entry is needed without security too: unseal and answerMessage both look the token up.
    tokens_[tokenId] = {};
    if (secured_) {
      // The order of the nonces makes the two key sets differ: server nonce first gives the
      // client's keys, client nonce first the server's.
      tokens_[tokenId] = {crypto::deriveKeys(policy(), serverNonce, clientNonce),
                          crypto::deriveKeys(policy(), clientNonce, serverNonce)};
    }
    OpenSecureChannelResponse response;
    response.responseHeader.requestHandle = open.requestHeader.requestHandle;
    response.securityToken = {channelId_, tokenId, dateTimeNow(), peer_.options_.tokenLifetimeMs};
    response.serverNonce = serverNonce;
    Writer w;
    encodeMessage(w, response);

    Bytes out = header("OPNF");
    put(out, channelId_);
    const std::string_view uri = secured_ ? policy().uri : crypto::noSecurity().uri;
    putBytes(out, Bytes(uri.begin(), uri.end()));
    if (!secured_) {
      // A length of -1 marks a null ByteString: no sender certificate and no receiver thumbprint.
      put(out, 0xFFFFFFFF);
      put(out, 0xFFFFFFFF);
      sequenceHeader(out, seen.requestId);
      out.insert(out.end(), w.data().begin(), w.data().end());
      setChunkSize(out, out.size());
      send(std::move(out));
      return;
    }
    // Only the certificate named changes; the chunk is still signed with the server's key.
    const crypto::Certificate& sender = reply.spoil == Spoil::SenderCertificate
                                            ? peer_.credentials_.clientCertificate
                                            : peer_.credentials_.serverCertificate;
    const bool chain =
        reply.spoil != Spoil::SenderCertificate && !peer_.options_.senderCertificate.empty();
    putBytes(out, chain ? peer_.options_.senderCertificate : sender.der());
    const auto thumbprint = reply.spoil == Spoil::ReceiverThumbprint
                                ? peer_.credentials_.serverCertificate.thumbprint()
                                : peer_.credentials_.clientCertificate.thumbprint();
    putBytes(out, thumbprint);
    // Taken between the two headers: what comes before stays in clear, what follows is encrypted.
    const std::size_t headerEnd = out.size();
    sequenceHeader(out, seen.requestId);
    out.insert(out.end(), w.data().begin(), w.data().end());
    sealAsymmetric(out, headerEnd, policy(), peer_.credentials_.serverKey, clientKey_, reply.spoil);
    sendSpoiled(std::move(out), reply.spoil);
  }

  // What the script has for held requests now; false once the connection is to end.
  bool sendLate() {
    if (!peer_.options_.late) return true;
    // Sends everything that is due, one answer after another. An empty message with closeAfter
    // ends the connection without an answer.
    while (const std::optional<LateReply> late = peer_.options_.late(number_)) {
      if (late->reply.closeAfter && late->reply.message.empty()) return false;
      answerMessage(late->requestId, lastToken_, late->reply);
      if (late->reply.closeAfter) return false;
    }
    return true;
  }

  void answerMessage(std::uint32_t requestId, std::uint32_t requestToken, const PeerReply& reply) {
    const std::uint32_t tokenId = reply.tokenId != 0 ? reply.tokenId : requestToken;
    // at() throws for a token not issued on this connection, which ends it and is noted as a
    // problem.
    const crypto::SymmetricKeys& keys = tokens_.at(tokenId).server;
    const std::span<const std::uint8_t> whole(reply.message);
    // A message of 20000 bytes in bodies of 8000 goes out as 8000, 8000 and 4000; an empty one
    // still makes a single final chunk. chunkBodySize must be above 0 for the loop to advance.
    for (std::size_t at = 0;; at += reply.chunkBodySize) {
      const auto part = whole.subspan(at, std::min(reply.chunkBodySize, whole.size() - at));
      const bool last = at + reply.chunkBodySize >= whole.size();
      const Spoil spoil = last && secured_ ? reply.spoil : Spoil::None;
      Bytes out = header(last ? "MSGF" : "MSGC");
      put(out, channelId_);
      // The keys stay those of tokenId; only the number in the header is moved.
      put(out, spoil == Spoil::UnknownToken ? tokenId + 100 : tokenId);
      sequenceHeader(out, requestId);
      out.insert(out.end(), part.begin(), part.end());
      if (secured_) sealSymmetric(out, policy(), encrypting(), keys, spoil);
      // An unsecured chunk gets its size here; for a sealed one this writes the same value again,
      // so the signature still holds.
      setChunkSize(out, out.size());
      sendSpoiled(std::move(out), spoil);
      if (last) {
        if (watcher()) watcher()->answered(number_, requestId, reply.message);
        return;
      }
    }
  }

  void sendSpoiled(Bytes out, Spoil spoil) {
    if (spoil == Spoil::TruncatedCipherText) {
      // Five bytes less leaves no whole AES or RSA blocks. The size is fitted so that the client
      // takes the chunk as complete instead of waiting for the rest.
      out.resize(out.size() - 5);
      setChunkSize(out, out.size());
    }
    send(std::move(out));
  }

  SecuredPeer& peer_;
  // Owned by SecuredPeer::run, which closes it after the conversation.
  int fd_;
  int number_;
  std::uint32_t channelId_;
  crypto::PublicKey clientKey_;
  bool secured_ = false;
  std::map<std::uint32_t, Token> tokens_;
  std::uint32_t lastToken_ = 0;  // of the client's last MSG
  std::uint32_t sequence_ = 1;
};

// Keeps a reference to policy and the watcher pointer in options, so both must outlive the peer.
// The listener is bound before its port is read, in the order the members are declared.
SecuredPeer::SecuredPeer(const crypto::SecurityPolicy& policy, MessageSecurityMode mode,
                         PeerCredentials credentials, Script script, PeerOptions options)
    : policy_(policy),
      mode_(mode),
      credentials_(std::move(credentials)),
      script_(std::move(script)),
      options_(options),
      listener_(bindLoopback(0)),
      port_(boundPort(listener_.get())) {
  ::listen(listener_.get(), 4);
  // Started last, when every member is ready and the socket listens, so a client can connect as
  // soon as the constructor returns.
  thread_ = std::thread([this] { run(); });
}

// The thread uses the members, so it has to end before they are destroyed.
SecuredPeer::~SecuredPeer() { stop(); }

void SecuredPeer::join() {
  // Allows repeated calls, such as join() in a test followed by stop() in the destructor.
  if (thread_.joinable()) thread_.join();
}

void SecuredPeer::stop() {
  // Set before joining: the reader and the quiet loop watch this flag, and without it join() would
  // wait for their time limits.
  stopping_ = true;
  join();
}

std::string SecuredPeer::url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

void SecuredPeer::run() {
  for (int number = 1; number <= options_.connections; ++number) {
    // No client within the limit, or a stop, ends the whole run, not just this connection.
    if (!reader_.waitReadable(listener_.get())) return;
    UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
    if (peer.get() < 0) return;
    const int on = 1;
    ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Recorded before the conversation starts, so a connection that fails is listed too: 77, then
    // 78 and so on.
    channelIds_.push_back(kFirstChannelId + static_cast<std::uint32_t>(number - 1));
    try {
      Conversation(*this, peer.get(), number, channelIds_.back()).run();
    } catch (const std::exception& e) {
      // Caught for each connection, so the next one is still served; an exception leaving the
      // thread would end the process.
      problems_.push_back(e.what());
    }
  }
}

}  // namespace testsupport

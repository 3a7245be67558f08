/*
 * Plays the server end of an OPC UA secure channel for one client connection on loopback. The
 * constructor listens and starts a thread, which accepts the client and loops over its chunks: HEL
 * gets an acknowledgement, OPN is opened with RSA and issues a token with fresh keys, MSG and CLO
 * are opened with the keys of their token. Chunks gather into one request until the final one,
 * then the script chooses the reply, which can be spoiled at one chosen layer. The thread fills
 * requests_, sent_ and problems_ without a lock here, so they are settled only once join() has
 * returned.
 */
#include "secured_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <stdexcept>

#include "opcua/crypto/channel_keys.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"

namespace opcua::testing {
namespace {

using transport::ChunkType;
using transport::MessageType;

constexpr int kWaitMs = 5000;
constexpr std::uint32_t kChannelId = 77;
using Bytes = std::vector<std::uint8_t>;

// A check of the peer's own that failed: the connection ends.
struct Broken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The timeout applies to each wait, not to the whole read, so a slow sender that keeps sending is
// not cut off. Timeout, error and a closed connection all give false; n = 0 gives true without
// touching the socket.
bool readExact(int fd, std::uint8_t* into, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kWaitMs) <= 0) return false;
    const ssize_t got = ::recv(fd, into + done, n - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Bytes> readMessage(int fd) {
  Bytes whole(8);
  if (!readExact(fd, whole.data(), 8)) return std::nullopt;
  Cursor c{std::span(whole).subspan(4)};
  const std::uint32_t size = c.readUInt32();
  // The size counts the 8 header bytes, so anything smaller would make size - 8 below wrap around.
  // The upper bound of 1 MiB limits what a bad header can make this allocate.
  if (size < 8 || size > (1u << 20)) return std::nullopt;
  whole.resize(size);
  if (!readExact(fd, whole.data() + 8, size - 8)) return std::nullopt;
  return whole;
}

// Writes the size little-endian into bytes 4 to 7, so the chunk must already have its 8 header
// bytes. A chunk of 300 bytes gets 2C 01 00 00.
void setSize(Bytes& chunk) {
  const auto size = static_cast<std::uint32_t>(chunk.size());
  for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

// Takes three letters of message type and one of chunk type. The size field stays zero until the
// length on the wire is known.
Bytes header(const char* letters) {
  Bytes out(letters, letters + 4);
  out.resize(8);
  return out;
}

void put(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putBytes(Bytes& out, std::span<const std::uint8_t> bytes) {
  put(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The footer before the signature: the smallest padding that makes plain, the size bytes and
// the signature whole blocks, every byte of it the padding size. Returns where PaddingSize is.
std::size_t pad(Bytes& chunk, std::size_t plainSize, std::size_t block, std::size_t signature,
                bool extra) {
  // With plainSize 40, block 16 and signature 32, 40 + 1 + 32 = 73, so padding becomes 7 and the
  // total 80. The footer is then eight bytes of value 7.
  std::size_t padding = 0;
  while ((plainSize + 1 + (extra ? 1 : 0) + padding + signature) % block != 0) ++padding;
  const std::size_t at = chunk.size();
  chunk.push_back(static_cast<std::uint8_t>(padding));
  chunk.insert(chunk.end(), padding, static_cast<std::uint8_t>(padding));
  // Padding above 255 does not fit one byte: the low byte fills the padding and the high byte goes
  // last.
  if (extra) chunk.push_back(static_cast<std::uint8_t>(padding >> 8));
  return at;
}

// The padding size at the end of plain; throws for padding that is not what it should be.
std::size_t unpad(std::span<const std::uint8_t> plain, bool extra) {
  const std::size_t tail = extra ? 2 : 1;
  if (plain.size() < tail) throw Broken("no room for padding");
  const std::uint8_t low = plain[plain.size() - tail];
  // The byte before the optional high byte is the last padding byte, or PaddingSize itself when
  // there is no padding; both hold the low byte of the size.
  const std::size_t padding = low + (extra ? plain.back() * 256u : 0u);
  // Also keeps the start index of the loop below from wrapping around.
  if (padding + tail > plain.size()) throw Broken("padding longer than the chunk");
  for (std::size_t i = plain.size() - tail - padding; i < plain.size() - tail + (extra ? 0 : 1);
       ++i) {
    if (plain[i] != low) throw Broken("padding byte wrong");
  }
  // Counts the size bytes as well, so the caller can cut the whole footer off: a last byte of 7
  // without the extra byte gives 8.
  return padding + tail;
}

}  // namespace

// Keys of one token by sender: client opens what arrives, server secures what is sent.
struct SecuredPeer::Token {
  crypto::SymmetricKeys client;
  crypto::SymmetricKeys server;
};

SecuredPeer::SecuredPeer(const crypto::SecurityPolicy& policy, MessageSecurityMode mode,
                         PeerCredentials credentials, Script script, PeerOptions options)
    : policy_(policy),
      mode_(mode),
      credentials_(std::move(credentials)),
      script_(std::move(script)),
      options_(options),
      listener_(testsupport::bindLoopback(0)),
      port_(testsupport::boundPort(listener_.get())) {
  ::listen(listener_.get(), 1);
  // Started last, when the socket already listens: a client may connect as soon as the constructor
  // returns, and the backlog holds it until accept. The thread captures this, so the object must
  // stay where it is until join().
  thread_ = std::thread([this] { run(); });
}

SecuredPeer::~SecuredPeer() { join(); }

void SecuredPeer::join() {
  if (thread_.joinable()) thread_.join();
}

std::string SecuredPeer::url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

void SecuredPeer::run() {
  pollfd entry{listener_.get(), POLLIN, 0};
  // With no client in time the thread ends quietly and problems_ stays empty.
  if (::poll(&entry, 1, kWaitMs) <= 0) return;
  testsupport::UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
  if (peer.get() < 0) return;
  const int on = 1;
  ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // An exception leaving the thread function would terminate the process, so failures of the
  // decoders and crypto calls are recorded here along with Broken.
  try {
    serve(peer.get());
  } catch (const std::exception& e) {
    problems_.push_back(e.what());
  }
}

// Returns when the client closes, stays silent for kWaitMs, sends a bad size or sends CLO; a
// failed check leaves by exception instead.
void SecuredPeer::serve(int fd) {
  const crypto::PublicKey clientKey = credentials_.clientCertificate.publicKey();
  const crypto::PrivateKey& serverKey = credentials_.serverKey;
  const std::size_t clientKeyBytes = clientKey.sizeBytes();
  const std::size_t serverKeyBytes = serverKey.sizeBytes();
  const bool encrypting = mode_ == MessageSecurityMode::SignAndEncrypt;
  // Tokens are not removed, so messages under an earlier token still open after a renewal.
  std::map<std::uint32_t, Token> tokens;
  std::uint32_t nextToken = 1;
  // One counter for OPN and MSG chunks alike, raised for every chunk sent after the
  // acknowledgement.
  std::uint32_t sequence = 1;
  // Lives outside the loop because a request may span several chunks.
  SeenRequest pending;

  const auto send = [&](Bytes chunk) {
    sent_.push_back(chunk.size());
    ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
  };
  const auto sequenceHeader = [&](Bytes& out, std::uint32_t requestId) {
    put(out, sequence++);
    put(out, requestId);
  };

  while (auto message = readMessage(fd)) {
    Bytes& chunk = *message;
    const std::string letters(chunk.begin(), chunk.begin() + 3);
    if (letters == "HEL") {
      Bytes ack = header("ACKF");
      // Protocol version, the two buffer sizes, then maximum message size and chunk count, where 0
      // means no limit.
      for (std::uint32_t v : {0u, options_.receiveBufferSize, options_.sendBufferSize, 0u, 0u}) {
        put(ack, v);
      }
      setSize(ack);
      send(std::move(ack));
      continue;
    }
    Cursor c{std::span(chunk).subspan(8)};
    c.readUInt32();  // channel id
    SeenRequest& request = pending;
    request.chunkSizes.push_back(chunk.size());
    std::span<const std::uint8_t> plain;
    Bytes opened;
    if (letters == "OPN") {
      request.type = MessageType::OpenSecureChannel;
      if (decodeStringOrEmpty(c, "policy") != policy_.uri) throw Broken("OPN: policy URI");
      UaByteString sender, thumbprint;
      decode(c, sender);
      decode(c, thumbprint);
      if (sender != credentials_.clientCertificate.der()) throw Broken("OPN: sender certificate");
      const auto ours = credentials_.serverCertificate.thumbprint();
      if (!thumbprint || !std::ranges::equal(*thumbprint, ours)) throw Broken("OPN: thumbprint");
      // The cursor started 8 bytes into the chunk, so its position needs those 8 added to index
      // the chunk itself.
      const std::size_t headerEnd = c.position() + 8;
      const auto cipher = std::span(chunk).subspan(headerEnd);
      const Bytes decrypted = crypto::rsaDecrypt(serverKey, policy_.asymmetricEncryption, cipher);
      // The signature was made over the clear headers followed by the plaintext, so that sequence
      // is rebuilt before verifying.
      opened.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(headerEnd));
      opened.insert(opened.end(), decrypted.begin(), decrypted.end());
      const auto signedPart = std::span(opened).first(opened.size() - clientKeyBytes);
      if (!crypto::rsaVerify(clientKey, policy_.asymmetricSignature, signedPart,
                             std::span(opened).last(clientKeyBytes))) {
        throw Broken("OPN: client signature");
      }
      const auto padded = signedPart.subspan(headerEnd);
      // The client encrypts to the server's key, so that key's length decides on the extra size
      // byte: present above 256 bytes, that is 2048 bits.
      plain = padded.first(padded.size() - unpad(padded, serverKeyBytes > 256));
    } else if (letters == "MSG" || letters == "CLO") {
      request.type = letters == "MSG" ? MessageType::Message : MessageType::CloseSecureChannel;
      request.tokenId = c.readUInt32();
      const auto token = tokens.find(request.tokenId);
      if (token == tokens.end()) throw Broken("MSG under an unknown token");
      const crypto::SymmetricKeys& keys = token->second.client;
      opened = chunk;
      // The first 16 bytes stay clear: 8 of header, the channel id and the token id.
      const auto secured = std::span(opened).subspan(16);
      // Decrypts opened in place, and has to come before the HMAC, which covers the plaintext. A
      // 96-byte chunk has 80 encrypted bytes, the last 32 of them the signature, leaving 48 with
      // padding.
      if (encrypting) crypto::aesCbcDecrypt(keys.encryptingKey, keys.iv, secured);
      std::array<std::uint8_t, 32> mac;
      crypto::hmacSha256(keys.signingKey, std::span(opened).first(opened.size() - 32), mac);
      if (!std::ranges::equal(mac, std::span(opened).last(32))) throw Broken("MSG: signature");
      const auto padded = secured.first(secured.size() - 32);
      plain = encrypting ? padded.first(padded.size() - unpad(padded, false)) : padded;
    } else {
      throw Broken("unexpected " + letters);
    }
    Cursor sequenceCursor(plain);
    sequenceCursor.readUInt32();
    request.requestId = sequenceCursor.readUInt32();
    const auto body = plain.subspan(8);
    request.message.insert(request.message.end(), body.begin(), body.end());
    // The body starts after sequence number and request id. Until the final chunk, pending keeps
    // growing; its token and request ids are those of the latest chunk.
    if (chunk[3] != 'F') continue;

    Cursor typeCursor(request.message);
    NodeId typeId;
    decode(typeCursor, typeId);
    request.typeId = typeId.numeric();
    requests_.push_back(std::move(pending));
    // A moved-from request has unspecified contents, so it is reset before the next one gathers.
    pending = {};
    // Points into requests_ and stays valid for this round, since the next push_back comes in a
    // later one.
    const SeenRequest& seen = requests_.back();
    if (seen.type == MessageType::CloseSecureChannel) return;
    PeerReply reply = script_(seen);

    if (seen.type == MessageType::OpenSecureChannel) {
      Cursor whole(seen.message);
      // Decoded again only to move this cursor past the type id to the request's fields.
      decode(whole, typeId);
      OpenSecureChannelRequest open;
      decode(whole, open);
      if (open.securityMode != mode_) throw Broken("OPN: security mode");
      // A null nonce counts as empty and so meets the same length check.
      const Bytes clientNonce = open.clientNonce.value_or(Bytes{});
      if (clientNonce.size() != policy_.nonceLength) throw Broken("OPN: client nonce length");
      Bytes serverNonce = crypto::randomBytes(reply.spoil == Spoil::NonceLength ? 16 : 32);
      const std::uint32_t tokenId = nextToken++;
      // The nonces swap roles between the two directions, so each side gets its own keys. They use
      // the nonce actually sent, even one of spoiled length.
      tokens[tokenId] = {crypto::deriveKeys(policy_, serverNonce, clientNonce),
                         crypto::deriveKeys(policy_, clientNonce, serverNonce)};
      OpenSecureChannelResponse response;
      response.responseHeader.requestHandle = open.requestHeader.requestHandle;
      response.securityToken = {kChannelId, tokenId, dateTimeNow(), options_.tokenLifetimeMs};
      response.serverNonce = serverNonce;
      Writer w;
      encodeMessage(w, response);

      Bytes out = header("OPNF");
      put(out, kChannelId);
      putBytes(out, Bytes(policy_.uri.begin(), policy_.uri.end()));
      const crypto::Certificate& sender = reply.spoil == Spoil::SenderCertificate
                                              ? credentials_.clientCertificate
                                              : credentials_.serverCertificate;
      putBytes(out, sender.der());
      const auto thumbprint = reply.spoil == Spoil::ReceiverThumbprint
                                  ? credentials_.serverCertificate.thumbprint()
                                  : credentials_.clientCertificate.thumbprint();
      putBytes(out, thumbprint);
      const std::size_t headerEnd = out.size();
      sequenceHeader(out, seen.requestId);
      out.insert(out.end(), w.data().begin(), w.data().end());
      const std::size_t plainBlock =
          crypto::rsaPlainBlockSize(policy_.asymmetricEncryption, clientKeyBytes);
      const std::size_t paddingAt =
          pad(out, out.size() - headerEnd, plainBlock, serverKeyBytes, clientKeyBytes > 256);
      // Spoiled before signing, so the signature still verifies and only a padding check can
      // notice.
      if (reply.spoil == Spoil::Padding) out[paddingAt] ^= 1;
      // pad() made this division exact. With 256-byte keys and a plain block of 214, 642 bytes are
      // 3 blocks and 768 bytes on the wire.
      const std::size_t blocks = (out.size() - headerEnd + serverKeyBytes) / plainBlock;
      const std::size_t wireSize = headerEnd + blocks * clientKeyBytes;
      // The signature covers the size field, so the encrypted length must be written before
      // signing; setSize() would put in the shorter plaintext length.
      for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(wireSize >> (8 * i));
      const Bytes signature = crypto::rsaSign(serverKey, policy_.asymmetricSignature, out);
      out.insert(out.end(), signature.begin(), signature.end());
      // Changed before encrypting, so the chunk still decrypts and fails only at the signature.
      if (reply.spoil == Spoil::Signature) out.back() ^= 1;
      Bytes cipher;
      crypto::rsaEncrypt(clientKey, policy_.asymmetricEncryption, std::span(out).subspan(headerEnd),
                         cipher);
      out.resize(headerEnd);
      out.insert(out.end(), cipher.begin(), cipher.end());
      if (reply.spoil == Spoil::TruncatedCipherText) {
        out.resize(out.size() - 5);
        // The header matches the shortened chunk, so the reader gets a complete chunk whose
        // ciphertext is not whole blocks, rather than waiting for 5 more bytes.
        setSize(out);
      }
      send(std::move(out));
      continue;
    }

    // A reply token of 0 means the token of the request. Another id must have been issued, or at()
    // throws and the connection ends.
    const std::uint32_t tokenId = reply.tokenId != 0 ? reply.tokenId : seen.tokenId;
    const crypto::SymmetricKeys& keys = tokens.at(tokenId).server;
    const std::span<const std::uint8_t> whole(reply.message);
    // The at == 0 case sends one chunk for an empty message. A 25-byte message with chunkBodySize
    // 10 goes out as 10, 10 and 5; the size must be above zero for a non-empty message, or at
    // would not advance.
    for (std::size_t at = 0; at < whole.size() || at == 0; at += reply.chunkBodySize) {
      const auto part = whole.subspan(at, std::min(reply.chunkBodySize, whole.size() - at));
      const bool last = at + reply.chunkBodySize >= whole.size();
      // Only the last chunk is spoiled; those before it arrive intact.
      const Spoil spoil = last ? reply.spoil : Spoil::None;
      Bytes out = header(last ? "MSGF" : "MSGC");
      put(out, kChannelId);
      // Only the id in the header changes; the keys remain those of the real token.
      put(out, spoil == Spoil::UnknownToken ? tokenId + 100 : tokenId);
      sequenceHeader(out, seen.requestId);
      out.insert(out.end(), part.begin(), part.end());
      if (encrypting) {
        // Padding exists only when encrypting. Its plain size leaves out the 16 clear bytes but
        // includes the sequence header.
        const std::size_t paddingAt = pad(out, out.size() - 16, crypto::kAesBlockSize, 32, false);
        if (spoil == Spoil::Padding) out[paddingAt] ^= 1;
      }
      // The signature covers the size of the whole chunk, itself included.
      const std::size_t wireSize = out.size() + 32;
      // CBC keeps the length, so this size still holds after encryption.
      for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(wireSize >> (8 * i));
      std::array<std::uint8_t, 32> mac;
      crypto::hmacSha256(keys.signingKey, out, mac);
      out.insert(out.end(), mac.begin(), mac.end());
      if (spoil == Spoil::Signature) out.back() ^= 1;
      if (encrypting) {
        crypto::aesCbcEncrypt(keys.encryptingKey, keys.iv, std::span(out).subspan(16));
      }
      if (spoil == Spoil::TruncatedCipherText) {
        out.resize(out.size() - 5);
        setSize(out);
      }
      send(std::move(out));
      if (last) break;
    }
  }
}

}  // namespace opcua::testing

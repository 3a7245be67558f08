/*
 * Relays TCP connections between a client and a server on the loopback interface and damages
 * chosen answer chunks on the way. The acceptor thread pairs each accepted client with a new
 * server connection and gives both sockets to a pump thread. That thread passes the client's bytes
 * on as they arrive, but gathers the server's bytes into whole chunks, which forward sends on,
 * alters, holds back or answers with a hang-up. What to spoil and the count of chunks are shared
 * by the connections under mutex_, while the state in Link belongs to a single pump thread.
 */
#include "mitm_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto_reference.h"
#include "opcua/crypto/symmetric.h"

namespace testsupport {
namespace {

constexpr std::size_t kHeaderSize = 8;
// Message header, secure channel id and token id come in the clear; the rest is secured.
constexpr std::size_t kClearSize = 16;
// Bounds how long a thread sleeps before it looks at stopping_ again, and so how long the
// destructor waits for an idle one.
constexpr int kPollMs = 20;
// The least receive buffer a HEL may name (OPC 10000-6, 7.1.2.3).
constexpr std::uint32_t kAnswerChunkSize = 8192;

std::uint32_t uint32At(const std::uint8_t* p) {
  // Little-endian: the bytes 00 20 00 00 give 0x2000, which is 8192. The top byte is cast first
  // because shifting it as an int could reach the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t sizeOf(const std::uint8_t* header) { return uint32At(header + 4); }

// Must follow a change of length, or the client would wait for bytes that never come.
void setSize(std::vector<std::uint8_t>& chunk) {
  const auto size = static_cast<std::uint32_t>(chunk.size());
  for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

bool isMessage(const std::vector<std::uint8_t>& chunk) {
  return chunk.size() > kClearSize && std::memcmp(chunk.data(), "MSG", 3) == 0;
}

// The SecurityPolicyUri of an OPN chunk (OPC 10000-6, 6.7.2.3) ends in "#None".
bool namesPolicyNone(const std::vector<std::uint8_t>& chunk) {
  // The URI's length stands at offset 12, after the header and the channel id, and its text starts
  // at 16.
  if (chunk.size() < 16) return false;
  const std::uint32_t length = uint32At(chunk.data() + 12);
  const std::string_view none = "#None";
  if (length < none.size() || 16 + length > chunk.size()) return false;
  const std::string_view uri(reinterpret_cast<const char*>(chunk.data() + 16), length);
  return uri.ends_with(none);
}

bool isIntermediate(const std::vector<std::uint8_t>& chunk) { return chunk[3] == 'C'; }

// The secured part as a channel with other keys would send it: a plain text of the same
// length signed with HMAC-SHA256 and, under SignAndEncrypt, encrypted with AES-256-CBC under
// keys of its own.
void sealWithForeignKeys(std::vector<std::uint8_t>& chunk, Sealing sealing) {
  // The new random keys are unknown to both ends, so the chunk is well formed but its signature
  // cannot match.
  const std::vector<std::uint8_t> signingKey = opcua::crypto::randomBytes(32);
  const std::vector<std::uint8_t> encryptingKey = opcua::crypto::randomBytes(32);
  const std::vector<std::uint8_t> iv = opcua::crypto::randomBytes(16);
  const std::size_t signatureAt = chunk.size() - 32;
  // Zeroes the part between the clear header and the signature. In a chunk of 144 bytes that is 16
  // to 111, and the signature takes 112 to 143.
  std::fill(chunk.begin() + kClearSize, chunk.begin() + static_cast<long>(signatureAt), 0);
  const auto bytes = std::span(chunk);
  // The signature covers the clear header too, and is made before encrypting because the encrypted
  // part includes it.
  const Bytes mac = referenceMac(opcua::crypto::SymmetricSignature::HmacSha256, signingKey,
                                 bytes.first(signatureAt));
  std::copy(mac.begin(), mac.end(), bytes.begin() + static_cast<long>(signatureAt));
  if (sealing == Sealing::SignAndEncrypt) {
    referenceAesCbcEncrypt(encryptingKey, iv, bytes.subspan(kClearSize));
  }
}

}  // namespace

const char* tamperName(Tamper tamper) {
  switch (tamper) {
    case Tamper::None:
      return "none";
    case Tamper::FlipByte:
      return "flip a byte";
    case Tamper::CutShort:
      return "cut short";
    case Tamper::Replay:
      return "replay an earlier chunk";
    case Tamper::Swap:
      return "swap two chunks";
    case Tamper::Duplicate:
      return "duplicate a chunk";
    case Tamper::ForeignKey:
      return "inject a chunk of another key";
    case Tamper::Withhold:
      return "withhold a chunk";
    case Tamper::HangUp:
      return "hang up";
  }
  return "?";
}

struct MitmProxy::Link {
  std::vector<std::uint8_t> fromServer;
  // A channel without security (the one for GetEndpoints) has nothing to check a chunk by;
  // a channel that lost one chunk is closed by the client, which reads nothing after it.
  bool unsecured = false;
  bool spoiled = false;
  // The first secured MSG chunk of this connection, kept unaltered.
  std::optional<std::vector<std::uint8_t>> earliest;  // for Replay
  std::optional<std::vector<std::uint8_t>> held;      // for Swap
};

MitmProxy::MitmProxy(std::uint16_t serverPort, Sealing sealing)
    : serverPort_(serverPort),
      sealing_(sealing),
      listener_(bindLoopback(0)),
      port_(boundPort(listener_.get())) {
  // Listening starts before the constructor returns, so a client can connect to port() at once.
  // The thread comes last because it uses the other members.
  if (::listen(listener_.get(), 16) != 0) throw std::runtime_error("listen() failed");
  acceptor_ = std::thread([this] { accept(); });
}

MitmProxy::~MitmProxy() {
  stopping_ = true;
  // The acceptor is joined first: it is what appends to threads_, so afterwards the vector can be
  // walked without the lock.
  acceptor_.join();
  for (std::thread& t : threads_) t.join();
}

void MitmProxy::spoil(Tamper tamper, int every) {
  // Count and due mark start over together with the new setting, so no chunk counted under the old
  // one triggers it. Unless tamper is None, every must not be zero, as forward divides by it.
  std::lock_guard lock(mutex_);
  tamper_ = tamper;
  every_ = every;
  answerChunks_ = 0;
  due_ = false;
}

void MitmProxy::accept() {
  while (!stopping_) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    UniqueFd server = connectLoopback(serverPort_);
    if (server.get() < 0) {
      ::close(client);
      continue;
    }
    ++connections_;
    std::lock_guard lock(mutex_);
    // release() hands the server socket to the new thread, where pump takes ownership of both
    // descriptors.
    threads_.emplace_back([this, client, s = server.release()] { pump(client, s); });
  }
}

void MitmProxy::pump(int client, int server) {
  // Both sockets close on every return, so when either side ends, or forward returns false, the
  // other side is hung up on too.
  const UniqueFd clientFd(client);
  const UniqueFd serverFd(server);
  Link link;
  bool helloSeen = false;
  std::vector<std::uint8_t> buffer(65536);
  while (!stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    // Any event counts, not just POLLIN: after a hang-up or an error recv returns 0 or less, which
    // ends the connection.
    if (p[0].revents != 0) {
      const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + n);
      // The buffer size follows the 8 header bytes and the 4 of the protocol version, hence offset
      // 12.
      if (!helloSeen && bytes.size() >= 16 && std::memcmp(bytes.data(), "HEL", 3) == 0) {
        // The client's receive buffer, as the server is told it: small, so that a larger
        // answer comes in several chunks, which can be swapped and duplicated.
        for (int i = 0; i < 4; ++i) {
          bytes[12 + i] = static_cast<std::uint8_t>(kAnswerChunkSize >> (8 * i));
        }
      }
      helloSeen = true;
      if (!sendAll(server, bytes)) return;
    }
    if (p[1].revents != 0) {
      const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      link.fromServer.insert(link.fromServer.end(), buffer.begin(), buffer.begin() + n);
      while (link.fromServer.size() >= kHeaderSize) {
        const std::uint32_t size = sizeOf(link.fromServer.data());
        // An incomplete chunk stays in fromServer until more bytes arrive. A size of 0 would
        // otherwise erase nothing and loop for ever.
        if (size < kHeaderSize || link.fromServer.size() < size) break;
        std::vector<std::uint8_t> chunk(link.fromServer.begin(), link.fromServer.begin() + size);
        link.fromServer.erase(link.fromServer.begin(), link.fromServer.begin() + size);
        if (!forward(client, std::move(chunk), link)) return;
      }
    }
  }
}

bool MitmProxy::forward(int client, std::vector<std::uint8_t> chunk, Link& link) {
  if (link.held) {
    // The chunk after the held one goes first.
    std::vector<std::uint8_t> held = std::move(*link.held);
    link.held.reset();
    return sendAll(client, chunk) && sendAll(client, held);
  }
  // Has to come before the MSG check, since the OPN decides how the MSG chunks after it are
  // treated.
  if (std::memcmp(chunk.data(), "OPN", 3) == 0) link.unsecured = namesPolicyNone(chunk);
  if (!isMessage(chunk) || link.unsecured || link.spoiled) return sendAll(client, chunk);
  bool spoil = false;
  Tamper tamper = Tamper::None;
  {
    std::lock_guard lock(mutex_);
    tamper = tamper_;
    // The mark outlives this chunk: with Swap and every 3, a third chunk that is final leaves due_
    // set, and the next intermediate one is spoiled, on whichever connection it comes.
    if (tamper_ != Tamper::None && ++answerChunks_ % every_ == 0) due_ = true;
    const bool fits =
        (tamper_ != Tamper::Swap && tamper_ != Tamper::Duplicate) || isIntermediate(chunk);
    if (due_ && fits && (tamper_ != Tamper::Replay || link.earliest)) {
      due_ = false;
      spoil = true;
      link.spoiled = true;
      ++spoiled_;
    }
  }
  // Stored after the decision above, so a connection's first chunk is never chosen to replay
  // itself.
  if (!link.earliest) link.earliest = chunk;
  if (!spoil) return sendAll(client, chunk);
  switch (tamper) {
    case Tamper::FlipByte:
      // The middle of the secured part: for 116 bytes, index 16 + 50 = 66. isMessage has ensured
      // that this part is not empty.
      chunk[kClearSize + (chunk.size() - kClearSize) / 2] ^= 0xFF;
      break;
    case Tamper::CutShort:
      chunk.resize(chunk.size() - 5);
      setSize(chunk);
      break;
    case Tamper::Replay:
      chunk = *link.earliest;
      break;
    case Tamper::Swap:
      // Nothing is sent now; the next call sends its own chunk and then this one.
      link.held = std::move(chunk);
      return true;
    case Tamper::Duplicate:
      // The first copy goes out here, the second at the common send below.
      if (!sendAll(client, chunk)) return false;
      break;
    case Tamper::ForeignKey:
      sealWithForeignKeys(chunk, sealing_);
      break;
    case Tamper::Withhold:
      return true;
    case Tamper::HangUp:
      // Makes pump return, which closes both sockets.
      return false;
    case Tamper::None:
      break;
  }
  return sendAll(client, chunk);
}

}  // namespace testsupport

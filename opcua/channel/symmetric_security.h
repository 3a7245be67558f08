#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "opcua/channel/chunk_security.h"
#include "opcua/crypto/channel_keys.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/messages/enums.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::channel {

// The keys of one security token, both ways (OPC 10000-6, 6.7.5).
struct TokenKeys {
  std::uint32_t tokenId = 0;
  crypto::SymmetricKeys client;  // secure what we send
  crypto::SymmetricKeys server;  // check and decrypt what the server sends
};

// Both sides' keys from the nonces of one OpenSecureChannel exchange: the client's from the
// server nonce as secret and the client nonce as seed, the server's the other way round.
TokenKeys deriveTokenKeys(const crypto::SecurityPolicy& policy, std::uint32_t tokenId,
                          std::span<const std::uint8_t> clientNonce,
                          std::span<const std::uint8_t> serverNonce);

// The security of MSG and CLO chunks under the tokens of one channel (OPC 10000-6, 6.7.2):
// we send with the newest token from the moment it is issued; the server's chunks may come
// under the token before it until the server switches, so its keys are kept until then.
// Each token's keys become OpenSSL contexts once, when it is added, and live as long as the
// token does. Under SecurityPolicy None it only keeps the token ids.
class SymmetricSecurity {
 public:
  // For a new channel under policy: no token yet.
  void reset(const crypto::SecurityPolicy& policy, MessageSecurityMode mode);
  // A token just issued; the current one becomes the previous.
  void addToken(TokenKeys keys);
  std::uint32_t currentTokenId() const { return current_ ? current_->id : 0; }
  // Seals our chunks under the current token; null when chunks are not secured.
  ChunkSealer* sealer() { return secured() ? &sealer_ : nullptr; }
  // A received MSG chunk under tokenId, from after its security header: checks the token and,
  // when secured, opens it under that token's keys (ChunkOpener::unseal). Returns the
  // sequence header and body, valid until the next open(). Throws
  // StackError(BadSecureChannelTokenUnknown) for a token that is neither the current nor the
  // previous one, and StackError(BadSecurityChecksFailed) for a chunk that fails a check.
  std::span<const std::uint8_t> open(const transport::Chunk& chunk, std::uint32_t tokenId,
                                     std::span<const std::uint8_t> afterSecurityHeader);

 private:
  // One token: its id and, when secured, the contexts of our keys (seal) and of the server's
  // (open).
  struct Token {
    std::uint32_t id = 0;
    std::optional<crypto::SymmetricContexts> seal;
    std::optional<crypto::SymmetricContexts> open;
  };
  // Signs and encrypts with our keys of the current token.
  class Sealer final : public ChunkSealer {
   public:
    explicit Sealer(const SecuredLayout& layout) : ChunkSealer(layout) {}
    crypto::SymmetricContexts* contexts = nullptr;

   protected:
    void appendSignature(std::vector<std::uint8_t>& chunk) override;
    void encrypt(std::vector<std::uint8_t>& chunk, std::size_t from) override;
  };
  // Decrypts and verifies with the server's keys of the token a chunk names.
  class Opener final : public ChunkOpener {
   public:
    explicit Opener(const SecuredLayout& layout);
    crypto::SymmetricContexts* contexts = nullptr;

   protected:
    std::size_t decrypt(std::span<std::uint8_t> cipherText) override;
    bool verify(std::span<const std::uint8_t> signedBytes,
                std::span<const std::uint8_t> signature) override;
  };

  bool secured() const { return mode_ != MessageSecurityMode::None; }

  const crypto::SecurityPolicy* policy_ = &crypto::noSecurity();
  MessageSecurityMode mode_ = MessageSecurityMode::None;
  std::optional<Token> current_;
  std::optional<Token> previous_;
  Sealer sealer_{SecuredLayout{}};
  Opener opener_{SecuredLayout{}};
};

}  // namespace opcua::channel

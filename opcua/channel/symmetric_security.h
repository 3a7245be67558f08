#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "opcua/channel/chunk_security.h"
#include "opcua/crypto/channel_keys.h"
#include "opcua/crypto/security_policy.h"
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
// Under SecurityPolicy None it only keeps the token ids.
class SymmetricSecurity {
 public:
  // For a new channel under policy: no token yet.
  void reset(const crypto::SecurityPolicy& policy, MessageSecurityMode mode);
  // A token just issued; the current one becomes the previous.
  void addToken(TokenKeys keys);
  std::uint32_t currentTokenId() const { return current_ ? current_->tokenId : 0; }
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
  // Signs and encrypts with our keys of the current token.
  class Sealer final : public ChunkSealer {
   public:
    Sealer(const SecuredLayout& layout, crypto::SymmetricSignature signature)
        : ChunkSealer(layout), signature_(signature) {}
    const crypto::SymmetricKeys* keys = nullptr;

   protected:
    void appendSignature(std::vector<std::uint8_t>& chunk) override;
    void encrypt(std::vector<std::uint8_t>& chunk, std::size_t from) override;

   private:
    crypto::SymmetricSignature signature_;
  };
  // Decrypts and verifies with the server's keys of the token a chunk names.
  class Opener final : public ChunkOpener {
   public:
    Opener(const SecuredLayout& layout, crypto::SymmetricSignature signature);
    const crypto::SymmetricKeys* keys = nullptr;

   protected:
    void decrypt(std::vector<std::uint8_t>& chunk, std::size_t from) override;
    bool verify(std::span<const std::uint8_t> signedBytes,
                std::span<const std::uint8_t> signature) override;

   private:
    crypto::SymmetricSignature signature_;
  };

  bool secured() const { return mode_ != MessageSecurityMode::None; }

  MessageSecurityMode mode_ = MessageSecurityMode::None;
  std::optional<TokenKeys> current_;
  std::optional<TokenKeys> previous_;
  Sealer sealer_{SecuredLayout{}, crypto::SymmetricSignature{}};
  Opener opener_{SecuredLayout{}, crypto::SymmetricSignature{}};
};

}  // namespace opcua::channel

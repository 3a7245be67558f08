#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "opcua/channel/channel_security.h"
#include "opcua/channel/chunk_security.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua::channel {

// The asymmetric security of OpenSecureChannel under a secured policy (OPC 10000-6, 6.7.2.3,
// 6.7.4): we sign with our private key and encrypt for the server's public key, in either
// secured mode; the server's answer comes encrypted for our key and signed with the server's.
class AsymmetricSecurity final : public ChunkSealer, public ChunkOpener {
 public:
  // security holds a secured policy with both certificates and our key.
  explicit AsymmetricSecurity(const ChannelSecurity& security);

  // The security header of our OPN chunks: policy URI, our certificate, the thumbprint of
  // the server's.
  std::span<const std::uint8_t> securityHeader() const { return securityHeader_; }

  // A received OPN chunk whose security header named senderCertificate and
  // receiverThumbprint, with the rest after that header: checks that the server's
  // certificate sent it to ours, then opens it (ChunkOpener::unseal). Returns the sequence
  // header and body, valid until the next open(). Throws
  // StackError(BadSecurityChecksFailed) for a chunk that fails a check.
  std::span<const std::uint8_t> open(const transport::Chunk& chunk,
                                     std::span<const std::uint8_t> senderCertificate,
                                     std::span<const std::uint8_t> receiverThumbprint,
                                     std::span<const std::uint8_t> afterSecurityHeader);

 protected:
  void appendSignature(std::vector<std::uint8_t>& chunk) override;
  void encrypt(std::vector<std::uint8_t>& chunk, std::size_t from) override;
  std::size_t decrypt(std::span<std::uint8_t> cipherText) override;
  bool verify(std::span<const std::uint8_t> signedBytes,
              std::span<const std::uint8_t> signature) override;

 private:
  const crypto::SecurityPolicy& policy_;
  crypto::PrivateKey ownKey_;
  crypto::PublicKey serverKey_;
  std::vector<std::uint8_t> serverCertificate_;
  std::array<std::uint8_t, 20> ownThumbprint_;
  std::vector<std::uint8_t> securityHeader_;
};

}  // namespace opcua::channel

#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "opcua/crypto/security_policy.h"

namespace opcua::crypto {

// The keys one side secures its messages with (OPC 10000-6, 6.7.5).
struct SymmetricKeys {
  std::vector<std::uint8_t> signingKey;
  std::vector<std::uint8_t> encryptingKey;
  std::vector<std::uint8_t> iv;
};

// The policy's key derivation (P_SHA256, say) of secret and seed cut into signing key, encrypting
// key and IV. The client's keys take the server nonce as secret and the client nonce as seed; the
// server's keys the reverse.
SymmetricKeys deriveKeys(const SecurityPolicy& policy, std::span<const std::uint8_t> secret,
                         std::span<const std::uint8_t> seed);

}  // namespace opcua::crypto

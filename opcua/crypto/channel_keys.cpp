#include "opcua/crypto/channel_keys.h"

#include "opcua/crypto/symmetric.h"

namespace opcua::crypto {

SymmetricKeys deriveKeys(const SecurityPolicy& policy, std::span<const std::uint8_t> secret,
                         std::span<const std::uint8_t> seed) {
  // OPC 10000-6, 6.7.5, Table 49: signing key at offset 0, then the encrypting key, then the IV
  // of one cipher block.
  const std::size_t signing = policy.signingKeyLength;
  const std::size_t encrypting = policy.encryptingKeyLength;
  const std::vector<std::uint8_t> bytes = deriveKeyMaterial(
      policy.keyDerivation, secret, seed, signing + encrypting + policy.symmetricBlockSize);
  const auto at = [&bytes](std::size_t offset) {
    return bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  SymmetricKeys keys;
  keys.signingKey.assign(at(0), at(signing));
  keys.encryptingKey.assign(at(signing), at(signing + encrypting));
  keys.iv.assign(at(signing + encrypting), bytes.end());
  return keys;
}

}  // namespace opcua::crypto

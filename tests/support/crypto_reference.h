#pragma once

#include <cstdint>
#include <span>

#include "bytes.h"
#include "opcua/crypto/symmetric.h"

// The symmetric primitives of a secured channel once more, on OpenSSL's one-shot calls with
// fresh contexts each time: what the test peers sign, check, encrypt and decrypt chunks with,
// and what the product's SymmetricContexts are compared with. It takes only the algorithm's
// name from the product and calls none of its code, so that a fault there shows as a mismatch
// here; it is itself checked against node-opcua-crypto (tests/unit/crypto).
namespace testsupport {

// The HMAC of data under key by algorithm (32 bytes for HMAC-SHA256, 20 for HMAC-SHA1).
Bytes referenceMac(opcua::crypto::SymmetricSignature algorithm, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> data);
// Whether signature is the HMAC of data under key.
bool referenceMacMatches(opcua::crypto::SymmetricSignature algorithm,
                         std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> signature);

// AES-CBC without padding, AES-128 or AES-256 by the key's length; data is whole 16-byte blocks
// and is replaced by the result. Throws std::runtime_error for other sizes.
void referenceAesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                            std::span<std::uint8_t> data);
void referenceAesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                            std::span<std::uint8_t> data);

}  // namespace testsupport

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "bytes.h"
#include "opcua/crypto/channel_keys.h"
#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/security_policy.h"

// The security of one chunk as a server side applies and checks it (OPC 10000-6, 6.7.2), with
// padding and sizes of its own and the reference primitives of crypto_reference.h for the
// symmetric part, so that a peer built on it checks the client's channel rather than agreeing
// with it. The secured peer and the conversation fuzzer's server share it.
namespace testsupport {

// How a server spoils the security of the last chunk of one answer.
enum class Spoil {
  None,
  Signature,            // one signature byte flipped
  Padding,              // a padding byte wrong, signed as it is
  TruncatedCipherText,  // the last bytes cut off, the message size fitted to it
  UnknownToken,         // secured under the right keys, but naming another token
  SenderCertificate,    // OPN: another certificate than the server's
  ReceiverThumbprint,   // OPN: the thumbprint of another certificate
  NonceLength,          // OPN: a server nonce of the wrong length
};

// A chunk whose security does not hold.
struct SecurityBroken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The MessageSize field of a chunk.
void setChunkSize(Bytes& chunk, std::size_t size);

// The footer before the signature: the smallest padding that makes plain, the size bytes and
// the signature whole blocks, every byte of it the padding size. Returns where PaddingSize is.
std::size_t appendPadding(Bytes& chunk, std::size_t plainSize, std::size_t block,
                          std::size_t signature, bool extra);
// The size of the padding and its size bytes at the end of plain; throws SecurityBroken for
// padding that is not what it should be.
std::size_t paddingLength(std::span<const std::uint8_t> plain, bool extra);

// Pads (when encrypting), sizes, signs and encrypts a MSG or CLO chunk of header, token id,
// sequence header and body, under the sender's keys; spoil Signature or Padding spoils it.
void sealSymmetric(Bytes& chunk, const opcua::crypto::SecurityPolicy& policy, bool encrypt,
                   const opcua::crypto::SymmetricKeys& keys, Spoil spoil = Spoil::None);
// Decrypts chunk in place and checks its signature and padding under the sender's keys: the
// sequence header and body. Throws SecurityBroken.
std::span<const std::uint8_t> openSymmetric(Bytes& chunk,
                                            const opcua::crypto::SecurityPolicy& policy,
                                            bool encrypt, const opcua::crypto::SymmetricKeys& keys);

// Pads, sizes, signs with ours and encrypts for theirs an OPN chunk whose asymmetric security
// header ends at headerEnd, the sequence header and body after it.
void sealAsymmetric(Bytes& chunk, std::size_t headerEnd,
                    const opcua::crypto::SecurityPolicy& policy,
                    const opcua::crypto::PrivateKey& ours, const opcua::crypto::PublicKey& theirs,
                    Spoil spoil = Spoil::None);
// Decrypts with ours and checks the signature by theirs of an OPN chunk whose asymmetric
// security header ends at headerEnd; opened keeps the plain chunk. The sequence header and
// body. Throws SecurityBroken.
std::span<const std::uint8_t> openAsymmetric(std::span<const std::uint8_t> chunk,
                                             std::size_t headerEnd,
                                             const opcua::crypto::SecurityPolicy& policy,
                                             const opcua::crypto::PrivateKey& ours,
                                             const opcua::crypto::PublicKey& theirs, Bytes& opened);

}  // namespace testsupport

/*
 * Builds and takes apart the secured chunks of a test server in two mirrored pairs, one under
 * symmetric keys, the other under RSA keys. Sealing pads, writes the size, signs and then
 * encrypts, because the signature covers both the padding and the final size. Opening decrypts,
 * checks the signature and only then strips the padding. The opening functions return views into a
 * buffer the caller owns, which must outlive them.
 */
#include "secured_framing.h"

#include "crypto_reference.h"
#include "opcua/crypto/symmetric.h"

namespace testsupport {

using namespace opcua;

// Writes bytes 4 to 7, lowest byte first, so the chunk must already hold its eight header bytes.
void setChunkSize(Bytes& chunk, std::size_t size) {
  for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

std::size_t appendPadding(Bytes& chunk, std::size_t plainSize, std::size_t block,
                          std::size_t signature, bool extra) {
  // With plainSize 28, signature 32 and block 16, 28 + 1 + 32 = 61, so padding becomes 3 and the
  // total 64.
  std::size_t padding = 0;
  while ((plainSize + 1 + (extra ? 1 : 0) + padding + signature) % block != 0) ++padding;
  const std::size_t at = chunk.size();
  chunk.push_back(static_cast<std::uint8_t>(padding));
  chunk.insert(chunk.end(), padding, static_cast<std::uint8_t>(padding));
  // A padding of 300 does not fit one byte: 0x2C is PaddingSize and the repeated value, and 0x01
  // goes last.
  if (extra) chunk.push_back(static_cast<std::uint8_t>(padding >> 8));
  return at;
}

std::size_t paddingLength(std::span<const std::uint8_t> plain, bool extra) {
  const std::size_t tail = extra ? 2 : 1;
  if (plain.size() < tail) throw SecurityBroken("no room for padding");
  // Each padding byte repeats PaddingSize, so its value can be read from the end before the start
  // is known; with no padding this is PaddingSize itself.
  const std::uint8_t low = plain[plain.size() - tail];
  const std::size_t padding = low + (extra ? plain.back() * 256u : 0u);
  // Also keeps the start index of the loop below from wrapping under zero.
  if (padding + tail > plain.size()) throw SecurityBroken("padding longer than the chunk");
  for (std::size_t i = plain.size() - tail - padding; i < plain.size() - tail + (extra ? 0 : 1);
       ++i) {
    if (plain[i] != low) throw SecurityBroken("padding byte wrong");
  }
  return padding + tail;
}

void sealSymmetric(Bytes& chunk, const crypto::SecurityPolicy& policy, bool encrypt,
                   const crypto::SymmetricKeys& keys, Spoil spoil) {
  const std::size_t signatureSize = policy.symmetricSignatureSize;
  if (encrypt) {
    const std::size_t paddingAt =
        appendPadding(chunk, chunk.size() - 16, crypto::kAesBlockSize, signatureSize, false);
    // Flipped before the MAC is computed, so the signature still fits the chunk.
    if (spoil == Spoil::Padding) chunk[paddingAt] ^= 1;
  }
  // The signature covers the size of the whole chunk, itself included.
  setChunkSize(chunk, chunk.size() + signatureSize);
  const Bytes mac = referenceMac(policy.symmetricSignature, keys.signingKey, chunk);
  chunk.insert(chunk.end(), mac.begin(), mac.end());
  // Flipped before encryption, so the chunk still decrypts and the mismatch shows in the
  // signature.
  if (spoil == Spoil::Signature) chunk.back() ^= 1;
  if (encrypt) referenceAesCbcEncrypt(keys.encryptingKey, keys.iv, std::span(chunk).subspan(16));
}

std::span<const std::uint8_t> openSymmetric(Bytes& chunk, const crypto::SecurityPolicy& policy,
                                            bool encrypt, const crypto::SymmetricKeys& keys) {
  const std::size_t signatureSize = policy.symmetricSignatureSize;
  // Sixteen bytes of clear header and eight of sequence header are the least; the subtractions
  // below rely on it.
  if (chunk.size() < 16 + signatureSize + 8) throw SecurityBroken("chunk too short");
  const auto securedPart = std::span(chunk).subspan(16);
  if (encrypt) {
    if (securedPart.size() % crypto::kAesBlockSize != 0) {
      throw SecurityBroken("cipher text not whole blocks");
    }
    referenceAesCbcDecrypt(keys.encryptingKey, keys.iv, securedPart);
  }
  if (!referenceMacMatches(policy.symmetricSignature, keys.signingKey,
                           std::span(chunk).first(chunk.size() - signatureSize),
                           std::span(chunk).last(signatureSize))) {
    throw SecurityBroken("MSG: signature");
  }
  const auto padded = securedPart.first(securedPart.size() - signatureSize);
  return encrypt ? padded.first(padded.size() - paddingLength(padded, false)) : padded;
}

void sealAsymmetric(Bytes& chunk, std::size_t headerEnd, const crypto::SecurityPolicy& policy,
                    const crypto::PrivateKey& ours, const crypto::PublicKey& theirs, Spoil spoil) {
  const std::size_t theirBytes = theirs.sizeBytes();
  const std::size_t ourBytes = ours.sizeBytes();
  const std::size_t plainBlock = crypto::rsaPlainBlockSize(policy.asymmetricEncryption, theirBytes);
  const std::size_t paddingAt =
      appendPadding(chunk, chunk.size() - headerEnd, plainBlock, ourBytes, theirBytes > 256);
  if (spoil == Spoil::Padding) chunk[paddingAt] ^= 1;
  // The cipher text is longer than the plain text, yet its size must stand in the header before
  // signing. With 140 bytes to secure, a 256-byte signature and plain blocks of 214, padding fills
  // up to 428, two blocks, which become 512 bytes under a 256-byte key.
  const std::size_t blocks = (chunk.size() - headerEnd + ourBytes) / plainBlock;
  setChunkSize(chunk, headerEnd + blocks * theirBytes);
  const Bytes signature = crypto::rsaSign(ours, policy.asymmetricSignature, chunk);
  chunk.insert(chunk.end(), signature.begin(), signature.end());
  if (spoil == Spoil::Signature) chunk.back() ^= 1;
  Bytes cipher;
  crypto::rsaEncrypt(theirs, policy.asymmetricEncryption, std::span(chunk).subspan(headerEnd),
                     cipher);
  chunk.resize(headerEnd);
  chunk.insert(chunk.end(), cipher.begin(), cipher.end());
}

std::span<const std::uint8_t> openAsymmetric(std::span<const std::uint8_t> chunk,
                                             std::size_t headerEnd,
                                             const crypto::SecurityPolicy& policy,
                                             const crypto::PrivateKey& ours,
                                             const crypto::PublicKey& theirs, Bytes& opened) {
  const std::size_t theirBytes = theirs.sizeBytes();
  const Bytes decrypted =
      crypto::rsaDecrypt(ours, policy.asymmetricEncryption, chunk.subspan(headerEnd));
  // The signature covers the clear header too, so the plain chunk is put together again before it
  // is checked.
  opened.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(headerEnd));
  opened.insert(opened.end(), decrypted.begin(), decrypted.end());
  if (opened.size() < headerEnd + theirBytes) throw SecurityBroken("OPN: too short to be signed");
  const auto signedPart = std::span(opened).first(opened.size() - theirBytes);
  if (!crypto::rsaVerify(theirs, policy.asymmetricSignature, signedPart,
                         std::span(opened).last(theirBytes))) {
    throw SecurityBroken("OPN: client signature");
  }
  const auto padded = signedPart.subspan(headerEnd);
  // The key encrypted for decides on the second size byte: ours here, theirs when sealing.
  return padded.first(padded.size() - paddingLength(padded, ours.sizeBytes() > 256));
}

}  // namespace testsupport

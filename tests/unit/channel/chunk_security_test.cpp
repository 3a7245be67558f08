// The padding of encrypted chunks as the receiver checks it (OPC 10000-6, 6.7.2.5): what a
// sender may put there is cross-checked with node-opcua; here, what a hostile one might. Then
// received OPN and MSG chunks, made here with the primitives, through every check of opening
// them, each failure with its whole text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "crypto_reference.h"
#include "opcua/channel/asymmetric_security.h"
#include "opcua/channel/chunk_security.h"
#include "opcua/channel/symmetric_security.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"
#include "test_credentials.h"
#include "thrown.h"

namespace opcua::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Eight bytes of sequence header and the body, then the footer as given.
Bytes plainWith(std::size_t body, const Bytes& footer) {
  // The fill value 0x77 differs from the padding values used in the cases, so header and body
  // bytes cannot pass for padding.
  Bytes plain(kSequenceHeaderSize + body, 0x77);
  plain.insert(plain.end(), footer.begin(), footer.end());
  return plain;
}

Bytes repeated(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// Takes a by value and appends to that copy, so the caller's bytes stay unchanged and calls can be
// nested.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PaddingTest, WellFormedPaddingIsStripped) {
  struct Case {
    const char* what;
    std::size_t body;
    Bytes footer;
    bool extra;
  };
  // A footer is PaddingSize, then that many bytes of the same value, then ExtraPaddingSize where
  // extra is set. Six bytes of 5 are therefore one size byte and five of padding. Because the
  // values are equal, the size can be read from the end of the chunk, where the receiver has to
  // start.
  const Case cases[] = {
      {"no padding, only PaddingSize", 10, {0}, false},
      {"five bytes", 10, repeated(6, 5), false},
      {"no body", 0, repeated(4, 3), false},
      {"ExtraPaddingSize, no padding", 10, {0, 0}, true},
      // 300 bytes: PaddingSize 44 (300 & 0xFF), the padding all 44, ExtraPaddingSize 1.
      {"ExtraPaddingSize, 300 bytes", 10, concat(repeated(301, 44), {1}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes plain = plainWith(c.body, c.footer);
    // The length returned includes the sequence header. The case with five bytes has 8 + 10 + 6 =
    // 24 bytes and must give 18.
    EXPECT_EQ(lengthWithoutPadding(plain, c.extra), kSequenceHeaderSize + c.body);
  }
}

TEST(PaddingTest, MalformedPaddingFailsTheSecurityChecks) {
  struct Case {
    const char* what;
    Bytes plain;
    bool extra;
  };
  // The footer of nine nines claims 9 + 1 bytes out of 17, which would leave 7, less than the
  // sequence header of 8. {0, 1} with ExtraPaddingSize stands for 256 bytes of padding in a chunk
  // of 20. The last case is the well-formed one of 300 bytes with a single wrong value in the
  // middle, so checking the ends alone would miss it.
  const Case cases[] = {
      {"a padding byte differs", plainWith(10, {5, 5, 5, 4, 5, 5}), false},
      {"PaddingSize differs", plainWith(10, {4, 5, 5, 5, 5, 5}), false},
      {"longer than the chunk", plainWith(3, repeated(40, 40)), false},
      {"reaches into the sequence header", plainWith(0, repeated(9, 9)), false},
      {"nothing but a sequence header", plainWith(0, {}), false},
      {"cut short", Bytes{0}, false},
      {"ExtraPaddingSize claims 256 more", plainWith(10, {0, 1}), true},
      {"ExtraPaddingSize, a padding byte differs",
       plainWith(10, concat(concat(repeated(150, 44), {43}), concat(repeated(150, 44), {1}))),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        testsupport::thrownBy<StackError>([&] { lengthWithoutPadding(c.plain, c.extra); }).status(),
        status::BadSecurityChecksFailed);
  }
}

// A received chunk: the message header as the transport took it off, the rest as its body;
// held elsewhere (opened from a copy) or, as the transport hands it out, where it was received
// (opened in place).
struct Received {
  Bytes bytes;
  transport::Chunk chunk() const {
    // The three letters are packed with the first one lowest, so MSG becomes 0x47534D. The chunk
    // views bytes, and the Received must outlive it.
    return {static_cast<transport::MessageType>(bytes[0] | bytes[1] << 8 | bytes[2] << 16),
            static_cast<transport::ChunkType>(bytes[3]),
            std::span(bytes).subspan(transport::kMessageHeaderSize)};
  }
  transport::Chunk chunk(bool inPlace) {
    transport::Chunk c = chunk();
    // whole gives open the receiving buffer itself to work in. Left unset, open has nothing but
    // the read-only body and must use memory of its own.
    if (inPlace) c.whole = bytes;
    return c;
  }
  // The part that open has to verify or decrypt, behind the message header and a security header
  // of the given size.
  std::span<const std::uint8_t> after(std::size_t securityHeaderSize) const {
    return chunk().body.subspan(securityHeaderSize);
  }
};

// bytes with securedSize of what follows the headers left.
Bytes cut(Bytes bytes, std::size_t headersSize, std::size_t securedSize) {
  // headersSize counts the message header too. The MessageSize written in the chunk keeps its old
  // value; what the cases test is the length of the bytes at hand.
  bytes.resize(headersSize + securedSize);
  return bytes;
}

// message header and security header, then plain (sequence header, body, padding) and its
// signature under sign, the whole encrypted from the plain text on by encrypt.
template <class Sign, class Encrypt>
Received sealedByHand(std::string_view type, const Bytes& securityHeader, const Bytes& plain,
                      std::size_t securedSize, Sign sign, Encrypt encrypt) {
  Writer w;
  for (const char letter : type) w.writeByte(static_cast<std::uint8_t>(letter));
  w.writeByte('F');
  // The size is written before signing because the signature covers the headers as well. The final
  // length must therefore be known up front, which is why the caller passes securedSize: what
  // encrypt will return for plain text and signature together.
  w.writeUInt32(static_cast<std::uint32_t>(8 + securityHeader.size() + securedSize));
  w.writeBytes(securityHeader);
  w.writeBytes(plain);
  Bytes bytes = std::move(w).take();
  // At this point bytes holds both headers in the clear and the plain text, which is exactly what
  // the signature covers.
  const Bytes signature = sign(bytes);
  const std::size_t securedAt = 8 + securityHeader.size();
  // Signature and plain text are encrypted together, while the headers stay readable: the receiver
  // needs them to find its keys.
  Bytes secured(bytes.begin() + static_cast<std::ptrdiff_t>(securedAt), bytes.end());
  secured.insert(secured.end(), signature.begin(), signature.end());
  // Drops the plain text, so that the cipher text takes its place right behind the headers.
  bytes.resize(securedAt);
  const Bytes cipher = encrypt(secured);
  bytes.insert(bytes.end(), cipher.begin(), cipher.end());
  return {bytes};
}

Bytes withFlipped(Bytes bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// Its status and whole text, or "opens" with the sequence header and body it gave.
std::string outcome(const std::function<std::span<const std::uint8_t>()>& open) {
  // Success and failure both become a string, so one expected column serves the whole table. An
  // exception of another type is not caught and fails the test.
  try {
    const auto plain = open();
    return "opens " + std::to_string(plain.size()) + " bytes";
  } catch (const StackError& e) {
    return formatStatusCode(e.status()) + ": " + e.what();
  }
}

std::string failed(std::uint32_t status, const std::string& text) {
  return formatStatusCode(status) + ": " + text;
}

const crypto::SecurityPolicy& aes128() {
  return *crypto::securityPolicyByName("Aes128_Sha256_RsaOaep");
}

TEST(ChunkOpenerTest, MsgChunksThroughEveryCheck) {
  const Bytes clientNonce(32, 0x11), serverNonce(32, 0x22);
  // Fixed nonces give the same keys on each run. The chunks play the server's answers, so they are
  // sealed with the server's set of keys under token 4.
  const TokenKeys keys = deriveTokenKeys(aes128(), 4, clientNonce, serverNonce);
  const crypto::SymmetricKeys& server = keys.server;
  Writer header;
  header.writeUInt32(9);  // channel
  header.writeUInt32(4);  // token
  // Channel and token make 8 bytes, and the message header another 8. That is where after(8) and
  // the 16 in the cuts below come from.
  const Bytes securityHeader = std::move(header).take();
  const auto hmac = [&](const Bytes& signedBytes) {
    return testsupport::referenceMac(crypto::SymmetricSignature::HmacSha256, server.signingKey,
                                     signedBytes);
  };
  const auto aes = [&](Bytes plain) {
    testsupport::referenceAesCbcEncrypt(server.encryptingKey, server.iv, plain);
    return plain;
  };
  const auto asIs = [](Bytes plain) { return plain; };
  // Sequence header, 5 body bytes and a footer of 3 fill a block; with the HMAC three blocks.
  const Bytes goodPadding = plainWith(5, {2, 2, 2});
  // PaddingSize says 2, but the first padding byte is 1. The signature is made over these very
  // bytes and holds, so the padding check alone can refuse the chunk.
  const Bytes badPadding = plainWith(5, {2, 1, 2});
  const Received encrypted = sealedByHand("MSG", securityHeader, goodPadding, 48, hmac, aes);
  const Received misPadded = sealedByHand("MSG", securityHeader, badPadding, 48, hmac, aes);
  // Without encryption there is no footer at all: 8 bytes of sequence header, 5 of body and 32 of
  // HMAC make 45.
  const Received signedOnly = sealedByHand("MSG", securityHeader, plainWith(5, {}), 45, hmac, asIs);

  struct Case {
    const char* what;
    MessageSecurityMode mode;
    Bytes bytes;
    std::uint32_t token;
    std::string expected;
  };
  const std::string checks = formatStatusCode(status::BadSecurityChecksFailed) + ": ";
  // Sequence header and signature need 8 + 32 = 40 bytes, so two blocks (32) and 39 signed bytes
  // are too short, though 32 is a valid cipher length. Flipping byte 20 garbles the first cipher
  // block, padding included, yet the signature is what must be reported: it is checked before the
  // padding. Byte 28 of the signed chunk is its last body byte.
  const Case cases[] = {
      {"encrypted", MessageSecurityMode::SignAndEncrypt, encrypted.bytes, 4, "opens 13 bytes"},
      {"signed", MessageSecurityMode::Sign, signedOnly.bytes, 4, "opens 13 bytes"},
      {"unknown token", MessageSecurityMode::SignAndEncrypt, encrypted.bytes, 5,
       failed(status::BadSecureChannelTokenUnknown, "Antwort mit unbekanntem Token 5")},
      {"cut off a byte", MessageSecurityMode::SignAndEncrypt, cut(encrypted.bytes, 16, 47), 4,
       checks + "Chiffretext von 47 Bytes ist kein Vielfaches der Blockgröße 16"},
      {"no cipher text", MessageSecurityMode::SignAndEncrypt, cut(encrypted.bytes, 16, 0), 4,
       checks + "Chiffretext von 0 Bytes ist kein Vielfaches der Blockgröße 16"},
      {"two blocks", MessageSecurityMode::SignAndEncrypt, cut(encrypted.bytes, 16, 32), 4,
       checks + "Chunk zu kurz für Sequenz-Header und Signatur"},
      {"signed, too short", MessageSecurityMode::Sign, cut(signedOnly.bytes, 16, 39), 4,
       checks + "Chunk zu kurz für Sequenz-Header und Signatur"},
      {"cipher text flipped", MessageSecurityMode::SignAndEncrypt, withFlipped(encrypted.bytes, 20),
       4, checks + "Signatur des Chunks ungültig"},
      {"signed body flipped", MessageSecurityMode::Sign, withFlipped(signedOnly.bytes, 28), 4,
       checks + "Signatur des Chunks ungültig"},
      {"padding, signed as it is", MessageSecurityMode::SignAndEncrypt, misPadded.bytes, 4,
       checks + "Auffüllung ungültig"},
  };
  for (const Case& c : cases) {
    // Both ways of opening must give the same result and the same text, whether the check fails
    // before or after decryption.
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", from a copy"));
      SymmetricSecurity security;
      security.reset(aes128(), c.mode);
      security.addToken(keys);
      // A fresh copy for each round, because opening in place may overwrite the buffer and the
      // next round needs the chunk as it was sent.
      Received received{c.bytes};
      const transport::Chunk chunk = received.chunk(inPlace);
      EXPECT_EQ(outcome([&] { return security.open(chunk, c.token, received.after(8)); }),
                c.expected);
    }
  }
}

TEST(ChunkOpenerTest, OpnAnswersThroughEveryCheck) {
  const testsupport::Party& client = testsupport::client2048();
  const testsupport::Party& server = testsupport::server2048();
  const crypto::SecurityPolicy& policy = *crypto::securityPolicyByName("Basic256Sha256");
  // The certificate of the sender lets the receiver check the signature, and the thumbprint names
  // the certificate the chunk is encrypted for. The header's length depends on the certificate, so
  // it is measured below and not written as a number.
  const auto headerOf = [&](const crypto::Certificate& sender,
                            const crypto::Certificate& receiver) {
    Writer w;
    w.writeUInt32(9);  // channel
    encodeStringBytes(w, policy.uri);
    encodeByteStringBytes(w, sender.der());
    encodeByteStringBytes(w, receiver.thumbprint());
    return std::move(w).take();
  };
  const Bytes securityHeader = headerOf(server.certificate, client.certificate);
  // The answer is signed with the server's private key and encrypted with the client's public key,
  // so opening it takes the client's private key and the server's certificate.
  const auto rsaSigned = [&](const Bytes& signedBytes) {
    return crypto::rsaSign(server.key, policy.asymmetricSignature, signedBytes);
  };
  const auto forClient = [&](const Bytes& plain) {
    Bytes cipher;
    crypto::rsaEncrypt(client.certificate.publicKey(), policy.asymmetricEncryption, plain, cipher);
    return cipher;
  };
  // Sequence header, 161 body bytes, a footer of 3 and the signature of 256 take two plain
  // blocks of 214, two cipher blocks of 256.
  const Received answer =
      sealedByHand("OPN", securityHeader, plainWith(161, {2, 2, 2}), 512, rsaSigned, forClient);
  const Received misPadded =
      sealedByHand("OPN", securityHeader, plainWith(161, {2, 1, 2}), 512, rsaSigned, forClient);
  const Received forged = sealedByHand(
      "OPN", securityHeader, plainWith(161, {2, 2, 2}), 512,
      [](const Bytes&) { return Bytes(256, 0x5A); }, forClient);
  const std::size_t headersSize = 8 + securityHeader.size();
  // Ten plain bytes encrypt to one full block of 256, so the length check passes and the shortage
  // shows after decryption: 10 is less than the 8 + 256 needed.
  Bytes tooShort = cut(answer.bytes, headersSize, 0);
  const Bytes shortCipher = forClient(Bytes(10, 0x33));
  tooShort.insert(tooShort.end(), shortCipher.begin(), shortCipher.end());
  Bytes undecryptable = answer.bytes;
  // Only the second cipher block is overwritten. The first still decrypts, so the error has to
  // name the block that starts at byte 256.
  std::fill(undecryptable.end() - 256, undecryptable.end(), std::uint8_t{0xEE});

  struct Case {
    const char* what;
    Bytes bytes;
    const crypto::Certificate* sender;
    const crypto::Certificate* receiver;
    std::string expected;
  };
  const std::string checks = formatStatusCode(status::BadSecurityChecksFailed) + ": ";
  // The third party's key has 2048 bits as well, so the cases with another certificate differ in
  // identity and not in any length.
  const testsupport::Party& other = testsupport::party("Other2048", 2048);
  const crypto::Certificate* const serverCertificate = &server.certificate;
  const crypto::Certificate* const clientCertificate = &client.certificate;
  const Case cases[] = {
      {"as sent", answer.bytes, serverCertificate, clientCertificate, "opens 169 bytes"},
      {"another sender", answer.bytes, &other.certificate, clientCertificate,
       checks + "OPN-Antwort trägt ein anderes Zertifikat als das des Servers"},
      {"for another receiver", answer.bytes, serverCertificate, &other.certificate,
       checks + "OPN-Antwort ist nicht für unser Zertifikat verschlüsselt"},
      {"cut to 100 bytes", cut(answer.bytes, headersSize, 100), serverCertificate,
       clientCertificate,
       checks + "Chiffretext der OPN-Antwort von 100 Bytes ist kein Vielfaches der "
                "Schlüssellänge 256"},
      {"no cipher text", cut(answer.bytes, headersSize, 0), serverCertificate, clientCertificate,
       checks + "Chiffretext der OPN-Antwort von 0 Bytes ist kein Vielfaches der "
                "Schlüssellänge 256"},
      {"ten plain bytes", tooShort, serverCertificate, clientCertificate,
       checks + "OPN-Antwort zu kurz für Sequenz-Header und Signatur"},
      {"another signature", forged.bytes, serverCertificate, clientCertificate,
       checks + "Signatur der OPN-Antwort ungültig"},
      {"padding, signed as it is", misPadded.bytes, serverCertificate, clientCertificate,
       checks + "Auffüllung ungültig"},
  };
  for (const Case& c : cases) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", from a copy"));
      // The mode is Sign, yet the chunks are encrypted: an OPN is signed and encrypted in this
      // mode too.
      AsymmetricSecurity security(
          testsupport::channelSecurity(policy, MessageSecurityMode::Sign, client, server));
      Received received{c.bytes};
      const transport::Chunk chunk = received.chunk(inPlace);
      // Sender and thumbprint go to open as arguments, as if parsed from the security header. The
      // two cases with another certificate change these arguments and leave the chunk's bytes
      // alone.
      const Bytes sender = c.sender->der();
      const auto thumbprint = c.receiver->thumbprint();
      EXPECT_EQ(outcome([&] {
                  return security.open(chunk, sender, thumbprint,
                                       received.after(securityHeader.size()));
                }),
                c.expected);
    }
  }
  // A cipher block that does not decrypt: the decryption's own text after the OPN's.
  AsymmetricSecurity security(
      testsupport::channelSecurity(policy, MessageSecurityMode::Sign, client, server));
  const Received received{undecryptable};
  const std::string text = outcome([&] {
    return security.open(received.chunk(), server.certificate.der(),
                         client.certificate.thumbprint(), received.after(securityHeader.size()));
  });
  // Just the start of the text is compared, which keeps this case out of the table: what follows
  // it is not fixed here and is printed on failure.
  EXPECT_TRUE(text.starts_with(checks + "OPN-Antwort nicht entschlüsselbar: RSA-Entschlüsselung "
                                        "fehlgeschlagen (Block ab Byte 256)"))
      << text;
}

}  // namespace
}  // namespace opcua::channel

// What the primitives refuse: tampered signatures, cipher texts of the wrong size, keys and
// certificates that are none, and the policy table the channel and session read.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/evperr.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>
#include <openssl/rsaerr.h>

#include "crypto_reference.h"
#include "opcua/crypto/certificate.h"
#include "opcua/crypto/openssl_support.h"
#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "thrown.h"

namespace opcua::crypto {
namespace {

using testsupport::thrownBy;
using Bytes = std::vector<std::uint8_t>;

// Two 2048-bit keys serve all the tests here: key_ does the work and other_ stands for a wrong key
// of the same size. RSA key generation is slow, so they are made once per suite, and no test may
// change them. The literal 256 in the tests below is this key size in bytes, 2048 / 8, and has to
// move with it.
class RsaKeys : public ::testing::Test {
 protected:
  // gtest calls this once before the suite's first test. It builds a new fixture object for each
  // test, so keys kept in ordinary members would be generated again every time.
  static void SetUpTestSuite() {
    key_ = new PrivateKey(PrivateKey::generate(2048));
    other_ = new PrivateKey(PrivateKey::generate(2048));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  static PrivateKey* key_;
  static PrivateKey* other_;
};

// Static data members need these definitions outside the class. The pointers stay null until
// SetUpTestSuite has run.
PrivateKey* RsaKeys::key_ = nullptr;
PrivateKey* RsaKeys::other_ = nullptr;

// Under each scheme one genuine signature is first shown to verify; then one thing at a time is
// made wrong, so a refusal can only come from that change. Where the length is at fault the answer
// also has to be false: an exception would fail the test.
TEST_F(RsaKeys, TamperedSignatureDataOrKeyDoesNotVerify) {
  const Bytes data(100, 0x42);
  for (RsaSignature scheme :
       {RsaSignature::Pkcs1Sha256, RsaSignature::PssSha256, RsaSignature::Pkcs1Sha1}) {
    SCOPED_TRACE(scheme == RsaSignature::Pkcs1Sha256 ? "PKCS#1"
                 : scheme == RsaSignature::PssSha256 ? "PSS"
                                                     : "PKCS#1 SHA-1");
    const Bytes signature = rsaSign(*key_, scheme, data);
    EXPECT_TRUE(rsaVerify(key_->publicKey(), scheme, data, signature));

    Bytes flipped = signature;
    // The length stays right and only one bit in the middle byte, index 128 of 256, changes, so
    // this refusal does not come from a length check.
    flipped[signature.size() / 2] ^= 0x01;
    EXPECT_FALSE(rsaVerify(key_->publicKey(), scheme, data, flipped));
    Bytes changed = data;
    // Only the top bit of the last byte changes, 0x42 to 0xC2, which shows that the data is
    // covered up to its end.
    changed.back() ^= 0x80;
    EXPECT_FALSE(rsaVerify(key_->publicKey(), scheme, changed, signature));
    // Both keys have 2048 bits, so the signature has the length that other_ expects too and is
    // refused for the key alone.
    EXPECT_FALSE(rsaVerify(other_->publicKey(), scheme, data, signature));
    EXPECT_FALSE(rsaVerify(key_->publicKey(), scheme, data,
                           std::span(signature).first(signature.size() - 1)));
    EXPECT_FALSE(rsaVerify(key_->publicKey(), scheme, data, {}));
  }
  // The two schemes do not stand in for each other.
  EXPECT_FALSE(rsaVerify(key_->publicKey(), RsaSignature::PssSha256, data,
                         rsaSign(*key_, RsaSignature::Pkcs1Sha256, data)));
}

// There are two kinds of refusal with the same status: a size that is not made of whole 256-byte
// blocks, recognised by its text, and whole blocks that fail in decryption.
TEST_F(RsaKeys, CipherTextOfWrongLengthOrKeyIsRefused) {
  Bytes cipher;
  rsaEncrypt(key_->publicKey(), RsaEncryption::OaepSha1, Bytes(20, 7), cipher);
  ASSERT_EQ(cipher.size(), 256u);
  // Sizes 0, 255 and 257. Zero is arithmetically a multiple of 256, yet an empty cipher text has
  // to be refused with the same text as the other two.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"one byte short", Bytes(cipher.begin(), cipher.end() - 1)},
      {"one byte over",
       [&] {
         // The lambda is called on the spot, because push_back returns nothing that could
         // initialise the member.
         Bytes b = cipher;
         b.push_back(0);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    const StackError e =
        thrownBy<StackError>([&] { rsaDecrypt(*key_, RsaEncryption::OaepSha1, c.bytes); });
    EXPECT_EQ(e.status(), status::BadSecurityChecksFailed) << c.what;
    // The status is the same as for blocks that fail to decrypt, so only the text ("not a
    // multiple") proves that the size was the reason.
    EXPECT_NE(std::string(e.what()).find("kein Vielfaches"), std::string::npos) << e.what();
  }
  // Whole blocks that do not decrypt: another key, the other OAEP hash, a flipped byte.
  Bytes flipped = cipher;
  flipped[10] ^= 0x01;
  // Compares the status alone, so these checks do not tell one cause of a failed decryption from
  // another.
  const auto failsToDecrypt = [](const PrivateKey& key, RsaEncryption padding, const Bytes& b) {
    return thrownBy<StackError>([&] { rsaDecrypt(key, padding, b); }).status() ==
           status::BadSecurityChecksFailed;
  };
  EXPECT_TRUE(failsToDecrypt(*other_, RsaEncryption::OaepSha1, cipher));
  EXPECT_TRUE(failsToDecrypt(*key_, RsaEncryption::OaepSha256, cipher));
  EXPECT_TRUE(failsToDecrypt(*key_, RsaEncryption::OaepSha1, flipped));
  EXPECT_TRUE(failsToDecrypt(*key_, RsaEncryption::Pkcs1v15, cipher));
}

// First the block sizes are checked as plain arithmetic, then a real key shows that blocks of that
// size can be encrypted and that longer input is split. The second argument is the modulus length
// k in bytes.
TEST_F(RsaKeys, PlainBlocksAreAsLargeAsOaepAllows) {
  // RFC 8017, 7.1.1: k - 2 hLen - 2.
  EXPECT_EQ(rsaPlainBlockSize(RsaEncryption::OaepSha1, 256), 214u);
  // The hash length counts twice: 256 - 2 * 32 - 2 = 190, while the 20 bytes of SHA-1 leave 214.
  EXPECT_EQ(rsaPlainBlockSize(RsaEncryption::OaepSha256, 256), 190u);
  EXPECT_EQ(rsaPlainBlockSize(RsaEncryption::OaepSha1, 512), 470u);
  EXPECT_EQ(rsaPlainBlockSize(RsaEncryption::OaepSha256, 384), 318u);
  // 60 - 2 * 32 - 2 would be -6. The result is unsigned, so a key too small for the padding has to
  // give 0 and not a huge wrapped number.
  EXPECT_EQ(rsaPlainBlockSize(RsaEncryption::OaepSha256, 60), 0u);
  // RFC 8017, 7.2.1: k - 11.
  EXPECT_EQ(rsaPlainBlockSize(RsaEncryption::Pkcs1v15, 256), 245u);
  EXPECT_EQ(rsaPlainBlockSize(RsaEncryption::Pkcs1v15, 128), 117u);
  // The boundary case: 11 - 11 leaves no room for data.
  EXPECT_EQ(rsaPlainBlockSize(RsaEncryption::Pkcs1v15, 11), 0u);
  for (RsaEncryption padding :
       {RsaEncryption::OaepSha1, RsaEncryption::OaepSha256, RsaEncryption::Pkcs1v15}) {
    const std::size_t block = rsaPlainBlockSize(padding, key_->sizeBytes());
    // Exactly one block, one byte into a second block, and two full blocks: the lengths at which
    // an error of one in the splitting would show.
    for (std::size_t length : {block, block + 1, 2 * block}) {
      const Bytes plain(length, 0x5A);
      Bytes cipher;
      rsaEncrypt(key_->publicKey(), padding, plain, cipher);
      // The number of blocks is rounded up, and each becomes 256 bytes. With OaepSha1 (block 214),
      // 214 bytes give 256, 215 give (215 + 213) / 214 = 2 blocks or 512, and 428 also give 512.
      EXPECT_EQ(cipher.size(), (length + block - 1) / block * 256) << length;
      EXPECT_EQ(rsaDecrypt(*key_, padding, cipher), plain) << length;
    }
  }
}

// The key read back is judged by its use: what it signs has to verify under the public key of the
// original.
TEST_F(RsaKeys, PrivateKeyPemRoundTripAndRefusals) {
  const PrivateKey again = PrivateKey::fromPem(key_->toPem());
  const Bytes data(10, 1);
  EXPECT_TRUE(rsaVerify(key_->publicKey(), RsaSignature::Pkcs1Sha256, data,
                        rsaSign(again, RsaSignature::Pkcs1Sha256, data)));

  std::string truncated = key_->toPem();
  // Half of the text still has a valid beginning but has lost its END line.
  truncated.resize(truncated.size() / 2);
  // An elliptic-curve key gives well-formed PEM of a real private key that is not RSA, so parsing
  // alone is not enough to accept it. The caller owns the key and frees it below.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  ASSERT_NE(ec, nullptr);
  std::string ecPem;
  {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
    char* text = nullptr;
    // The pointer leads into the BIO's own buffer and is not a copy, so the text has to be copied
    // into ecPem before BIO_free.
    const long length = BIO_get_mem_data(bio, &text);
    ecPem.assign(text, static_cast<std::size_t>(length));
    BIO_free(bio);
  }
  EVP_PKEY_free(ec);
  // No text, text that is no PEM, half a key and a key of another kind all have to end in the same
  // status. The failure message is cut to 40 characters, so it does not print a whole key.
  for (const std::string& pem : {std::string(), std::string("kein Schlüssel"), truncated, ecPem}) {
    const StackError e = thrownBy<StackError>([&] { PrivateKey::fromPem(pem); });
    EXPECT_EQ(e.status(), status::BadSecurityChecksFailed) << pem.substr(0, 40);
  }
}

// One good certificate is varied into input that has to be refused: nothing, one byte missing, one
// byte too many, and filler. At the end the good one has to survive the way through PEM byte for
// byte.
TEST_F(RsaKeys, CertificateBytesThatAreNone) {
  const Certificate cert = makeSelfSignedCertificate(*key_, {"A", "urn:a", "a"});
  const Bytes& der = cert.der();
  Bytes trailing = der;
  // Bytes after a certificate are not simply ignored: a lone zero is refused, whereas
  // ChainGivesItsFirstCertificate shows that a further certificate in the same place is accepted.
  trailing.push_back(0x00);
  const Bytes cases[] = {{}, Bytes(der.begin(), der.end() - 1), trailing, Bytes(64, 0x30)};
  for (const Bytes& bytes : cases) {
    EXPECT_EQ(thrownBy<StackError>([&] { Certificate::fromDer(bytes); }).status(),
              status::BadCertificateInvalid)
        << bytes.size() << " bytes";
  }
  EXPECT_EQ(
      thrownBy<StackError>([] { Certificate::fromPem("-----BEGIN CERTIFICATE-----\n"); }).status(),
      status::BadCertificateInvalid);
  EXPECT_EQ(Certificate::fromPem(cert.toPem()).der(), der);
}

TEST_F(RsaKeys, ChainGivesItsFirstCertificate) {
  const Certificate leaf = makeSelfSignedCertificate(*key_, {"Leaf", "urn:leaf", "leaf"});
  const Certificate next = makeSelfSignedCertificate(*other_, {"Next", "urn:next", "next"});
  // A chain is the DER encodings one after the other with no separator, the leaf first.
  Bytes chain = leaf.der();
  chain.insert(chain.end(), next.der().begin(), next.der().end());
  const Certificate first = Certificate::fromDer(chain);
  // Equal DER shows that the bytes of the second certificate were left out, so the thumbprint is
  // that of the leaf alone as well.
  EXPECT_EQ(first.der(), leaf.der());
  EXPECT_EQ(first.thumbprint(), leaf.thumbprint());
  // Standing next in the chain does not make a certificate the issuer: the leaf was signed with
  // key_, and next carries the public key of other_.
  EXPECT_FALSE(leaf.issuedBy(next));
}

TEST(Symmetric, HashesAndRandom) {
  // FIPS 180-2 appendix examples for "abc".
  const Bytes abc = {'a', 'b', 'c'};
  // Only the first and last byte are compared. Index 19 is the last of SHA-1's 20 bytes, and index
  // 31 below is the last of SHA-256's 32.
  EXPECT_EQ(sha1(abc)[0], 0xA9);
  EXPECT_EQ(sha1(abc)[19], 0x9D);
  EXPECT_EQ(sha256(abc)[0], 0xBA);
  EXPECT_EQ(sha256(abc)[31], 0xAD);
  const Bytes a = randomBytes(32), b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two draws of 32 random bytes agree by chance once in 2^256, so this does not fail by accident.
  EXPECT_NE(a, b);
  EXPECT_TRUE(randomBytes(0).empty());
}

// Contexts whose MAC is under key; their cipher is of no concern here.
SymmetricContexts macUnder(SymmetricSignature algorithm, std::string_view key) {
  // The 32-byte cipher key and 16-byte IV are there only because the constructor refuses other
  // sizes, as RefuseWrongSizes shows. The MAC key may have any of the lengths used here, even the
  // four bytes of "Jefe".
  const Bytes keyBytes(key.begin(), key.end());
  return SymmetricContexts(algorithm, keyBytes, Bytes(32), Bytes(16));
}

TEST(SymmetricContexts, SignaturesByAlgorithm) {
  // RFC 4231, test case 2.
  const std::string_view key = "Jefe", data = "what do ya want for nothing?";
  const Bytes message(data.begin(), data.end());
  const Bytes expected = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                          0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                          0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
  // Inside this test the locals sha256 and sha1 hide the hash functions of the same names.
  SymmetricContexts sha256 = macUnder(SymmetricSignature::HmacSha256, key);
  // sign fills the buffer it is given and does not resize it, so the caller has to provide exactly
  // the MAC's length.
  Bytes signature(32);
  sha256.sign(message, signature);
  EXPECT_EQ(signature, expected);
  EXPECT_TRUE(sha256.verify(message, expected));

  // Used for the first and the last byte, so a comparison that misses either end of the signature
  // is caught.
  const auto flipped = [&](std::size_t at) {
    Bytes b = expected;
    b[at] ^= 0x01;
    return b;
  };
  Bytes longer = expected;
  longer.push_back(0);
  // A signature of the wrong length is answered with false, not with an exception: it comes from
  // the other side. A wrong buffer handed to sign, further down, throws instead.
  const struct {
    const char* what;
    Bytes signature;
  } refused[] = {
      {"first byte flipped", flipped(0)},
      {"last byte flipped", flipped(31)},
      {"one byte short", Bytes(expected.begin(), expected.end() - 1)},
      {"one byte more", longer},
      {"none", Bytes{}},
  };
  for (const auto& r : refused) EXPECT_FALSE(sha256.verify(message, r.signature)) << r.what;
  EXPECT_FALSE(macUnder(SymmetricSignature::HmacSha256, "Jeff").verify(message, expected));
  // RFC 2202, test case 2, and the length HMAC-SHA1 takes.
  const Bytes sha1Expected = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
                              0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
  SymmetricContexts sha1 = macUnder(SymmetricSignature::HmacSha1, key);
  Bytes sha1Signature(20);
  sha1.sign(message, sha1Signature);
  EXPECT_EQ(sha1Signature, sha1Expected);
  EXPECT_TRUE(sha1.verify(message, sha1Expected));
  // The 32-byte MAC of the other algorithm, made with the same key and message, is refused too.
  EXPECT_FALSE(sha1.verify(message, expected));
  sha1Signature[19] ^= 0x01;
  EXPECT_FALSE(sha1.verify(message, sha1Signature));
  Bytes wrong(32);
  // The status is BadInternalError and not a security one, because the size of the output buffer
  // is the calling code's mistake. The text names both sizes, 32 given and 20 needed.
  const StackError sha1Size = thrownBy<StackError>([&] { sha1.sign(message, wrong); });
  EXPECT_EQ(sha1Size.status(), status::BadInternalError);
  EXPECT_STREQ(sha1Size.what(), "HMAC-SHA1 in 32 Bytes statt 20");
  // Each policy's signature length is what its algorithm gives.
  for (const SecurityPolicy& p : securityPolicies().subspan(1)) {
    SymmetricContexts contexts = macUnder(p.symmetricSignature, key);
    Bytes out(p.symmetricSignatureSize);
    // If symmetricSignatureSize did not match the algorithm, sign would already throw here.
    contexts.sign(message, out);
    EXPECT_TRUE(contexts.verify(message, out)) << p.name;
  }
}

// A token's contexts give, chunk after chunk, exactly what the tests' reference gives for its
// keys: each chunk's MAC and cipher start afresh from the token's key and IV.
TEST(SymmetricContexts, AgreeWithTheReferenceChunkAfterChunk) {
  // One object per policy goes through all the lengths, so state left over from one chunk would
  // spoil the next and differ from the reference, which gets key and IV anew each time.
  for (const SecurityPolicy& p : securityPolicies().subspan(1)) {
    // The patterns do not overlap: signing key from 0x00, IV from 0x40, cipher key from 0x80, none
    // longer than 32 bytes. Keys swapped on the way would therefore give other results.
    Bytes signingKey(p.signingKeyLength), encryptingKey(p.encryptingKeyLength), iv(16);
    for (std::size_t i = 0; i < signingKey.size(); ++i)
      signingKey[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < encryptingKey.size(); ++i)
      encryptingKey[i] = static_cast<std::uint8_t>(0x80 + i);
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0x40 + i);
    SymmetricContexts contexts(p.symmetricSignature, signingKey, encryptingKey, iv);
    // All are multiples of 16, since encrypt refuses anything else. The second 16 has the same
    // content as the first and has to give the same cipher text after the 208 bytes between them;
    // 0 shows that an empty chunk is accepted.
    for (const std::size_t length : {16u, 208u, 16u, 8192u, 0u}) {
      Bytes plain(length);
      // The cast keeps the low byte: at length 208, byte 10 is 70 + 208 = 278, stored as 22.
      for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + length);
      Bytes signature(p.symmetricSignatureSize);
      contexts.sign(plain, signature);
      EXPECT_EQ(signature, testsupport::referenceMac(p.symmetricSignature, signingKey, plain))
          << p.name << ", " << length << " bytes";
      EXPECT_TRUE(contexts.verify(plain, signature)) << p.name;
      // back() and size() - 1 need at least one byte, so a policy without a signature would skip
      // this part.
      if (!signature.empty()) {
        signature.back() ^= 0x01;
        EXPECT_FALSE(contexts.verify(plain, signature)) << p.name;
        EXPECT_FALSE(contexts.verify(plain, std::span(signature).first(signature.size() - 1)))
            << p.name;
      }
      // Both encryptions work in place, so each gets its own copy of the plain text. The length
      // does not change, as no padding is added.
      Bytes expectedCipher = plain, cipher = plain;
      testsupport::referenceAesCbcEncrypt(encryptingKey, iv, expectedCipher);
      contexts.encrypt(cipher);
      EXPECT_EQ(cipher, expectedCipher) << p.name << ", " << length << " bytes";
      // The same object decrypts what it has just encrypted, so decryption too has to start from
      // the token's IV and not from where encryption stopped.
      contexts.decrypt(cipher);
      EXPECT_EQ(cipher, plain) << p.name << ", " << length << " bytes";
    }
  }
}

TEST(SymmetricContexts, RefuseWrongSizes) {
  const Bytes key16(16), key32(32), iv(16);
  // Each row has one wrong size and everything else right. 24 bytes is a key length AES itself
  // knows, but no policy here uses it for the cipher, and it is refused.
  const struct {
    const char* what;
    Bytes key, iv;
    const char* text;
  } keys[] = {
      {"key of 24", Bytes(24), iv, "AES-Verschlüsselung: Schlüssel mit 24 Bytes statt 16 oder 32"},
      {"key of 0", Bytes(), iv, "AES-Verschlüsselung: Schlüssel mit 0 Bytes statt 16 oder 32"},
      {"IV of 15", key16, Bytes(15), "AES-Verschlüsselung: IV mit 15 Bytes statt 16"},
      {"IV of 32", key32, Bytes(32), "AES-Verschlüsselung: IV mit 32 Bytes statt 16"},
  };
  for (const auto& k : keys) {
    // The constructor itself throws, so contexts with an unusable key or IV never come into being.
    const StackError e = thrownBy<StackError>(
        [&] { SymmetricContexts(SymmetricSignature::HmacSha256, key32, k.key, k.iv); });
    EXPECT_EQ(e.status(), status::BadSecurityChecksFailed) << k.what;
    EXPECT_EQ(std::string(e.what()), k.text) << k.what;
  }
  for (const Bytes& key : {key16, key32}) {
    SymmetricContexts contexts(SymmetricSignature::HmacSha256, key32, key, iv);
    // 17 is one byte over one block and 31 one byte under two. The same object is used on after
    // each refusal and still has to name the right operation, encrypting or decrypting.
    for (const std::size_t length : {31u, 17u}) {
      Bytes data(length);
      const StackError encrypting = thrownBy<StackError>([&] { contexts.encrypt(data); });
      EXPECT_EQ(encrypting.status(), status::BadSecurityChecksFailed);
      EXPECT_EQ(std::string(encrypting.what()),
                "AES-Verschlüsselung: " + std::to_string(length) +
                    " Bytes sind kein Vielfaches der Blockgröße 16");
      const StackError decrypting = thrownBy<StackError>([&] { contexts.decrypt(data); });
      EXPECT_EQ(decrypting.status(), status::BadSecurityChecksFailed);
      EXPECT_EQ(std::string(decrypting.what()),
                "AES-Entschlüsselung: " + std::to_string(length) +
                    " Bytes sind kein Vielfaches der Blockgröße 16");
    }
  }
  SymmetricContexts contexts(SymmetricSignature::HmacSha256, key32, key32, iv);
  // One byte either side of the 32 that HMAC-SHA256 gives: a buffer that is too large is refused
  // as well as one too small.
  for (const std::size_t size : {31u, 33u}) {
    Bytes out(size);
    const StackError e = thrownBy<StackError>([&] { contexts.sign(key16, out); });
    EXPECT_EQ(e.status(), status::BadInternalError);
    EXPECT_EQ(std::string(e.what()), "HMAC-SHA256 in " + std::to_string(size) + " Bytes statt 32");
  }
  // Moved, the contexts go on with the same keys.
  Bytes signature(32);
  // The source has just refused two calls to sign, so this also shows that a refusal leaves the
  // keys usable. contexts is not to be used after the move.
  SymmetricContexts moved = std::move(contexts);
  moved.sign(key16, signature);
  EXPECT_EQ(signature, testsupport::referenceMac(SymmetricSignature::HmacSha256, key32, key16));
}

TEST(SecurityPolicies, TableAsTheProfilesName) {
  const auto policies = securityPolicies();
  ASSERT_EQ(policies.size(), 6u);
  EXPECT_EQ(&policies[0], &noSecurity());
  EXPECT_EQ(noSecurity().uri, "http://opcfoundation.org/UA/SecurityPolicy#None");
  EXPECT_FALSE(noSecurity().deprecated);
  constexpr std::string_view kOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
  constexpr std::string_view kRsa15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
  constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
  constexpr std::string_view kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
  // OPC 10000-7: the profiles' algorithms, DerivedSignatureKeyLength, the AES key, the
  // SecureChannelNonceLength and the asymmetric key lengths, weakest first.
  const struct {
    std::string_view name;
    RsaEncryption encryption;
    std::string_view encryptionUri;
    RsaSignature signature;
    std::string_view signatureUri;
    SymmetricSignature hmac;
    // hmacSize, signingKey, aesKey and nonce are in bytes, but minBits and maxBits in bits. The
    // signing key need not be as long as the MAC: Basic256 has a 24-byte key and a 20-byte HMAC.
    std::size_t hmacSize;
    KeyDerivation prf;
    std::size_t signingKey;
    std::size_t aesKey;
    std::size_t nonce;
    std::size_t minBits;
    std::size_t maxBits;
    bool deprecated;
  } expected[] = {
      {"Basic128Rsa15", RsaEncryption::Pkcs1v15, kRsa15, RsaSignature::Pkcs1Sha1, kRsaSha1,
       SymmetricSignature::HmacSha1, 20, KeyDerivation::PSha1, 16, 16, 16, 1024, 2048, true},
      {"Basic256", RsaEncryption::OaepSha1, kOaep, RsaSignature::Pkcs1Sha1, kRsaSha1,
       SymmetricSignature::HmacSha1, 20, KeyDerivation::PSha1, 24, 32, 32, 1024, 2048, true},
      {"Aes128_Sha256_RsaOaep", RsaEncryption::OaepSha1, kOaep, RsaSignature::Pkcs1Sha256,
       kRsaSha256, SymmetricSignature::HmacSha256, 32, KeyDerivation::PSha256, 32, 16, 32, 2048,
       4096, false},
      {"Basic256Sha256", RsaEncryption::OaepSha1, kOaep, RsaSignature::Pkcs1Sha256, kRsaSha256,
       SymmetricSignature::HmacSha256, 32, KeyDerivation::PSha256, 32, 32, 32, 2048, 4096, false},
      {"Aes256_Sha256_RsaPss", RsaEncryption::OaepSha256,
       "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256", RsaSignature::PssSha256,
       "http://opcfoundation.org/UA/security/rsa-pss-sha2-256", SymmetricSignature::HmacSha256, 32,
       KeyDerivation::PSha256, 32, 32, 32, 2048, 4096, false},
  };
  // ASSERT ends the test on a mismatch, so policies[i + 1] below stays within the table.
  ASSERT_EQ(std::size(expected), policies.size() - 1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const SecurityPolicy& p = policies[i + 1];
    const auto& e = expected[i];
    SCOPED_TRACE(std::string(e.name));
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.uri, "http://opcfoundation.org/UA/SecurityPolicy#" + std::string(e.name));
    EXPECT_EQ(p.asymmetricEncryption, e.encryption);
    EXPECT_EQ(p.asymmetricEncryptionUri, e.encryptionUri);
    EXPECT_EQ(p.asymmetricSignature, e.signature);
    EXPECT_EQ(p.asymmetricSignatureUri, e.signatureUri);
    EXPECT_EQ(p.symmetricSignature, e.hmac);
    EXPECT_EQ(p.symmetricSignatureSize, e.hmacSize);
    EXPECT_EQ(p.signingKeyLength, e.signingKey);
    EXPECT_EQ(p.encryptingKeyLength, e.aesKey);
    EXPECT_EQ(p.symmetricBlockSize, 16u);
    EXPECT_EQ(p.keyDerivation, e.prf);
    EXPECT_EQ(p.nonceLength, e.nonce);
    EXPECT_EQ(p.minAsymmetricKeyBits, e.minBits);
    EXPECT_EQ(p.maxAsymmetricKeyBits, e.maxBits);
    EXPECT_EQ(p.deprecated, e.deprecated);
    EXPECT_EQ(policyLabel(p), std::string(e.name) + (e.deprecated ? " (veraltet)" : ""));
    // Both lookups have to return a pointer to the entry in the table itself, so results can be
    // compared by address.
    EXPECT_EQ(securityPolicyByUri(p.uri), &p);
    EXPECT_EQ(securityPolicyByName(p.name), &p);
  }
  EXPECT_EQ(securityPolicyByName("basic256sha256"), &policies[4]);
  EXPECT_EQ(securityPolicyByName("BASIC128RSA15"), &policies[1]);
  // An unknown name or URI gives null and does not throw, so callers have to test the pointer.
  EXPECT_EQ(securityPolicyByName("Basic192Rsa15"), nullptr);
  EXPECT_EQ(securityPolicyByUri("http://opcfoundation.org/UA/SecurityPolicy#Basic192"), nullptr);
}

// Where a system refuses SHA-1 signatures (a crypto policy of the distribution), OpenSSL
// answers with one of these; other failures are not to be reported as such a refusal.
TEST(Sha1Refusal, TheErrorsThatSayADigestIsRefused) {
  // Reason codes are numbered separately by each OpenSSL library. The X509 row carries the
  // provider's number for an invalid digest under another library and has to be false, so
  // refusesDigest must look at library and reason together.
  const struct {
    const char* what;
    unsigned long error;
    bool refusal;
  } cases[] = {
      {"digest not allowed", ERR_PACK(ERR_LIB_PROV, 0, PROV_R_DIGEST_NOT_ALLOWED), true},
      {"invalid digest (provider)", ERR_PACK(ERR_LIB_PROV, 0, PROV_R_INVALID_DIGEST), true},
      {"invalid digest (EVP)", ERR_PACK(ERR_LIB_EVP, 0, EVP_R_INVALID_DIGEST), true},
      {"unsupported algorithm", ERR_PACK(ERR_LIB_EVP, 0, EVP_R_UNSUPPORTED_ALGORITHM), true},
      {"bad signature", ERR_PACK(ERR_LIB_RSA, 0, RSA_R_BAD_SIGNATURE), false},
      {"data too large", ERR_PACK(ERR_LIB_RSA, 0, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE), false},
      {"invalid digest of another library", ERR_PACK(ERR_LIB_X509, 0, PROV_R_INVALID_DIGEST),
       false},
      {"no error", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(refusesDigest(c.error), c.refusal) << c.what;

  // The error OpenSSL itself leaves when a signature's digest cannot be had at all.
  ERR_clear_error();
  // No provider meets this property query, so the fetch fails on any machine, whatever its SHA-1
  // policy. It returns null, so there is nothing to free.
  EVP_MD* none = EVP_MD_fetch(nullptr, "SHA1", "provider=nowhere");
  EXPECT_EQ(none, nullptr);
  // Peeking leaves the error in OpenSSL's per-thread queue. The queue is emptied before the fetch
  // so that no older error is read here, and afterwards so that none reaches a later test.
  const unsigned long fetched = ERR_peek_last_error();
  EXPECT_NE(fetched, 0u);
  EXPECT_TRUE(refusesDigest(fetched)) << ERR_error_string(fetched, nullptr);
  ERR_clear_error();
  EXPECT_NE(std::string(kSha1Refused).find("SHA-1-Signaturen"), std::string::npos);
}

// This machine's OpenSSL signs with SHA-1, as the older policies need.
TEST_F(RsaKeys, Sha1SignaturesWhereTheSystemAllowsThem) {
  const Bytes data(64, 0x33);
  const Bytes signature = rsaSign(*key_, RsaSignature::Pkcs1Sha1, data);
  // An RSA signature is as long as the modulus, whatever the digest: 256 bytes although SHA-1
  // gives only 20.
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(rsaVerify(key_->publicKey(), RsaSignature::Pkcs1Sha1, data, signature));
  // Key, padding and data are the same and only the digest differs, so a SHA-1 signature cannot
  // pass where SHA-256 is required.
  EXPECT_FALSE(rsaVerify(key_->publicKey(), RsaSignature::Pkcs1Sha256, data, signature));
  Bytes flipped = signature;
  flipped[5] ^= 0x10;
  EXPECT_FALSE(rsaVerify(key_->publicKey(), RsaSignature::Pkcs1Sha1, data, flipped));
}

}  // namespace
}  // namespace opcua::crypto

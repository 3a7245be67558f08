// Cross-checks the cryptography against node-opcua-crypto, an independent implementation: the
// key derivation, HMAC and AES give its bytes, our RSA signatures and cipher texts are accepted
// there and its are accepted here, and it reads our certificates as we meant them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "crypto_reference.h"
#include "crypto_reference_script.h"
#include "hex.h"
#include "opcua/crypto/certificate.h"
#include "opcua/crypto/channel_keys.h"
#include "opcua/crypto/rsa_key.h"
#include "opcua/crypto/security_policy.h"
#include "opcua/crypto/symmetric.h"
#include "temp_folder.h"

namespace opcua::crypto {
namespace {

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::referenceAesCbcDecrypt;
using testsupport::referenceAesCbcEncrypt;
using testsupport::referenceLines;
using testsupport::referenceMac;
using testsupport::TempFolder;
using testsupport::toHex;

class NodeCryptoReference : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    lines_ = new std::vector<std::vector<std::string>>(referenceLines({"vectors"}));
  }
  static void TearDownTestSuite() { delete lines_; }

  // The script's lines of one kind; a kind it does not print fails the test.
  static std::vector<std::vector<std::string>> linesOf(const std::string& kind) {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : *lines_) {
      if (line[0] == kind) out.push_back(line);
    }
    EXPECT_FALSE(out.empty()) << "script printed no " << kind;
    return out;
  }

  static std::vector<std::vector<std::string>>* lines_;
};

std::vector<std::vector<std::string>>* NodeCryptoReference::lines_ = nullptr;

TEST_F(NodeCryptoReference, PSha256GivesItsPseudoRandomBytes) {
  for (const auto& l : linesOf("psha256")) {
    // psha256 <secret> <seed> <length> <bytes>
    ASSERT_EQ(l.size(), 5u);
    const std::size_t length = std::stoul(l[3]);
    EXPECT_EQ(toHex(pSha256(fromHex(l[1]), fromHex(l[2]), length)), l[4]) << "length " << length;
  }
}

TEST_F(NodeCryptoReference, PSha1GivesItsPseudoRandomBytes) {
  for (const auto& l : linesOf("psha1")) {
    // psha1 <secret> <seed> <length> <bytes>
    ASSERT_EQ(l.size(), 5u);
    const std::size_t length = std::stoul(l[3]);
    EXPECT_EQ(toHex(pSha1(fromHex(l[1]), fromHex(l[2]), length)), l[4]) << "length " << length;
  }
}

TEST_F(NodeCryptoReference, DerivedKeysOfEveryPolicyAndSide) {
  std::map<std::string, int> seen;
  for (const auto& l : linesOf("keys")) {
    // keys <policy> <side> <secret> <seed> <signing key> <encrypting key> <iv>
    ASSERT_EQ(l.size(), 8u);
    const SecurityPolicy* policy = securityPolicyByName(l[1]);
    ASSERT_NE(policy, nullptr) << l[1];
    const SymmetricKeys keys = deriveKeys(*policy, fromHex(l[3]), fromHex(l[4]));
    EXPECT_EQ(toHex(keys.signingKey), l[5]) << l[1] << " " << l[2];
    EXPECT_EQ(toHex(keys.encryptingKey), l[6]) << l[1] << " " << l[2];
    EXPECT_EQ(toHex(keys.iv), l[7]) << l[1] << " " << l[2];
    ++seen[l[1]];
  }
  EXPECT_EQ(seen.size(), securityPolicies().size() - 1);  // every secured policy, both sides
  for (const auto& [name, sides] : seen) EXPECT_EQ(sides, 2) << name;
}

// The token's contexts over one key and IV, as a channel makes them; the encrypting key and IV
// of no concern to the MAC.
SymmetricContexts contextsFor(SymmetricSignature algorithm,
                              std::span<const std::uint8_t> signingKey,
                              std::span<const std::uint8_t> encryptingKey = Bytes(32),
                              std::span<const std::uint8_t> iv = Bytes(16)) {
  return SymmetricContexts(algorithm, signingKey, encryptingKey, iv);
}

// Both implementations give node's bytes: the product's contexts and the tests' reference, which
// the test peers seal and open with. The empty key is among the script's keys.
TEST_F(NodeCryptoReference, HmacOfBothAlgorithms) {
  const struct {
    const char* kind;
    SymmetricSignature algorithm;
    std::size_t size;
  } algorithms[] = {{"hmac", SymmetricSignature::HmacSha256, 32},
                    {"hmacsha1", SymmetricSignature::HmacSha1, 20}};
  for (const auto& a : algorithms) {
    for (const auto& l : linesOf(a.kind)) {
      // hmac <key> <data> <mac>
      ASSERT_EQ(l.size(), 4u);
      const Bytes key = fromHex(l[1]), data = fromHex(l[2]);
      EXPECT_EQ(toHex(referenceMac(a.algorithm, key, data)), l[3]) << a.kind << " key " << l[1];
      SymmetricContexts contexts = contextsFor(a.algorithm, key);
      Bytes mac(a.size);
      contexts.sign(data, mac);
      EXPECT_EQ(toHex(mac), l[3]) << a.kind << " key " << l[1];
      EXPECT_TRUE(contexts.verify(data, fromHex(l[3]))) << a.kind << " key " << l[1];
    }
  }
}

TEST_F(NodeCryptoReference, AesCbcBothWaysInPlace) {
  for (const auto& l : linesOf("aes")) {
    // aes <key> <iv> <plain> <cipher>
    ASSERT_EQ(l.size(), 5u);
    const Bytes key = fromHex(l[1]);
    const Bytes iv = fromHex(l[2]);
    Bytes data = fromHex(l[3]);
    SymmetricContexts contexts = contextsFor(SymmetricSignature::HmacSha256, {}, key, iv);
    contexts.encrypt(data);
    EXPECT_EQ(toHex(data), l[4]) << "AES-" << key.size() * 8;
    contexts.decrypt(data);
    EXPECT_EQ(toHex(data), l[3]) << "AES-" << key.size() * 8;
    referenceAesCbcEncrypt(key, iv, data);
    EXPECT_EQ(toHex(data), l[4]) << "reference AES-" << key.size() * 8;
    referenceAesCbcDecrypt(key, iv, data);
    EXPECT_EQ(toHex(data), l[3]) << "reference AES-" << key.size() * 8;
  }
}

// One 2048-bit key for the RSA cases, handed to the script as a PEM file.
class NodeRsaReference : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    key_ = new PrivateKey(PrivateKey::generate(2048));
    std::ofstream(folder_->path() / "key.pem") << key_->toPem();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete folder_;
  }
  static std::filesystem::path keyFile() { return folder_->path() / "key.pem"; }

  static TempFolder* folder_;
  static PrivateKey* key_;
};

TempFolder* NodeRsaReference::folder_ = nullptr;
PrivateKey* NodeRsaReference::key_ = nullptr;

TEST_F(NodeRsaReference, SignaturesAndCipherTextsBothWays) {
  // Longer than one OAEP block under either hash, so the blocks are cut the same way there.
  Bytes data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const PublicKey publicKey = key_->publicKey();
  Bytes oaep1, oaep256;
  rsaEncrypt(publicKey, RsaEncryption::OaepSha1, data, oaep1);
  rsaEncrypt(publicKey, RsaEncryption::OaepSha256, data, oaep256);
  EXPECT_EQ(oaep1.size(), 2 * 256u);
  EXPECT_EQ(oaep256.size(), 2 * 256u);
  const Bytes pkcs1 = rsaSign(*key_, RsaSignature::Pkcs1Sha256, data);
  const Bytes pss = rsaSign(*key_, RsaSignature::PssSha256, data);
  EXPECT_EQ(pkcs1.size(), 256u);
  EXPECT_EQ(pss.size(), 256u);

  std::map<std::string, std::string> theirs;
  for (const auto& l : referenceLines({"rsa", keyFile().string(), toHex(data), toHex(pkcs1),
                                       toHex(pss), toHex(oaep1), toHex(oaep256)})) {
    ASSERT_EQ(l.size(), 3u);
    theirs[l[0] + " " + l[1]] = l[2];
  }
  EXPECT_EQ(theirs["verified pkcs1"], "true");
  EXPECT_EQ(theirs["verified pss"], "true");
  EXPECT_EQ(theirs["decrypted sha1"], toHex(data));
  EXPECT_EQ(theirs["decrypted sha256"], toHex(data));

  EXPECT_TRUE(
      rsaVerify(publicKey, RsaSignature::Pkcs1Sha256, data, fromHex(theirs["signed pkcs1"])));
  EXPECT_TRUE(rsaVerify(publicKey, RsaSignature::PssSha256, data, fromHex(theirs["signed pss"])));
  // PKCS#1 v1.5 is deterministic: the same key and data give the same bytes anywhere.
  EXPECT_EQ(theirs["signed pkcs1"], toHex(pkcs1));
  EXPECT_EQ(toHex(rsaDecrypt(*key_, RsaEncryption::OaepSha1, fromHex(theirs["encrypted sha1"]))),
            toHex(data));
  EXPECT_EQ(
      toHex(rsaDecrypt(*key_, RsaEncryption::OaepSha256, fromHex(theirs["encrypted sha256"]))),
      toHex(data));
}

// The older policies' RSA: SHA-1 signatures and PKCS#1 v1.5 cipher texts, each way.
TEST_F(NodeRsaReference, Sha1SignaturesAndPkcs1v15BothWays) {
  Bytes data(300);  // longer than one PKCS#1 v1.5 block of 245 bytes
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const PublicKey publicKey = key_->publicKey();
  Bytes rsa15;
  rsaEncrypt(publicKey, RsaEncryption::Pkcs1v15, data, rsa15);
  EXPECT_EQ(rsa15.size(), 2 * 256u);
  const Bytes sha1 = rsaSign(*key_, RsaSignature::Pkcs1Sha1, data);

  std::map<std::string, std::string> theirs;
  for (const auto& l :
       referenceLines({"rsa-sha1", keyFile().string(), toHex(data), toHex(sha1), toHex(rsa15)},
                      {testsupport::kNodePkcs1v15Decryption})) {
    if (l.size() != 3u) continue;  // node's warning that the revert is in force
    theirs[l[0] + " " + l[1]] = l[2];
  }
  EXPECT_EQ(theirs["verified sha1"], "true");
  EXPECT_EQ(theirs["decrypted rsa15"], toHex(data));
  EXPECT_EQ(theirs["signed sha1"], toHex(sha1));  // deterministic, as under SHA-256
  EXPECT_TRUE(rsaVerify(publicKey, RsaSignature::Pkcs1Sha1, data, fromHex(theirs["signed sha1"])));
  const Bytes theirCipher = fromHex(theirs["encrypted rsa15"]);
  EXPECT_EQ(theirCipher.size(), 2 * 256u);
  EXPECT_EQ(toHex(rsaDecrypt(*key_, RsaEncryption::Pkcs1v15, theirCipher)), toHex(data));
}

TEST_F(NodeRsaReference, SelfSignedCertificateAsItReadsIt) {
  const auto before = std::chrono::system_clock::now();
  CertificateRequest request{"TervaloOPCClient", "urn:pruefhost:TervaloOPCClient",
                             "pruefhost.example"};
  request.ipAddresses = {"192.168.10.7", "fd00::7"};
  const Certificate cert = makeSelfSignedCertificate(*key_, request);
  std::ofstream(folder_->path() / "cert.der", std::ios::binary)
      .write(reinterpret_cast<const char*>(cert.der().data()),
             static_cast<std::streamsize>(cert.der().size()));

  std::map<std::string, std::string> fields;
  for (const auto& l : referenceLines({"cert", (folder_->path() / "cert.der").string()})) {
    fields[l[0]] = l.size() > 1 ? l[1] : "";
  }
  EXPECT_EQ(fields["commonName"], "TervaloOPCClient");
  EXPECT_EQ(fields["uri"], "urn:pruefhost:TervaloOPCClient");
  EXPECT_EQ(fields["dns"], "pruefhost.example");
  EXPECT_EQ(fields["ip"], "c0a80a07,fd000000000000000000000000000007");
  EXPECT_EQ(fields["signatureAlgorithm"], "sha256WithRSAEncryption");
  EXPECT_EQ(fields["selfSigned"], "true");
  EXPECT_EQ(fields["ca"], "false");
  EXPECT_EQ(fields["publicKeyBits"], "2048");
  EXPECT_EQ(fields["thumbprint"], toHex(cert.thumbprint()));
  for (const char* bit : {"digitalSignature", "nonRepudiation", "keyEncipherment",
                          "dataEncipherment", "keyCertSign", "serverAuth", "clientAuth"}) {
    EXPECT_EQ(fields[bit], "true") << bit;
  }
  const auto seconds = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  // Valid from a day before it was made, for a peer whose clock is behind, for five years from
  // when it was made.
  constexpr long long kDay = 24 * 3600LL;
  const long long notBefore = std::stoll(fields["notBefore"]);
  EXPECT_GE(notBefore, seconds(before) - kDay - 1);
  EXPECT_LE(notBefore, seconds(std::chrono::system_clock::now()) - kDay + 1);
  EXPECT_EQ(std::stoll(fields["notAfter"]) - notBefore, 5 * 365 * kDay + kDay);

  // And our own reading of it agrees.
  EXPECT_EQ(seconds(cert.notBefore()), notBefore);
  EXPECT_EQ(seconds(cert.notAfter()), std::stoll(fields["notAfter"]));
  EXPECT_EQ(cert.applicationUri(), "urn:pruefhost:TervaloOPCClient");
  EXPECT_EQ(cert.hostNames(),
            (std::vector<std::string>{"pruefhost.example", "192.168.10.7", "fd00::7"}));
  EXPECT_EQ(cert.commonName(), "TervaloOPCClient");
  EXPECT_EQ(cert.subjectName(), "CN=TervaloOPCClient");
  EXPECT_TRUE(cert.selfIssued());
  EXPECT_TRUE(cert.issuedBy(cert));
  EXPECT_FALSE(cert.isCa());
  EXPECT_TRUE(cert.hasKeyUsage());
  EXPECT_TRUE(cert.allowsDigitalSignature());
  EXPECT_TRUE(cert.allowsKeyEncipherment());
  EXPECT_TRUE(cert.allowsCertificateSigning());
  EXPECT_EQ(cert.publicKey().sizeBytes(), 256u);
}

}  // namespace
}  // namespace opcua::crypto

// The session's proofs on a secured endpoint: the server's signature we check, ours, and the
// encrypted password, each under every policy.
#include <gtest/gtest.h>

#include <string>

#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/status_code.h"
#include "opcua/session/session_signatures.h"
#include "thrown.h"

namespace opcua::session {
namespace {

using crypto::SecurityPolicyId;

// The key is declared before the certificate because members are initialised in declaration order
// and the certificate is made from the finished key. Swapping the two would hand
// makeSelfSignedCertificate a key that does not exist yet.
struct Party {
  crypto::PrivateKey key = crypto::PrivateKey::generate(2048);
  crypto::Certificate certificate = crypto::makeSelfSignedCertificate(
      key, {"Party", "urn:test:Party", "localhost", std::chrono::hours(24)});
};

// The static local is built on the first call and then shared by all tests, so the slow 2048-bit
// key generation runs once. client() holds a static of its own, so the two parties have different
// keys, which the "other key" case relies on.
const Party& server() {
  static const Party party;
  return party;
}
const Party& client() {
  static const Party party;
  return party;
}

class SecuredPolicy : public ::testing::TestWithParam<SecurityPolicyId> {
 protected:
  // Finds the table entry for the suite's current parameter. The loop binds by reference, so the
  // result is the table's element and not a copy local to the loop. A parameter that is missing
  // from the table throws and so fails its test instead of passing unchecked.
  const crypto::SecurityPolicy& policy() const {
    for (const auto& p : crypto::securityPolicies()) {
      if (p.id == GetParam()) return p;
    }
    throw std::logic_error("no such policy");
  }
};

TEST_P(SecuredPolicy, ServerSignatureVerifiesAndAnyChangeIsRejected) {
  const auto nonce = crypto::randomBytes(32);
  const auto& ours = client().certificate.der();
  // The server signs our certificate and nonce, exactly as clientSignature signs for it.
  const SignatureData genuine = clientSignature(policy(), server().key, ours, nonce);
  EXPECT_EQ(genuine.algorithm, std::string(policy().asymmetricSignatureUri));
  // The untouched signature has to pass first; otherwise the rejections below could come from a
  // check that refuses everything.
  EXPECT_NO_THROW(checkServerSignature(policy(), server().certificate, ours, nonce, genuine));

  ASSERT_TRUE(genuine.signature);
  std::vector<std::uint8_t> flippedBytes = *genuine.signature;
  // One bit changes and the length stays the same, so the rejection has to come from the
  // signature's content and not from its size.
  flippedBytes[7] ^= 0x01;
  const SignatureData flipped{genuine.algorithm, flippedBytes};
  SignatureData otherAlgorithm = genuine;
  constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
  // The replacement must differ from the policy's own algorithm: a policy that signs with rsa-sha1
  // gets rsa-sha256, and the others get rsa-sha1. The signature bytes stay genuine, so only the
  // named algorithm is wrong.
  otherAlgorithm.algorithm = std::string(policy().asymmetricSignatureUri == kRsaSha1
                                             ? "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"
                                             : kRsaSha1);
  SignatureData missing = genuine;
  missing.signature.reset();
  auto otherNonce = nonce;
  otherNonce[0] ^= 0x80;
  // Each row differs from the accepted call in exactly one respect. The rows hold references, so
  // the locals they name have to outlive the loop.
  const struct {
    const char* what;
    const SignatureData& signature;
    const crypto::Certificate& signer;
    const std::vector<std::uint8_t>& nonce;
  } cases[] = {
      {"flipped bit", flipped, server().certificate, nonce},
      {"other algorithm", otherAlgorithm, server().certificate, nonce},
      {"no signature", missing, server().certificate, nonce},
      {"other nonce", genuine, server().certificate, otherNonce},
      {"other key", genuine, client().certificate, nonce},
  };
  for (const auto& c : cases) {
    const auto e = testsupport::thrownBy<StackError>(
        [&] { checkServerSignature(policy(), c.signer, ours, c.nonce, c.signature); });
    // The status is the same whichever part is wrong; the case name in the output tells which row
    // failed.
    EXPECT_EQ(e.status(), status::BadApplicationSignatureInvalid) << c.what;
  }
}

TEST_P(SecuredPolicy, PasswordIsEncryptedAsLengthPasswordAndNonce) {
  UserTokenPolicy token;
  token.policyId = "user";
  const std::string password = "geheim:Pässwort";
  const auto nonce = crypto::randomBytes(32);
  const UserNameIdentityToken t =
      userNameToken(token, policy(), &server().certificate, "op", password, nonce);
  EXPECT_EQ(t.policyId, "user");
  EXPECT_EQ(t.userName, "op");
  EXPECT_EQ(t.encryptionAlgorithm, std::string(policy().asymmetricEncryptionUri));
  ASSERT_TRUE(t.password);
  // RSA output comes in blocks as long as the key, 256 bytes for 2048 bits, so the size must be a
  // whole multiple of that.
  EXPECT_EQ(t.password->size() % server().key.sizeBytes(), 0u);
  const std::string cipher(t.password->begin(), t.password->end());
  EXPECT_EQ(cipher.find(password), std::string::npos);

  const auto plain = crypto::rsaDecrypt(server().key, policy().asymmetricEncryption, *t.password);
  Cursor c(plain);
  // The length prefix counts password and nonce bytes but not itself. In UTF-8 the password has 15
  // characters but 16 bytes, because the umlaut takes two, so with the 32-byte nonce the prefix
  // reads 48.
  EXPECT_EQ(c.readUInt32(), password.size() + nonce.size());
  const auto secret = c.bytes(password.size(), "Passwort");
  EXPECT_EQ(std::string(secret.begin(), secret.end()), password);
  const auto tail = c.bytes(nonce.size(), "Nonce");
  // The three-iterator form of equal does not check lengths; it is enough here because tail was
  // read with exactly the nonce's size.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), nonce.begin()));
  // Nothing may follow the nonce, so any padding must already be gone after decryption.
  EXPECT_EQ(c.remaining(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Policies, SecuredPolicy,
                         ::testing::Values(SecurityPolicyId::Basic256Sha256,
                                           SecurityPolicyId::Aes128Sha256RsaOaep,
                                           SecurityPolicyId::Aes256Sha256RsaPss,
                                           SecurityPolicyId::Basic256,
                                           SecurityPolicyId::Basic128Rsa15));

TEST(UserNameToken, WithoutCertificateOrNonceNothingIsSent) {
  UserTokenPolicy token;
  const auto& policy = *crypto::securityPolicyByName("Basic256Sha256");
  const auto noCertificate = testsupport::thrownBy<StackError>(
      [&] { userNameToken(token, policy, nullptr, "op", "pw", crypto::randomBytes(32)); });
  EXPECT_EQ(noCertificate.status(), status::BadIdentityTokenInvalid);
  // The empty braces pass a nonce of no bytes. The certificate is present this time, so the nonce
  // is the only reason left to refuse.
  const auto noNonce = testsupport::thrownBy<StackError>(
      [&] { userNameToken(token, policy, &server().certificate, "op", "pw", {}); });
  EXPECT_EQ(noNonce.status(), status::BadNonceInvalid);
  // Error texts may end up in logs, so neither may contain the password that was passed in.
  for (const auto* e : {&noCertificate, &noNonce}) {
    EXPECT_EQ(std::string(e->what()).find("pw"), std::string::npos);
  }
}

}  // namespace
}  // namespace opcua::session

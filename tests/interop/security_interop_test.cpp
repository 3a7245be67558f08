// Secured connections against the node-opcua test server: every policy and mode, user logins,
// and the trust decisions on the server's certificate as the user meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "opcua/client/client.h"
#include "test_client_options.h"
#include "test_server.h"

namespace opcua::client {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The namespace is given by its URI, so the index the server assigns to it does not matter. Both
// fixtures below use this node: it is there on the full server and on those started with
// localItemsOnly.
constexpr char kNode[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr char kUser[] = "bediener";
constexpr char kPassword[] = "Kennwort:mit Leer zeichen";

// A folder of its own for each test's PKI, removed after.
class PkiFolder {
 public:
  // Needs a running test, since current_test_info() is null outside one; as a fixture member the
  // folder is made per test, not per suite. Parameterized names hold slashes, which would
  // otherwise become nested directories: Secured/EveryPolicyAndMode and its test name ending in
  // /Basic256Sha256_Sign give one folder name with underscores in their place.
  PkiFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    base_ = fs::temp_directory_path() / ("tervalo-security-" + name);
    path_ = base_ / "pki";
    // Clears what an aborted run may have left. Nothing is created here: path_ comes into being
    // only through trust() or the client, which the test for writing no files relies on.
    fs::remove_all(base_);
  }
  ~PkiFolder() { fs::remove_all(base_); }
  const fs::path& path() const { return path_; }
  // Puts a DER certificate into trusted/certs, as a .der file.
  void trust(const fs::path& der) const {
    fs::create_directories(path_ / "trusted" / "certs");
    fs::copy_file(der, path_ / "trusted" / "certs" / der.filename().replace_extension(".der"),
                  fs::copy_options::overwrite_existing);
  }

 private:
  fs::path base_;
  fs::path path_;
};

// The password counts only with asUser; otherwise neither name nor password is set and the login
// is anonymous.
ClientOptions optionsFor(const PkiFolder& pki, std::string mode, std::string policy,
                         bool asUser = false, std::string password = kPassword) {
  ClientOptions options = testsupport::clientOptions();
  options.security.mode = std::move(mode);
  options.security.policy = std::move(policy);
  if (asUser) {
    options.security.userName = kUser;
    options.security.password = std::move(password);
  }
  options.security.pkiDirectory = pki.path();
  options.security.hostName = "tervalo-test";
  return options;
}

// A missing value or another type records a failure and gives -1, so callers that expect a value
// of at least 0 fail as well. EXPECT is used because ASSERT cannot stand in a function that
// returns a value.
std::int32_t int32Of(const DataValue& dv) {
  const auto* v = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
  EXPECT_NE(v, nullptr);
  return v ? *v : -1;
}

// The text and status of the ClientError f throws.
template <class F>
ClientError failureOf(F f) {
  // Only a ClientError is caught; another exception leaves the helper and fails the test in
  // GoogleTest. If f succeeds, the failure is recorded and an error with status 0 is returned, so
  // that the caller's checks still have something to compare.
  try {
    f();
  } catch (const ClientError& e) {
    return e;
  }
  ADD_FAILURE() << "call succeeded";
  return ClientError(0, "");
}

// One server with every endpoint (None too), a user, and the conformance nodes.
class SecuredServer : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture, so the plain tests and the parameterized ones
  // each start a server of their own. Within a suite the server is shared, and a value written by
  // one test stands for the next.
  static void SetUpTestSuite() {
    testsupport::TestServerOptions options;
    options.security = "all";
    options.users = {{kUser, kPassword}};
    server_ = new testsupport::TestServer(options);
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static testsupport::TestServer* server_;
  PkiFolder pki_;
};
testsupport::TestServer* SecuredServer::server_ = nullptr;

struct PolicyAndMode {
  const char* policy;
  const char* mode;
};

class EveryPolicyAndMode : public SecuredServer,
                           public ::testing::WithParamInterface<PolicyAndMode> {};

TEST_P(EveryPolicyAndMode, ReadsAndWritesAnonymouslyAndAsUser) {
  const auto [policy, mode] = GetParam();
  pki_.trust(server_->certificateDer());
  const std::string url = server_->url();
  std::int32_t value = 1000;
  for (const bool asUser : {false, true}) {
    // A new client for each pass, so that the user's login cannot ride on the anonymous session.
    Client client(optionsFor(pki_, mode, policy, asUser));
    // Constructing the client does not connect; the endpoint is known only after the first call.
    EXPECT_EQ(client.endpointInUse(url), "");
    // The anonymous pass writes 1001 and the user's 1002, so a read that returned the former
    // pass's value would be noticed.
    ++value;
    EXPECT_EQ(client.write(url, kNode, Variant::scalar(value), Idempotence::Idempotent).value, 0u);
    EXPECT_EQ(int32Of(client.read(url, kNode)), value);
    EXPECT_EQ(client.endpointInUse(url),
              std::string(mode) + ", " + policy + ", " +
                  (asUser ? "Benutzer " + std::string(kUser) : "Anonym"));
  }
}

INSTANTIATE_TEST_SUITE_P(Secured, EveryPolicyAndMode,
                         ::testing::Values(PolicyAndMode{"Basic256Sha256", "Sign"},
                                           PolicyAndMode{"Basic256Sha256", "SignAndEncrypt"},
                                           PolicyAndMode{"Aes128_Sha256_RsaOaep", "Sign"},
                                           PolicyAndMode{"Aes128_Sha256_RsaOaep", "SignAndEncrypt"},
                                           PolicyAndMode{"Aes256_Sha256_RsaPss", "Sign"},
                                           PolicyAndMode{"Aes256_Sha256_RsaPss", "SignAndEncrypt"}),
                         [](const ::testing::TestParamInfo<PolicyAndMode>& param) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and wants each one unique, hence policy and mode joined as in
                           // Basic256Sha256_Sign.
                           return std::string(param.param.policy) + "_" + param.param.mode;
                         });

TEST_F(SecuredServer, WithoutKeysTakesNoneAsBeforeAndWritesNoFiles) {
  ClientOptions options = testsupport::clientOptions();
  options.security.pkiDirectory = pki_.path();
  Client client(options);
  EXPECT_GE(int32Of(client.read(server_->url(), kNode)), 0);
  EXPECT_EQ(client.endpointInUse(server_->url()), "None, None, Anonym");
  // Neither the fixture nor this test creates the folder, so its presence would mean that the
  // client wrote to it.
  EXPECT_FALSE(fs::exists(pki_.path()));
}

TEST_F(SecuredServer, UserOnTheNoneEndpointSendsThePasswordEncrypted) {
  // The channel is None, but the password is encrypted for the server with the key in its
  // certificate, so the certificate matters here too.
  pki_.trust(server_->certificateDer());
  Client client(optionsFor(pki_, "None", "", true));
  EXPECT_GE(int32Of(client.read(server_->url(), kNode)), 0);
  EXPECT_EQ(client.endpointInUse(server_->url()), std::string("None, None, Benutzer ") + kUser);
}

TEST_F(SecuredServer, WrongPasswordFailsNamingTheUserButNotThePassword) {
  pki_.trust(server_->certificateDer());
  const std::string wrong = "falsches-Kennwort";
  Client refused(optionsFor(pki_, "SignAndEncrypt", "Basic256Sha256", true, wrong));
  // The second attempt on the same client must report the refused login again, with the same
  // status and text, and not some error that follows from the first failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ClientError e = failureOf([&] { refused.read(server_->url(), kNode); });
    const std::string text = e.what();
    EXPECT_EQ(e.status(), status::BadUserAccessDenied) << text;
    EXPECT_NE(text.find("(ActivateSession): Anmeldung als Benutzer \"bediener\" abgelehnt"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(wrong), std::string::npos) << text;
  }
  // The same server, certificate and policy with the right password succeed, so the refusals above
  // came from the password alone.
  Client right(optionsFor(pki_, "SignAndEncrypt", "Basic256Sha256", true));
  EXPECT_GE(int32Of(right.read(server_->url(), kNode)), 0);
}

TEST_F(SecuredServer, UntrustedCertificateIsRejectedUntilTheUserMovesIt) {
  ClientOptions options = optionsFor(pki_, "SignAndEncrypt", "Basic256Sha256");
  // Every failure counts as slow here, as the first one may be while our certificate is made:
  // a certificate check must still not hold the endpoint off.
  options.slowFailure = milliseconds(0);
  Client client(options);
  const ClientError e = failureOf([&] { client.read(server_->url(), kNode); });
  const std::string text = e.what();
  EXPECT_EQ(e.status(), status::BadCertificateUntrusted) << text;
  EXPECT_NE(text.find("(Zertifikatsprüfung)"), std::string::npos) << text;
  const fs::path rejected = pki_.path() / "rejected" / "certs";
  ASSERT_TRUE(fs::is_directory(rejected));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(rejected)) files.push_back(entry.path());
  // Exactly one file is required, because files[0] is both looked for in the message and moved
  // below.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(text.find(files[0].filename().string()), std::string::npos) << text;
  EXPECT_NE(text.find("pki/trusted/certs"), std::string::npos) << text;
  // Our own certificate and key were made for the first secured attempt, the key for us alone.
  const fs::path key = pki_.path() / "own" / "private";
  ASSERT_TRUE(fs::is_directory(key));
  for (const auto& entry : fs::directory_iterator(key)) {
    // The mask keeps the nine permission bits for owner, group and others; they must equal 0600.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
  }

  // The user moves the file; the same client connects at its next call.
  fs::create_directories(pki_.path() / "trusted" / "certs");
  // Moving the file is the whole trust decision: no option changes and no client is made anew, so
  // the next call has to look at the folders again.
  fs::rename(files[0], pki_.path() / "trusted" / "certs" / files[0].filename());
  EXPECT_GE(int32Of(client.read(server_->url(), kNode)), 0);
  EXPECT_EQ(client.endpointInUse(server_->url()), "SignAndEncrypt, Basic256Sha256, Anonym");
}

TEST_F(SecuredServer, ValueOverManyChunksBothWaysUnderSignAndEncrypt) {
  pki_.trust(server_->certificateDer());
  Client client(optionsFor(pki_, "SignAndEncrypt", "Aes256_Sha256_RsaPss"));
  // This node belongs to the conformance address space, so the test needs the full server.
  const std::string node = "nsu=urn://node-opcua-simulator;s=Static_Scalar_ByteString";
  std::vector<std::uint8_t> bytes(300'000);
  // The bytes run 3, 10, 17 and so on, wrapping from 255 at index 36 to 6 at index 37. As 7 is
  // odd, the pattern repeats only after 256 bytes, so data shifted by anything but a multiple of
  // 256 compares unequal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  EXPECT_EQ(client
                .write(server_->url(), node, Variant::scalar(UaByteString(bytes)),
                       Idempotence::Idempotent)
                .value,
            0u);
  const DataValue back = client.read(server_->url(), node);
  // There are two levels to check before the bytes are reached: the pointer is null for a missing
  // value or another type, and the ByteString itself can be null.
  const auto* read = back.value ? back.value->scalarIf<UaByteString>() : nullptr;
  ASSERT_NE(read, nullptr);
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, bytes);
}

// Servers that present a certificate of the test's choice and offer secured endpoints only.
class ChosenCertificate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new testsupport::TestCertificates(fs::temp_directory_path() /
                                                      "tervalo-security-certificates");
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  // Each call starts another server, owned by the caller. Without a lifetime the option stays
  // unset.
  static std::unique_ptr<testsupport::TestServer> serverWith(
      const char* certificate, std::optional<milliseconds> lifetime = std::nullopt) {
    testsupport::TestServerOptions options;
    options.security = "secured";
    options.localItemsOnly = true;
    options.certificate = certificates_->files(certificate);
    // The server's own PKI folder is named after the certificate, so servers with different
    // certificates do not share one.
    options.pki = fs::temp_directory_path() / (std::string("tervalo-security-pki-") + certificate);
    options.maxChannelLifetime = lifetime;
    auto server = std::make_unique<testsupport::TestServer>(options);
    server->start();
    return server;
  }
  static testsupport::TestCertificates* certificates_;
  PkiFolder pki_;
};
testsupport::TestCertificates* ChosenCertificate::certificates_ = nullptr;

TEST_F(ChosenCertificate, TrustedCertificateThatFailsACheckIsRefusedWithItsOwnStatus) {
  const struct {
    const char* certificate;
    std::uint32_t status;
  } cases[] = {{"expired", status::BadCertificateTimeInvalid},
               {"wrong_uri", status::BadCertificateUriInvalid}};
  for (const auto& c : cases) {
    const auto server = serverWith(c.certificate);
    // With the certificate itself trusted, the refusal must come from the check that it fails, not
    // from BadCertificateUntrusted.
    pki_.trust(certificates_->der(c.certificate));
    Client client(optionsFor(pki_, "", ""));
    const ClientError e = failureOf([&] { client.read(server->url(), kNode); });
    EXPECT_EQ(e.status(), c.status) << c.certificate << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find("(Zertifikatsprüfung)"), std::string::npos) << e.what();
  }
}

TEST_F(ChosenCertificate, IssuingCaTrustedWithoutKeysRenewsUnderSignAndEncrypt) {
  // A server with secured endpoints only and a short token lifetime; only its CA is trusted.
  const auto server = serverWith("ca_issued", milliseconds(1000));
  pki_.trust(certificates_->der("ca"));
  Client client(optionsFor(pki_, "", ""));
  std::int32_t value = 0;
  // 3500 ms span three full token lifetimes of 1000 ms, so the calls succeed to the end only if
  // the channel's token is renewed several times.
  const auto until = Clock::now() + milliseconds(3500);
  while (Clock::now() < until) {
    ++value;
    // ASSERT ends the loop at the first failed call, rather than repeating the failure until the
    // time is up.
    ASSERT_EQ(
        client.write(server->url(), kNode, Variant::scalar(value), Idempotence::Idempotent).value,
        0u);
    ASSERT_EQ(int32Of(client.read(server->url(), kNode)), value);
    // The pause leaves room for at most about ten rounds per token lifetime, so calls fall before,
    // around and after the renewals.
    std::this_thread::sleep_for(milliseconds(100));
  }
  // The most secure endpoint that allows anonymous login.
  EXPECT_EQ(client.endpointInUse(server->url()), "SignAndEncrypt, Aes256_Sha256_RsaPss, Anonym");
}

}  // namespace
}  // namespace opcua::client

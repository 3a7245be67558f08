// The older policies against the node-opcua test server: Basic256 and Basic128Rsa15 as the
// channel's policy in both modes, and as the user token's policy on a None channel, where the
// bytes the client sent are captured and shown not to hold the password. Node 20 decrypts
// RSA PKCS#1 v1.5 (Basic128Rsa15: OpenSecureChannel, the password) only when started with
// --security-revert=CVE-2023-46809, so these servers, and no other, are started so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_proxy.h"
#include "node_script.h"
#include "opcua/client/client.h"
#include "test_client_options.h"
#include "test_server.h"
#include "trace_secrets.h"

namespace opcua::client {
namespace {

namespace fs = std::filesystem;

constexpr char kNode[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr char kUser[] = "bediener";
constexpr char kPassword[] = "Kennwort:älter als SHA-256";

// The node-opcua test server offering None and the given secured policies.
testsupport::TestServerOptions olderServer(std::vector<std::string> policies) {
  testsupport::TestServerOptions options;
  options.securityPolicies = std::move(policies);
  options.securityModes = {"None", "Sign", "SignAndEncrypt"};
  options.users = {{kUser, kPassword}};
  options.localItemsOnly = true;
  options.nodeOptions = {testsupport::kNodePkcs1v15Decryption};
  return options;
}

class OlderPolicies : public ::testing::Test {
 protected:
  OlderPolicies() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    base_ = fs::temp_directory_path() / ("tervalo-older-" + name);
    fs::remove_all(base_);
  }
  ~OlderPolicies() override { fs::remove_all(base_); }

  ClientOptions optionsFor(const testsupport::TestServer& server, std::string mode,
                           std::string policy, bool asUser) {
    const fs::path pki = base_ / "pki";
    fs::create_directories(pki / "trusted" / "certs");
    fs::copy_file(server.certificateDer(), pki / "trusted" / "certs" / "server.der",
                  fs::copy_options::overwrite_existing);
    ClientOptions options = testsupport::clientOptions();
    options.security.mode = std::move(mode);
    options.security.policy = std::move(policy);
    if (asUser) {
      options.security.userName = kUser;
      options.security.password = kPassword;
    }
    options.security.pkiDirectory = pki;
    options.security.hostName = "tervalo-test";
    options.trace = [this](const transport::TraceEntry& e) {
      traced_ += std::string(e.step) + ": " + std::string(e.text) + "\n";
    };
    return options;
  }

  static std::int32_t int32Of(const DataValue& dv) {
    const auto* v = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
    EXPECT_NE(v, nullptr);
    return v ? *v : -1;
  }

  static bool holds(const std::vector<std::uint8_t>& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  }

  // The trace shows neither the password nor a long hex run, nor, where a secured channel
  // made it, our private key.
  void expectNoSecretsTraced(bool keyMade) const {
    std::vector<fs::path> pkis;
    if (keyMade) pkis.push_back(base_ / "pki");
    EXPECT_EQ(testsupport::secretsShownIn(traced_, {{kPassword}, pkis, {}}),
              std::vector<std::string>{})
        << traced_;
  }

  fs::path base_;
  std::string traced_;
};

struct PolicyAndMode {
  const char* policy;
  const char* mode;
};

class OlderChannel : public OlderPolicies, public ::testing::WithParamInterface<PolicyAndMode> {
 protected:
  static void SetUpTestSuite() {
    server_ = new testsupport::TestServer(olderServer({"None", "Basic256", "Basic128Rsa15"}));
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static testsupport::TestServer* server_;
};
testsupport::TestServer* OlderChannel::server_ = nullptr;

// The main job's calls, anonymously and as the user, by the policy's name; the tooltip's
// warnings and the trace say the policy is deprecated.
TEST_P(OlderChannel, ReadsAndWritesAnonymouslyAndAsUser) {
  const auto [policy, mode] = GetParam();
  const std::string url = server_->url();
  std::int32_t value = 2000;
  for (const bool asUser : {false, true}) {
    SCOPED_TRACE(asUser ? "user" : "anonymous");
    traced_.clear();
    Client client(optionsFor(*server_, mode, policy, asUser));
    ++value;
    EXPECT_EQ(client.write(url, kNode, Variant::scalar(value), Idempotence::Idempotent).value, 0u);
    EXPECT_EQ(int32Of(client.read(url, kNode)), value);
    EXPECT_EQ(client.endpointInUse(url),
              std::string(mode) + ", " + policy + ", " +
                  (asUser ? "Benutzer " + std::string(kUser) : "Anonym"));
    const std::string deprecated = std::string(policy) + " (veraltet)";
    const auto warnings = client.warnings(url);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Kanal mit Sicherheitsrichtlinie " + deprecated);
    EXPECT_NE(traced_.find("OpenSecureChannel: " + deprecated + ", " + mode + ", Kanal "),
              std::string::npos)
        << traced_;
    EXPECT_NE(traced_.find("Warnung: Kanal mit Sicherheitsrichtlinie " + deprecated),
              std::string::npos)
        << traced_;
    if (asUser) {
      EXPECT_NE(traced_.find("Passwort verschlüsselt mit " + deprecated), std::string::npos)
          << traced_;
    }
    expectNoSecretsTraced(true);
  }
}

INSTANTIATE_TEST_SUITE_P(Older, OlderChannel,
                         ::testing::Values(PolicyAndMode{"Basic256", "Sign"},
                                           PolicyAndMode{"Basic256", "SignAndEncrypt"},
                                           PolicyAndMode{"Basic128Rsa15", "Sign"},
                                           PolicyAndMode{"Basic128Rsa15", "SignAndEncrypt"}),
                         [](const ::testing::TestParamInfo<PolicyAndMode>& param) {
                           return std::string(param.param.policy) + "_" + param.param.mode;
                         });

// Without a name an older policy is taken only where nothing newer serves the login: here
// the server offers nothing newer, and Basic256 is the stronger of the two.
TEST_F(OlderChannel, WithoutANameWhereNothingNewerIsOffered) {
  Client client(optionsFor(*server_, "SignAndEncrypt", "", true));
  EXPECT_GE(int32Of(client.read(server_->url(), kNode)), 0);
  EXPECT_EQ(client.endpointInUse(server_->url()),
            std::string("SignAndEncrypt, Basic256, Benutzer ") + kUser);
  expectNoSecretsTraced(true);
}

// A None endpoint whose user token policy is one of the older ones: the password goes
// encrypted under it with the server's certificate, and nowhere in the clear.
class OlderTokenOnNone : public OlderPolicies, public ::testing::WithParamInterface<const char*> {};

TEST_P(OlderTokenOnNone, PasswordEncryptedAndNotInTheBytesSent) {
  const char* policy = GetParam();
  testsupport::TestServer server(olderServer({"None", policy}));
  server.start();
  testsupport::CaptureProxy proxy(server.port());
  const std::string url =
      "opc.tcp://127.0.0.1:" + std::to_string(proxy.port()) + "/" +
      server.url().substr(server.url().find('/', std::string("opc.tcp://").size()) + 1);
  {
    Client client(optionsFor(server, "None", "", true));
    EXPECT_GE(int32Of(client.read(url, kNode)), 0);
    EXPECT_EQ(client.endpointInUse(url), std::string("None, None, Benutzer ") + kUser);
    const auto warnings = client.warnings(url);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Passwort verschlüsselt mit " + std::string(policy) + " (veraltet)"),
              warnings.end());
  }
  EXPECT_NE(traced_.find("Passwort verschlüsselt mit " + std::string(policy) + " (veraltet)"),
            std::string::npos)
      << traced_;
  expectNoSecretsTraced(false);  // a None channel makes no key
  const std::vector<std::uint8_t> sent = proxy.sent();
  // The capture holds the session's login (the user's name goes in the clear on None) ...
  EXPECT_TRUE(holds(sent, kUser));
  EXPECT_TRUE(holds(sent, std::string("username_") +
                              (policy == std::string("Basic256") ? "basic256" : "basic128Rsa15")));
  // ... the token's encryption algorithm, and no byte run of the password.
  EXPECT_TRUE(holds(sent, policy == std::string("Basic256")
                              ? "http://www.w3.org/2001/04/xmlenc#rsa-oaep"
                              : "http://www.w3.org/2001/04/xmlenc#rsa-1_5"));
  const std::string password = kPassword;
  EXPECT_FALSE(holds(sent, password));
  EXPECT_FALSE(holds(sent, password.substr(0, 8)));
  EXPECT_FALSE(holds(sent, password.substr(password.size() - 8)));
}

INSTANTIATE_TEST_SUITE_P(Older, OlderTokenOnNone, ::testing::Values("Basic256", "Basic128Rsa15"));

}  // namespace
}  // namespace opcua::client

// The engine over Basic256Sha256 (SignAndEncrypt, and Sign only) and a user to the node-opcua
// test server, through a man in the middle that spoils every 7th answer chunk: flipped, cut
// short, replaced by an earlier one, swapped with the next, duplicated, or sealed with another
// channel's keys.
// No spoiled answer becomes a value; a call that fails says that we discarded the answer and
// why; each discarded answer is counted by its kind, and each call that went through only on
// its second attempt is counted; the server holds no more than the client's one session, and
// the next clean call works.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mitm_proxy.h"
#include "opcua/client/client.h"
#include "temp_folder.h"
#include "test_client_options.h"
#include "test_server.h"
#include "trace_secrets.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using opcua::channel::RefusalKind;
using opcua::client::Client;
using opcua::client::ClientError;
using opcua::client::Idempotence;

constexpr char kPath[] = "/Tervalo_Vornex_OPC_Suite_Server_Configuration1";
constexpr char kCounterNode[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
// The same node without a namespace URI: its first call reads no namespace table first.
constexpr char kIndexedCounterNode[] = "ns=2;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
// 17558 bytes: an answer of three chunks, so that there are chunks to swap and to duplicate.
constexpr char kPictureNode[] = "nsu=urn://node-opcua-simulator;s=Static_Scalar_ImageBMP";
constexpr char kSessionCount[] = "i=2277";  // ServerDiagnosticsSummary.CurrentSessionCount
constexpr char kUser[] = "tester";
constexpr char kPassword[] = "Prüf-Kennwort 7";
constexpr auto kTimeout = 3000ms;
constexpr int kCalls = 24;
constexpr int kEvery = 7;

class ManInTheMiddleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Folders of their own: ctest runs this suite's tests as processes side by side.
    folder_ = std::make_unique<testsupport::TempFolder>();
    pki_ = folder_->path() / "client-pki";
    TestServerOptions options;
    options.security = "secured";
    options.securityPolicies = {"Basic256Sha256"};
    options.securityModes = {"SignAndEncrypt", "Sign"};
    options.users = {{kUser, kPassword}};
    options.pki = folder_->path() / "server-pki";
    // The full address space (for the large picture node) starts slowly on a busy machine.
    options.readyTimeout = std::chrono::milliseconds(120000);
    server_ = std::make_unique<TestServer>(options);
    server_->start();
    fs::create_directories(pki_ / "trusted" / "certs");
    fs::copy_file(server_->certificateDer(), pki_ / "trusted" / "certs" / "server.der",
                  fs::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() {
    server_.reset();
    folder_.reset();
  }

  static opcua::client::ClientOptions options(bool asUser,
                                              Sealing sealing = Sealing::SignAndEncrypt) {
    opcua::client::ClientOptions o = clientOptions();
    o.connectTimeout = kTimeout;
    o.callTimeout = kTimeout;
    o.holdOff = 0ms;
    o.security.mode = sealing == Sealing::Sign ? "Sign" : "SignAndEncrypt";
    o.security.policy = "Basic256Sha256";
    if (asUser) {
      o.security.userName = kUser;
      o.security.password = kPassword;
    }
    o.security.pkiDirectory = pki_;
    o.security.hostName = "tervalo-test";
    return o;
  }
  static std::string urlOf(std::uint16_t port) {
    return "opc.tcp://127.0.0.1:" + std::to_string(port) + kPath;
  }

  // Sessions on the server, read over a connection of its own (which holds one of them).
  std::uint32_t sessionsOnServer() {
    const opcua::DataValue dv = observer_.read(server_->url(), kSessionCount);
    const auto* count = dv.value ? dv.value->scalarIf<std::uint32_t>() : nullptr;
    EXPECT_NE(count, nullptr);
    return count ? *count : 0;
  }

  static inline std::unique_ptr<testsupport::TempFolder> folder_;
  static inline fs::path pki_;
  static inline std::unique_ptr<TestServer> server_;
  Client observer_{options(false)};
};

struct Case {
  Sealing sealing;
  Tamper tamper;
  RefusalKind kind;
  const char* detail;
};

const char* sealingName(Sealing sealing) {
  return sealing == Sealing::Sign ? "Sign" : "SignAndEncrypt";
}

TEST_F(ManInTheMiddleTest, NoSpoiledAnswerBecomesAValueAndEveryRefusalIsCounted) {
  constexpr Sealing kEncrypted = Sealing::SignAndEncrypt;
  // Signed only, a chunk's bytes are in the clear: what is changed, cut or made up is caught by
  // the signature alone.
  constexpr Sealing kSigned = Sealing::Sign;
  const Case cases[] = {
      {kEncrypted, Tamper::FlipByte, RefusalKind::Security, "Signatur des Chunks ungültig"},
      {kEncrypted, Tamper::CutShort, RefusalKind::Security, "kein Vielfaches der Blockgröße 16"},
      {kEncrypted, Tamper::Replay, RefusalKind::SequenceNumber, "Sequenznummer"},
      {kEncrypted, Tamper::Swap, RefusalKind::SequenceNumber, "Sequenznummer"},
      {kEncrypted, Tamper::Duplicate, RefusalKind::SequenceNumber, "Sequenznummer"},
      {kEncrypted, Tamper::ForeignKey, RefusalKind::Security, "Signatur des Chunks ungültig"},
      {kSigned, Tamper::FlipByte, RefusalKind::Security, "Signatur des Chunks ungültig"},
      {kSigned, Tamper::CutShort, RefusalKind::Security, "Signatur des Chunks ungültig"},
      {kSigned, Tamper::Replay, RefusalKind::SequenceNumber, "Sequenznummer"},
      {kSigned, Tamper::Swap, RefusalKind::SequenceNumber, "Sequenznummer"},
      {kSigned, Tamper::Duplicate, RefusalKind::SequenceNumber, "Sequenznummer"},
      {kSigned, Tamper::ForeignKey, RefusalKind::Security, "Signatur des Chunks ungültig"},
  };
  const opcua::DataValue picture = observer_.read(server_->url(), kPictureNode);
  ASSERT_TRUE(picture.value.has_value());
  const std::uint32_t observerSessions = sessionsOnServer();
  for (const Case& c : cases) {
    const std::string caseName = std::string(sealingName(c.sealing)) + ", " + tamperName(c.tamper);
    SCOPED_TRACE(caseName);
    const auto caseStart = Clock::now();
    MitmProxy proxy(server_->port(), c.sealing);
    const std::string url = urlOf(proxy.port());
    // Each discarded answer and each second attempt has its line in the trace.
    // None of its lines shows the private key, nor bytes of a spoiled answer as hex.
    std::vector<std::string> traced;
    std::string wholeTrace;
    opcua::client::ClientOptions o = options(true, c.sealing);
    o.trace = [&traced, &wholeTrace](const opcua::transport::TraceEntry& e) {
      if (e.step == "Antwort verworfen" || e.step == "Wiederholung") traced.emplace_back(e.text);
      wholeTrace += std::string(e.step) + ": " + std::string(e.text) + "\n";
    };
    {
      Client client(o);
      // The session is made over a clean link; from here on every 7th answer chunk is spoiled.
      client.read(url, kCounterNode);
      proxy.spoil(c.tamper, kEvery);
      std::set<std::int32_t> written = {};
      std::uint64_t retried = 0;
      int failed = 0;
      std::string firstFailure;
      for (int i = 0; i < kCalls; ++i) {
        const int spoiledBefore = proxy.spoiled();
        const auto start = Clock::now();
        try {
          if (i % 3 == 0) {
            EXPECT_EQ(client.read(url, kPictureNode).value, picture.value) << "call " << i;
          } else if (i % 3 == 1) {
            const std::int32_t value = 1000 + i;
            written.insert(value);
            EXPECT_EQ(client
                          .write(url, kCounterNode, opcua::Variant::scalar(value),
                                 Idempotence::Idempotent)
                          .value,
                      0u);
          } else {
            const opcua::DataValue dv = client.read(url, kCounterNode);
            const auto* v = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(written.count(*v)) << "call " << i << " read " << *v;
          }
          // A call that met a spoiled answer went through only on its second attempt.
          if (proxy.spoiled() > spoiledBefore) ++retried;
        } catch (const ClientError& e) {
          ++failed;
          const std::string text = e.what();
          if (firstFailure.empty()) firstFailure = text;
          EXPECT_GT(proxy.spoiled(), spoiledBefore) << text;
          EXPECT_NE(text.find("Antwort verworfen: "), std::string::npos) << text;
          EXPECT_NE(text.find(c.detail), std::string::npos) << text;
          EXPECT_EQ(text.find("abgelehnt"), std::string::npos) << text;
        }
        EXPECT_LT(Clock::now() - start, 2 * kTimeout) << "call " << i;
      }
      proxy.spoil(Tamper::None, 0);
      EXPECT_GE(proxy.spoiled(), kCalls / kEvery);
      const opcua::client::CallTally& tally = client.tally();
      for (std::size_t kind = 0; kind < opcua::channel::kRefusalKinds; ++kind) {
        EXPECT_EQ(tally.counts.refused[kind],
                  kind == static_cast<std::size_t>(c.kind) ? std::uint32_t(proxy.spoiled()) : 0u)
            << opcua::channel::refusalKindName(static_cast<RefusalKind>(kind));
      }
      EXPECT_EQ(tally.counts.retried, retried) << failed << " calls failed";
      std::size_t tracedRefusals = 0;
      for (const std::string& line : traced) {
        if (line.starts_with(opcua::channel::refusalKindName(c.kind))) ++tracedRefusals;
      }
      EXPECT_EQ(tracedRefusals, static_cast<std::size_t>(proxy.spoiled()));
      EXPECT_EQ(traced.size() - tracedRefusals, retried);
      EXPECT_EQ(testsupport::secretsShownIn(wholeTrace, {{}, {pki_}, {}}),
                std::vector<std::string>{})
          << wholeTrace;
      if (retried > 0) {
        EXPECT_EQ(tally.lastRetryCause, std::string("Antwort verworfen (") +
                                            opcua::channel::refusalKindName(c.kind) + ")");
      }
      // The next clean call works, and the client holds its one session.
      EXPECT_EQ(client.read(url, kPictureNode).value, picture.value);
      EXPECT_EQ(client.tally().counts.retried, retried);
      const std::uint32_t sessions = sessionsOnServer() - observerSessions;
      EXPECT_LE(sessions, 1u);
      // For the record (--gtest_output=xml): what the user sees of this case.
      RecordProperty(caseName, std::to_string(kCalls) + " calls, " +
                                   std::to_string(proxy.spoiled()) + " spoiled, " +
                                   std::to_string(failed) + " failed, " + std::to_string(retried) +
                                   " retried, sessions " + std::to_string(sessions) + "; " +
                                   firstFailure);
    }
    EXPECT_EQ(sessionsOnServer(), observerSessions);
    EXPECT_LT(Clock::now() - caseStart, 30s);
  }
}

// Who refused what, step by step: the server's own verdict keeps its words, an answer our check
// discarded says "Antwort verworfen", a timeout and a lost connection say that, and none of
// them but the server's is worded as a refused login.
TEST_F(ManInTheMiddleTest, EachStepSaysWhoRefusedIt) {
  // The secured answers of a new connection, counted from 1: CreateSession, ActivateSession, and
  // the first Read or Write (GetEndpoints goes over a channel without security and is never
  // spoiled).
  struct Step {
    const char* name;
    int answer;
    const char* prefix;
    bool write;
  };
  const std::string direct = "Verbindung zu ";
  const Step steps[] = {{"ActivateSession", 2, "(ActivateSession)", false},
                        {"Lesen", 3, "Lesen von ", false},
                        {"Schreiben", 3, "Schreiben von ", true},
                        {"CreateSession", 1, "(CreateSession)", false}};
  struct Cause {
    Tamper tamper;
    const char* text;
    std::uint32_t refused;
  };
  const Cause causes[] = {
      {Tamper::FlipByte, "Antwort verworfen: Signatur des Chunks ungültig", 1},
      {Tamper::ForeignKey, "Antwort verworfen: Signatur des Chunks ungültig", 1},
      {Tamper::Withhold, "Zeitüberschreitung", 0},
      {Tamper::HangUp, "Verbindung vom Server", 0},
  };
  const std::uint32_t observerSessions = sessionsOnServer();
  // A session whose CreateSession or ActivateSession answer never reached us is lost to us: we
  // cannot name it, or cannot sign for it on a new channel (the server's new nonce was in that
  // answer), so the server refuses to re-activate or close it and ends it at its timeout.
  std::uint32_t lost = 0;
  for (const Step& step : steps) {
    for (const Cause& cause : causes) {
      SCOPED_TRACE(std::string(step.name) + ", " + tamperName(cause.tamper));
      MitmProxy proxy(server_->port());
      // The answer before the spoiled one goes through, the spoiled one is the step's.
      proxy.spoil(cause.tamper, step.answer);
      opcua::client::ClientOptions o = options(true);
      o.connectTimeout = o.callTimeout = 1000ms;
      {
        Client client(o);
        const auto start = Clock::now();
        try {
          if (step.write) {
            client.write(urlOf(proxy.port()), kIndexedCounterNode, opcua::Variant::scalar(5),
                         Idempotence::Idempotent);
          } else {
            client.read(urlOf(proxy.port()), kIndexedCounterNode);
          }
          ADD_FAILURE() << "call succeeded";
        } catch (const ClientError& e) {
          const std::string text = e.what();
          EXPECT_NE(text.find(step.prefix), std::string::npos) << text;
          EXPECT_NE(text.find(cause.text), std::string::npos) << text;
          EXPECT_EQ(text.find("abgelehnt"), std::string::npos) << text;
          EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
        }
        EXPECT_LT(Clock::now() - start, 2500ms);
        EXPECT_EQ(proxy.spoiled(), 1);
        EXPECT_EQ(client.tally().counts.refused[0], cause.refused);
        EXPECT_EQ(client.tally().counts.retried, 0u);
        if (step.answer <= 2) ++lost;
        // The link clean again, the same client reads.
        proxy.spoil(Tamper::None, 0);
        client.read(urlOf(proxy.port()), kCounterNode);
        EXPECT_LE(sessionsOnServer(), observerSessions + lost + 1);
      }
      EXPECT_EQ(sessionsOnServer(), observerSessions + lost);
    }
  }
  // The server's own refusal of the login keeps its words.
  opcua::client::ClientOptions wrong = options(true);
  wrong.security.password = "falsch";
  Client refused(wrong);
  try {
    refused.read(server_->url(), kCounterNode);
    ADD_FAILURE() << "read succeeded";
  } catch (const ClientError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(direct), std::string::npos) << text;
    EXPECT_NE(text.find("(ActivateSession): Anmeldung als Benutzer \"tester\" abgelehnt: "
                        "BadUserAccessDenied (0x801F0000)"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace testsupport

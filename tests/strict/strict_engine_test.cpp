// The engine and the object model through the strict peer, under SecurityPolicy None and every
// policy and mode we speak, for each flow of the interop tests: the main job (reads and writes
// across reconnects, the session re-activated on each new channel), a restart of the server,
// token renewals, a rejected server certificate then trusted, and user logins. Each run ends
// with no rule broken and no session left on the server; no trace of them shows a secret.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "opcua/client/client.h"
#include "opcua/com.h"
#include "opcua/com/shared_parameters.h"
#include "opcua/com/utf16.h"
#include "opcua/pki/certificate_store.h"
#include "strict_server.h"
#include "test_client_options.h"
#include "test_credentials.h"
#include "trace_secrets.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using opcua::MessageSecurityMode;
using opcua::client::Client;
using opcua::client::ClientError;

constexpr const char* kNode = "ns=2;s=Strict";
constexpr const char* kHostName = "tervalo-test";
constexpr const char* kApplicationUri = "urn:tervalo-test:TervaloOPCClient";

struct Combination {
  const char* policy;  // empty: SecurityPolicy None
  MessageSecurityMode mode;
  const char* modeName;
};

const Combination kAll[] = {
    {"", MessageSecurityMode::None, "None"},
    {"Basic256Sha256", MessageSecurityMode::Sign, "Sign"},
    {"Basic256Sha256", MessageSecurityMode::SignAndEncrypt, "SignAndEncrypt"},
    {"Aes128_Sha256_RsaOaep", MessageSecurityMode::Sign, "Sign"},
    {"Aes128_Sha256_RsaOaep", MessageSecurityMode::SignAndEncrypt, "SignAndEncrypt"},
    {"Aes256_Sha256_RsaPss", MessageSecurityMode::Sign, "Sign"},
    {"Aes256_Sha256_RsaPss", MessageSecurityMode::SignAndEncrypt, "SignAndEncrypt"},
    {"Basic256", MessageSecurityMode::Sign, "Sign"},
    {"Basic256", MessageSecurityMode::SignAndEncrypt, "SignAndEncrypt"},
    {"Basic128Rsa15", MessageSecurityMode::Sign, "Sign"},
    {"Basic128Rsa15", MessageSecurityMode::SignAndEncrypt, "SignAndEncrypt"},
};

std::string nameOf(const Combination& c) {
  return std::string(*c.policy ? c.policy : "None") + "/" + c.modeName;
}

std::int32_t int32Of(const opcua::DataValue& dv) {
  const auto* v = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
  return v ? *v : -1;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A PKI folder of its own that trusts the server and holds our certificate already, so that
// the server knows it before the first connection.
class StrictEngineTest : public ::testing::Test {
 protected:
  StrictEngineTest()
      : pki_(fs::temp_directory_path() /
             ("tervalo-strict-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
    fs::remove_all(pki_);
    trust();
  }
  ~StrictEngineTest() override { fs::remove_all(pki_); }

  void trust() const {
    writeFile(pki_ / "trusted" / "certs" / "server.der", server2048().certificate.der());
  }

  // Made at the first call, as the engine would make it.
  opcua::crypto::Certificate ownCertificate() const {
    opcua::pki::CertificateStore store(pki_, kApplicationName);
    return store.own(kApplicationUri, kHostName).certificate;
  }

  opcua::client::ClientOptions options(const Combination& c) const {
    opcua::client::ClientOptions o = testsupport::clientOptions();
    o.connectTimeout = 3000ms;
    o.callTimeout = 3000ms;
    o.holdOff = 0ms;
    o.security.mode = c.modeName;
    o.security.policy = c.policy;
    o.security.pkiDirectory = pki_;
    o.security.hostName = kHostName;
    o.security.applicationUri = kApplicationUri;
    return o;
  }

  StrictServerOptions serverOptions(const Combination& c) const {
    StrictServerOptions s;
    if (*c.policy) s.policy = opcua::crypto::securityPolicyByName(c.policy);
    s.mode = c.mode;
    return s;
  }

  // Stops the server and expects it clean: no rule broken, no session left.
  static void expectClean(StrictServer& server) {
    server.stop();
    EXPECT_EQ(server.findings(), std::vector<std::string>{});
    EXPECT_EQ(server.openSessions(), 0u);
  }

  fs::path pki_;
};

// Reads and writes with the server ending the connection after every third Read: each next
// call reconnects, asks for the endpoints over a channel without security, opens the secured
// one and re-activates the session there.
TEST_F(StrictEngineTest, MainJobKeepsEveryRuleAcrossReconnectsUnderEveryPolicyAndMode) {
  for (const Combination& c : kAll) {
    SCOPED_TRACE(nameOf(c));
    StrictServerOptions s = serverOptions(c);
    s.closeEveryReads = 3;
    StrictServer server(s, ownCertificate());
    {
      Client client(options(c));
      for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
        if (i % 3 == 1) {
          EXPECT_EQ(client
                        .write(server.url(), kNode, opcua::Variant::scalar(std::int32_t{7}),
                               opcua::client::Idempotence::Idempotent)
                        .value,
                    opcua::status::Good);
        }
      }
    }
    EXPECT_EQ(server.reads(), 9);
    EXPECT_EQ(server.writes(), 3);
    EXPECT_EQ(server.sessionsCreated(), 1);
    EXPECT_GE(server.activations(), 3);
    expectClean(server);
  }
}

// A write whose answer is lost with its connection went through on the server: it is sent once
// more on a new connection only when its caller says that writing twice does no harm. The
// server counts the writes it applied.
TEST_F(StrictEngineTest, AWriteWhoseAnswerIsLostIsRepeatedOnlyWhenThatIsHarmless) {
  const struct {
    opcua::client::Idempotence idempotence;
    int writesApplied;
    bool succeeds;
  } cases[] = {{opcua::client::Idempotence::Idempotent, 2, true},
               {opcua::client::Idempotence::NotIdempotent, 1, false}};
  for (const Combination& c : {kAll[0], kAll[2]}) {
    for (const auto& w : cases) {
      SCOPED_TRACE(nameOf(c) + (w.succeeds ? ", idempotent" : ", not idempotent"));
      StrictServerOptions s = serverOptions(c);
      s.dropAnswerAtWrite = 1;
      StrictServer server(s, ownCertificate());
      {
        Client client(options(c));
        EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
        bool succeeded = false;
        try {
          succeeded = client
                          .write(server.url(), kNode, opcua::Variant::scalar(std::int32_t{7}),
                                 w.idempotence)
                          .value == opcua::status::Good;
        } catch (const ClientError& e) {
          EXPECT_EQ(e.status(), opcua::status::BadConnectionClosed) << e.what();
        }
        EXPECT_EQ(succeeded, w.succeeds);
        EXPECT_EQ(server.writes(), w.writesApplied);
        // The next call reconnects either way.
        EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
      }
      EXPECT_EQ(server.writes(), w.writesApplied);
      expectClean(server);
    }
  }
}

// The object model the window uses, over the same reconnects.
TEST_F(StrictEngineTest, TheObjectModelKeepsEveryRuleUnderEveryPolicyAndMode) {
  for (const Combination& c : kAll) {
    SCOPED_TRACE(nameOf(c));
    StrictServerOptions s = serverOptions(c);
    s.closeEveryReads = 2;
    StrictServer server(s, ownCertificate());
    opcua::com::EasyUAClientSharedParameters& shared = opcua::com::sharedParameters();
    const opcua::com::EasyUAClientSharedParameters before = shared;
    shared.applicationName = kApplicationName;
    shared.security = options(c).security;
    {
      opcua::com::TEasyUAClient client;
      const std::u16string url = opcua::com::toUtf16(server.url());
      for (int i = 0; i < 4; ++i) {
        const auto data = client.Read(url, u"ns=2;s=Strict");
        EXPECT_FALSE(data->statusCode.isBad());
      }
      client.WriteValue(url, u"ns=2;s=Strict", opcua::com::Variant::fromI4(5));
    }
    shared = before;
    EXPECT_EQ(server.reads(), 4);
    EXPECT_EQ(server.writes(), 1);
    expectClean(server);
  }
}

// The server forgets its sessions and drops the connection: the next call's re-activation is
// refused, that session is closed (should it exist) and a new one made.
// The browse follows every continuation point to its end, or releases it when it stops at
// its node limit, before the session closes; none is used twice.
TEST_F(StrictEngineTest, BrowseFollowsOrReleasesEveryContinuationPoint) {
  for (const Combination& c : {kAll[0], kAll[2]}) {
    SCOPED_TRACE(nameOf(c));
    StrictServer server(serverOptions(c), ownCertificate());
    {
      Client client(options(c));
      EXPECT_EQ(client.browse(server.url(), "i=85", 1).nodes.size(), 8u);
      const auto cut = client.browse(server.url(), "i=85", 1, {.maxNodes = 4});
      EXPECT_EQ(cut.nodes.size(), 4u);
      EXPECT_TRUE(cut.stoppedBelow);
    }
    EXPECT_EQ(server.continuationPoints(), 5);
    expectClean(server);
  }
}

TEST_F(StrictEngineTest, AServerRestartKeepsEveryRule) {
  for (const Combination& c : {kAll[0], kAll[2], kAll[6]}) {
    SCOPED_TRACE(nameOf(c));
    StrictServerOptions s = serverOptions(c);
    s.restartAtRead = 3;
    StrictServer server(s, ownCertificate());
    {
      Client client(options(c));
      for (int i = 0; i < 5; ++i) EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
    }
    EXPECT_EQ(server.sessionsCreated(), 2);
    expectClean(server);
  }
}

// Tokens of one second: every call after three quarters of it renews first, and every chunk
// comes under the token current at the time.
TEST_F(StrictEngineTest, RenewalsKeepEveryRule) {
  for (const Combination& c : {kAll[0], kAll[4], kAll[5]}) {
    SCOPED_TRACE(nameOf(c));
    StrictServerOptions s = serverOptions(c);
    s.tokenLifetimeMs = 1000;
    StrictServer server(s, ownCertificate());
    {
      Client client(options(c));
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
        std::this_thread::sleep_for(250ms);
      }
    }
    EXPECT_GE(server.renewals(), 2);
    EXPECT_EQ(server.sessionsCreated(), 1);
    expectClean(server);
  }
}

// A server certificate not trusted yet: the call fails, the certificate lands in rejected;
// once it is moved to trusted the next call connects.
TEST_F(StrictEngineTest, ARejectedServerCertificateThenTrustedKeepsEveryRule) {
  const Combination& c = kAll[2];
  fs::remove_all(pki_ / "trusted");
  StrictServer server(serverOptions(c), ownCertificate());
  {
    Client client(options(c));
    try {
      client.read(server.url(), kNode);
      ADD_FAILURE() << "an untrusted server was accepted";
    } catch (const ClientError& e) {
      EXPECT_EQ(e.status(), opcua::status::BadCertificateUntrusted) << e.what();
    }
    EXPECT_FALSE(fs::is_empty(pki_ / "rejected" / "certs"));
    trust();
    EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
  }
  EXPECT_EQ(server.sessionsCreated(), 1);
  expectClean(server);
}

// A user name login: the password encrypted for the server with the nonce it last issued, on
// a channel without security and on a secured one, across a reconnect; a wrong password fails.
TEST_F(StrictEngineTest, UserLoginsKeepEveryRule) {
  for (const Combination& c : {kAll[0], kAll[6]}) {
    SCOPED_TRACE(nameOf(c));
    StrictServerOptions s = serverOptions(c);
    s.userName = "bediener";
    s.password = "geheim-1234";
    s.closeEveryReads = 2;
    StrictServer server(s, ownCertificate());
    {
      opcua::client::ClientOptions o = options(c);
      o.security.userName = "bediener";
      o.security.password = "geheim-1234";
      Client client(o);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
      o.security.password = "falsch";
      Client wrong(o);
      try {
        wrong.read(server.url(), kNode);
        ADD_FAILURE() << "a wrong password was accepted";
      } catch (const ClientError& e) {
        EXPECT_EQ(e.status(), opcua::status::BadUserAccessDenied) << e.what();
      }
    }
    EXPECT_EQ(server.sessionsCreated(), 2);
    expectClean(server);
  }
}

// The older policies for the password: on a None channel whose token names Basic256 or
// Basic128Rsa15, and on channels of those policies in both modes, across a reconnect.
TEST_F(StrictEngineTest, UserLoginsUnderTheOlderPoliciesKeepEveryRule) {
  struct Login {
    Combination channel;
    const char* tokenPolicy;  // empty: the channel's
  };
  const Login logins[] = {{kAll[0], "Basic256"}, {kAll[0], "Basic128Rsa15"},
                          {kAll[7], ""},         {kAll[8], ""},
                          {kAll[9], ""},         {kAll[10], ""}};
  for (const Login& l : logins) {
    SCOPED_TRACE(nameOf(l.channel) + " " + l.tokenPolicy);
    StrictServerOptions s = serverOptions(l.channel);
    if (*l.tokenPolicy) s.userTokenPolicy = opcua::crypto::securityPolicyByName(l.tokenPolicy);
    s.userName = "bediener";
    s.password = "geheim-1234";
    s.closeEveryReads = 2;
    StrictServer server(s, ownCertificate());
    {
      opcua::client::ClientOptions o = options(l.channel);
      o.security.userName = "bediener";
      o.security.password = "geheim-1234";
      Client client(o);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
    }
    EXPECT_EQ(server.sessionsCreated(), 1);
    expectClean(server);
  }
}

// The trace of user logins under every policy and mode, across reconnects, shows neither the
// password, nor a line or the DER of our private key, nor any nonce either side sent.
TEST_F(StrictEngineTest, TheTraceShowsNoPasswordKeyOrNonceUnderEveryPolicyAndMode) {
  constexpr const char* kPassword = "Spur-Geheim-1618";
  for (const Combination& c : kAll) {
    SCOPED_TRACE(nameOf(c));
    StrictServerOptions s = serverOptions(c);
    s.userName = "bediener";
    s.password = kPassword;
    s.closeEveryReads = 2;
    StrictServer server(s, ownCertificate());
    std::string trace;
    {
      opcua::client::ClientOptions o = options(c);
      o.security.userName = "bediener";
      o.security.password = kPassword;
      o.trace = [&trace](const opcua::transport::TraceEntry& e) {
        trace += std::string(e.step) + ": " + std::string(e.text) + "\n";
      };
      Client client(o);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
    }
    expectClean(server);
    const std::vector<std::vector<std::uint8_t>> nonces = server.nonces();
    // Each of them: CreateSession's two, one for each ActivateSession, and two for each
    // OpenSecureChannel of a secured channel.
    const auto securedOpens = std::ranges::count_if(server.peer().requests(), [](const auto& r) {
      return r.secured && r.type == opcua::transport::MessageType::OpenSecureChannel;
    });
    EXPECT_GT(server.activations(), 1);
    EXPECT_EQ(nonces.size(), static_cast<std::size_t>(2 * server.sessionsCreated() +
                                                      server.activations() + 2 * securedOpens));
    EXPECT_EQ(secretsShownIn(trace, {{kPassword}, {pki_}, nonces}), std::vector<std::string>{})
        << trace;
  }
}

// A small device: buffers of 8192 bytes and one chunk per message.
TEST_F(StrictEngineTest, AnAckOf8192ByteBuffersAndOneChunkKeepsEveryRule) {
  for (const Combination& c : {kAll[0], kAll[2], kAll[5]}) {
    SCOPED_TRACE(nameOf(c));
    StrictServerOptions s = serverOptions(c);
    s.receiveBufferSize = 8192;
    s.sendBufferSize = 8192;
    s.maxChunkCount = 1;
    s.maxMessageSize = 8192;
    StrictServer server(s, ownCertificate());
    {
      Client client(options(c));
      for (int i = 0; i < 3; ++i) EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
      try {
        client.write(server.url(), kNode,
                     opcua::Variant::scalar(opcua::UaString(std::string(9000, 'x'))),
                     opcua::client::Idempotence::Idempotent);
        ADD_FAILURE() << "a write beyond the ACK went out";
      } catch (const ClientError& e) {
        EXPECT_EQ(e.status(), opcua::status::BadRequestTooLarge) << e.what();
      }
      EXPECT_EQ(int32Of(client.read(server.url(), kNode)), 42);
    }
    for (const SeenRequest& r : server.peer().requests()) {
      for (std::size_t size : r.chunkSizes) EXPECT_LE(size, 8192u);
    }
    expectClean(server);
  }
}

// The subscription through the strict peer, under None and a secured mode, against a server
// that queues any number of Publish requests and one that queues one per session, with the
// connection ended at every third read: the client acknowledges only what it received and each
// once, keeps its Publish requests within the limit, asks a lifetime of at least three
// keep-alive counts, goes on after each reconnect without losing a change, and deletes the
// subscription before it closes the session.
TEST_F(StrictEngineTest, TheSubscriptionKeepsEveryRuleUnderNoneAndASecuredMode) {
  using opcua::client::SubscriptionEvent;
  for (const Combination& c : {kAll[0], kAll[2]}) {
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(nameOf(c) + ", Publish limit " + std::to_string(limit));
      StrictServerOptions s = serverOptions(c);
      s.publishLimit = limit;
      s.closeEveryReads = 3;
      StrictServer server(s, ownCertificate());
      opcua::com::EasyUAClientSharedParameters& shared = opcua::com::sharedParameters();
      const opcua::com::EasyUAClientSharedParameters before = shared;
      shared.applicationName = kApplicationName;
      shared.security = options(c).security;
      std::vector<SubscriptionEvent> events;
      {
        opcua::com::TEasyUAClient client;
        const std::u16string url = opcua::com::toUtf16(server.url());
        client.Subscribe(url, u"ns=2;s=Strict", 50ms);
        const auto changes = [&] {
          return std::ranges::count_if(events, [](const SubscriptionEvent& e) {
            return e.kind == SubscriptionEvent::Kind::DataChange;
          });
        };
        const auto end = std::chrono::steady_clock::now() + 8s;
        auto nextRead = std::chrono::steady_clock::now() + 200ms;
        int reads = 0;
        while ((changes() < 30 || reads < 7) && std::chrono::steady_clock::now() < end) {
          const auto now = std::chrono::steady_clock::now();
          if (now >= nextRead) {
            EXPECT_FALSE(client.Read(url, u"ns=2;s=Strict")->statusCode.isBad());
            ++reads;
            nextRead = now + 150ms;
          }
          // The engine says "due now" with the earliest time point: no difference taken from it.
          const auto due = std::max(std::min(client.SubscriptionDueAt(), nextRead), now);
          const auto wait = std::clamp<std::chrono::milliseconds>(
              std::chrono::duration_cast<std::chrono::milliseconds>(due - now), 0ms, 20ms);
          pollfd entry{client.SubscriptionSocket(), POLLIN, 0};
          ::poll(&entry, entry.fd < 0 ? 0 : 1, static_cast<int>(wait.count()));
          for (const SubscriptionEvent& e : client.TakeSubscriptionEvents()) events.push_back(e);
        }
        EXPECT_GE(changes(), 30);
        EXPECT_GE(reads, 7);
        const auto& totals = client.SubscriptionTotals();
        EXPECT_EQ(totals.lost, 0u);
        EXPECT_EQ(totals.recreated, 0u);
        EXPECT_EQ(totals.recovered, totals.missing);
        client.Unsubscribe();
      }
      shared = before;
      for (const SubscriptionEvent& e : events) {
        EXPECT_NE(e.kind, SubscriptionEvent::Kind::Failed) << e.text;
      }
      EXPECT_EQ(server.sessionsCreated(), 1);
      EXPECT_EQ(server.subscriptions().tooManyPublish() > 0, limit != 0);
      expectClean(server);
    }
  }
}

}  // namespace
}  // namespace testsupport

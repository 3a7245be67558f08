// The engine over SignAndEncrypt against a server whose answer to a Read fails its security:
// a tampered signature, wrong padding, cipher text cut short, a token it never issued. The
// channel closes at once, the engine tries once more on a new channel; when that answer fails
// too, the call ends with its status and what failed. No session is left behind, and the next
// call works.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "opcua/client/client.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/status_code.h"
#include "opcua/messages/messages.h"
#include "opcua/pki/certificate_store.h"
#include "peer_messages.h"
#include "secured_peer.h"
#include "test_client_options.h"
#include "test_credentials.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kNode = "ns=1;s=Secured";
constexpr const char* kHostName = "tervalo-test";
constexpr const char* kApplicationUri = "urn:tervalo-test:TervaloOPCClient";
constexpr auto kCallTimeout = 3000ms;

const opcua::crypto::SecurityPolicy& basic256Sha256() {
  return *opcua::crypto::securityPolicyByName("Basic256Sha256");
}

// The server side of sessions over the secured peer: the one endpoint, CreateSession signed
// with the server's key, ActivateSession and CloseSession of the sessions it made, and Reads
// answered with 42 unless spoiled. Runs on the peer's thread; read its counts once the peer
// has stopped.
class SessionServer {
 public:
  explicit SessionServer(const testsupport::Party& server) : server_(server) {}

  std::function<Spoil(int read)> spoilRead = [](int) { return Spoil::None; };
  int reads = 0;
  int sessionsCreated = 0;
  std::set<std::uint32_t> openSessions;
  std::string url;

  PeerReply answer(const SeenRequest& r) {
    using namespace opcua;
    if (r.type == transport::MessageType::OpenSecureChannel) return {};
    switch (r.typeId) {
      case GetEndpointsRequest::kEncodingId: {
        GetEndpointsResponse response;
        response.endpoints.push_back(endpoint());
        return encoded(response, r);
      }
      case CreateSessionRequest::kEncodingId: {
        const auto request = decoded<CreateSessionRequest>(r);
        const std::uint32_t token = 1000 + static_cast<std::uint32_t>(++sessionsCreated);
        openSessions.insert(token);
        CreateSessionResponse response;
        response.sessionId = NodeId(1, token);
        response.authenticationToken = NodeId(1, token);
        response.revisedSessionTimeout = 60000;
        response.serverNonce = crypto::randomBytes(32);
        response.serverCertificate = server_.certificate.der();
        response.serverEndpoints.push_back(endpoint());
        response.serverSignature = serverSignatureFor(request, server_.key, basic256Sha256());
        return encoded(response, r);
      }
      case ActivateSessionRequest::kEncodingId:
        if (!known(r)) return fault(r, status::BadSessionIdInvalid);
        return encoded(ActivateSessionResponse{}, r);
      case CloseSessionRequest::kEncodingId:
        if (!known(r)) return fault(r, status::BadSessionIdInvalid);
        openSessions.erase(sessionOf(r));
        return encoded(CloseSessionResponse{}, r);
      case ReadRequest::kEncodingId: {
        if (!known(r)) return fault(r, status::BadSessionIdInvalid);
        ReadResponse response;
        DataValue value;
        value.value = Variant::scalar(std::int32_t{42});
        value.status = StatusCode{};
        response.results.push_back(value);
        PeerReply reply = encoded(response, r);
        reply.spoil = spoilRead(++reads);
        return reply;
      }
      default:
        return fault(r, status::BadServiceUnsupported);
    }
  }

 private:
  opcua::EndpointDescription endpoint() const {
    opcua::EndpointDescription e;
    e.endpointUrl = url;
    e.server.applicationUri = "urn:localhost:" + server_.certificate.commonName();
    e.server.applicationType = opcua::ApplicationType::Server;
    e.serverCertificate = server_.certificate.der();
    e.securityMode = opcua::MessageSecurityMode::SignAndEncrypt;
    e.securityPolicyUri = std::string(basic256Sha256().uri);
    e.userIdentityTokens.push_back({"anonymous", opcua::UserTokenType::Anonymous, {}, {}, {}});
    e.securityLevel = 3;
    return e;
  }

  bool known(const SeenRequest& r) const { return openSessions.count(sessionOf(r)) != 0; }

  const testsupport::Party& server_;
};

// A PKI folder of its own that trusts the server and holds our certificate already, so that
// the peer knows it before the first connection.
class SecuredFaultTest : public ::testing::Test {
 protected:
  SecuredFaultTest()
      : pki_(fs::temp_directory_path() /
             ("tervalo-secured-fault-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
    fs::remove_all(pki_);
    fs::create_directories(pki_ / "trusted" / "certs");
    const auto& der = testsupport::server2048().certificate.der();
    std::ofstream(pki_ / "trusted" / "certs" / "server.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  }
  ~SecuredFaultTest() override { fs::remove_all(pki_); }

  testsupport::PeerCredentials credentials() const {
    opcua::pki::CertificateStore store(pki_, testsupport::kApplicationName);
    const auto& server = testsupport::server2048();
    return {server.key, server.certificate, store.own(kApplicationUri, kHostName).certificate};
  }

  opcua::client::ClientOptions options() const {
    opcua::client::ClientOptions o = testsupport::clientOptions();
    o.connectTimeout = kCallTimeout;
    o.callTimeout = kCallTimeout;
    o.holdOff = 0ms;
    o.security.mode = "SignAndEncrypt";
    o.security.policy = "Basic256Sha256";
    o.security.pkiDirectory = pki_;
    o.security.hostName = kHostName;
    o.security.applicationUri = kApplicationUri;
    return o;
  }

  fs::path pki_;
};

std::int32_t int32Of(const opcua::DataValue& dv) {
  const auto* v = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
  return v ? *v : -1;
}

// The session server behind a secured peer, for up to ten connections; spoilRead says how to
// spoil the answer to each Read, counted from 1.
struct Server {
  Server(testsupport::PeerCredentials credentials, std::function<Spoil(int)> spoilRead)
      : sessions(testsupport::server2048()),
        peer(
            basic256Sha256(), opcua::MessageSecurityMode::SignAndEncrypt, std::move(credentials),
            [this](const SeenRequest& r) { return sessions.answer(r); }, options()) {
    sessions.spoilRead = std::move(spoilRead);
    sessions.url = peer.url();
  }
  static testsupport::PeerOptions options() {
    testsupport::PeerOptions o;
    o.connections = 10;
    return o;
  }
  // Once the client is gone: one session made and closed again, and every Read answered.
  void expectCleanAfter(int reads) {
    peer.stop();
    EXPECT_EQ(peer.problems(), std::vector<std::string>{});
    EXPECT_EQ(sessions.sessionsCreated, 1);
    EXPECT_EQ(sessions.openSessions, std::set<std::uint32_t>{});
    EXPECT_EQ(sessions.reads, reads);
  }

  SessionServer sessions;
  testsupport::SecuredPeer peer;
};

TEST_F(SecuredFaultTest, AReadWhoseAnswerFailsItsSecurityFailsAndTheNextOneWorks) {
  struct Case {
    Spoil spoil;
    std::uint32_t status;
    const char* detail;
  };
  const Case cases[] = {
      {Spoil::Signature, opcua::status::BadSecurityChecksFailed, "Signatur des Chunks ungültig"},
      {Spoil::Padding, opcua::status::BadSecurityChecksFailed, "Auffüllung ungültig"},
      {Spoil::TruncatedCipherText, opcua::status::BadSecurityChecksFailed,
       "kein Vielfaches der Blockgröße 16"},
      {Spoil::UnknownToken, opcua::status::BadSecureChannelTokenUnknown, "unbekanntem Token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    // The second Read and its retry on a new channel.
    Server server(credentials(),
                  [&](int read) { return read == 2 || read == 3 ? c.spoil : Spoil::None; });
    const std::string url = server.peer.url();
    {
      opcua::client::Client client(options());
      EXPECT_EQ(int32Of(client.read(url, kNode)), 42);
      const auto start = Clock::now();
      try {
        client.read(url, kNode);
        ADD_FAILURE() << "read succeeded";
      } catch (const opcua::client::ClientError& e) {
        EXPECT_EQ(e.status(), c.status) << e.what();
        const std::string text = e.what();
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        EXPECT_NE(text.find(opcua::formatStatusCode(c.status)), std::string::npos) << text;
        EXPECT_NE(text.find(kNode), std::string::npos) << text;
      }
      EXPECT_LT(Clock::now() - start, kCallTimeout);
      // A new channel, the session re-activated on it.
      EXPECT_EQ(int32Of(client.read(url, kNode)), 42);
      EXPECT_EQ(int32Of(client.read(url, kNode)), 42);
    }
    server.expectCleanAfter(5);
  }
}

// One answer that fails its security costs the call nothing: the retry on a new channel
// succeeds.
TEST_F(SecuredFaultTest, OneAnswerThatFailsItsSecurityIsRetriedOnANewChannel) {
  for (const Spoil spoil : {Spoil::Signature, Spoil::UnknownToken}) {
    Server server(credentials(), [spoil](int read) { return read == 2 ? spoil : Spoil::None; });
    {
      opcua::client::Client client(options());
      for (int i = 0; i < 3; ++i) EXPECT_EQ(int32Of(client.read(server.peer.url(), kNode)), 42);
    }
    server.expectCleanAfter(4);
    // The None channel for the endpoints, the secured one, and the one after the retry.
    EXPECT_EQ(server.peer.requests().back().connection, 3);
    // Each of them asked for its channel without naming one (no token here lives long enough
    // to be renewed), and named the one issued on that connection after, none an earlier one.
    const std::vector<std::uint32_t>& issued = server.peer.channelIds();
    ASSERT_EQ(issued.size(), 3u);
    EXPECT_EQ(std::set<std::uint32_t>(issued.begin(), issued.end()).size(), 3u);
    for (const SeenRequest& r : server.peer.requests()) {
      const bool open = r.type == opcua::transport::MessageType::OpenSecureChannel;
      EXPECT_EQ(r.channelId, open ? 0u : issued[r.connection - 1]) << "connection " << r.connection;
    }
  }
}

}  // namespace
}  // namespace testsupport

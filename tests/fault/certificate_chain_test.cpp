// The engine against a server whose certificate a plant's CA issued: the server sends its leaf
// and intermediate in every certificate field (GetEndpoints, OPN, CreateSession), only the
// root is trusted. The path through the chain or issuers/certs is accepted with its warnings
// for the tooltip; a revoked leaf or a missing intermediate refuses at the certificate check,
// before any secured channel is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "opcua/client/client.h"
#include "opcua/crypto/symmetric.h"
#include "opcua/encoding/status_code.h"
#include "opcua/messages/messages.h"
#include "opcua/pki/certificate_store.h"
#include "peer_messages.h"
#include "secured_peer.h"
#include "temp_folder.h"
#include "test_client_options.h"
#include "test_pki.h"
#include "thrown.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Runs one table of certificate situations through the real client against a scripted peer. Plant
// issues the certificates, chainBytes joins those a row sends, and ChainServer puts the result
// into its answers while SecuredPeer uses the same bytes as sender certificate. The rows share one
// PKI folder, whose trust folders are emptied and refilled before the client starts; the client's
// own certificate is made once and stays. After a single read the test compares the value and
// warnings, or the error, then the rejected folder and, once the peer has stopped, the requests it
// saw.
constexpr const char* kNode = "ns=1;s=Press";
// Used with kApplicationUri both to make the client's certificate up front and in the client's
// options. The peer is handed that certificate beforehand, so the two places must agree.
constexpr const char* kHostName = "tervalo-test";
constexpr const char* kApplicationUri = "urn:tervalo-test:TervaloOPCClient";
// Stands in the issued server certificates and in the endpoint description alike, so no row turns
// on a URI mismatch.
constexpr const char* kServerUri = "urn:plant:press7";

// The lookup yields a pointer that is dereferenced here, so the name must be one it knows.
const opcua::crypto::SecurityPolicy& basic256Sha256() {
  return *opcua::crypto::securityPolicyByName("Basic256Sha256");
}

// One endpoint under Basic256Sha256 whose certificate field is chain; sessions are taken on
// trust, Reads answered with 7.
struct ChainServer {
  // Held by reference: the Issued must outlive this server. Its key signs the CreateSession
  // answer.
  const Issued& leaf;
  // Leaf first, then the intermediate if the row sends it.
  Bytes chain;
  // Empty until the peer exists, as the peer supplies the URL.
  std::string url;

  PeerReply answer(const SeenRequest& r) const {
    using namespace opcua;
    // No answer is built for an OPN here; the peer has the key and certificates for it.
    if (r.type == transport::MessageType::OpenSecureChannel) return {};
    switch (r.typeId) {
      case GetEndpointsRequest::kEncodingId: {
        GetEndpointsResponse response;
        response.endpoints.push_back(endpoint());
        return encoded(response, r);
      }
      case CreateSessionRequest::kEncodingId: {
        // Decoded because the server's signature covers the certificate and nonce the client sent
        // in this very request.
        const auto request = decoded<CreateSessionRequest>(r);
        CreateSessionResponse response;
        // Fixed figures will do: no other branch looks at the session id or the token.
        response.sessionId = NodeId(1, 77u);
        response.authenticationToken = NodeId(1, 77u);
        response.revisedSessionTimeout = 60000;
        response.serverNonce = crypto::randomBytes(32);
        response.serverCertificate = chain;
        // Built by the same function as the GetEndpoints answer, so the two endpoint lists cannot
        // differ.
        response.serverEndpoints.push_back(endpoint());
        // Has to be the leaf's key, as the leaf is the certificate the client checks the signature
        // against.
        response.serverSignature = serverSignatureFor(request, leaf.key, basic256Sha256());
        return encoded(response, r);
      }
      case ActivateSessionRequest::kEncodingId:
        return encoded(ActivateSessionResponse{}, r);
      case CloseSessionRequest::kEncodingId:
        return encoded(CloseSessionResponse{}, r);
      // Gives one result whatever node is asked for. That suffices because the test reads a single
      // node, and its ns=1 index needs no namespace table read first.
      case ReadRequest::kEncodingId: {
        ReadResponse response;
        DataValue value;
        value.value = Variant::scalar(std::int32_t{7});
        value.status = StatusCode{};
        response.results.push_back(value);
        return encoded(response, r);
      }
      default:
        return fault(r, status::BadServiceUnsupported);
    }
  }

  // Built anew on every call, so a url set after construction still gets into the answers.
  opcua::EndpointDescription endpoint() const {
    opcua::EndpointDescription e;
    e.endpointUrl = url;
    e.server.applicationUri = kServerUri;
    e.server.applicationType = opcua::ApplicationType::Server;
    e.serverCertificate = chain;
    e.securityMode = opcua::MessageSecurityMode::SignAndEncrypt;
    e.securityPolicyUri = std::string(basic256Sha256().uri);
    e.userIdentityTokens.push_back({"anonymous", opcua::UserTokenType::Anonymous, {}, {}, {}});
    e.securityLevel = 3;
    return e;
  }
};

// The order of the members matters: they are initialised as declared, and each issuer must exist
// before its address is passed on. The root has no issuer, hence nullptr.
struct Plant {
  Issued root = issue(ca("Plant Root"), nullptr);
  Issued intermediate = issue(ca("Plant Intermediate"), &root);
  Issued leaf = issue(server({"localhost"}, {"127.0.0.1"}), &intermediate);
  Issued elsewhere = issue(server({"press7.plant.example"}, {}), &intermediate);

  static CertificateSpec ca(const std::string& name) {
    CertificateSpec spec;
    spec.commonName = name;
    spec.ca = true;
    return spec;
  }
  static CertificateSpec server(std::vector<std::string> dns, std::vector<std::string> ip) {
    CertificateSpec spec;
    spec.commonName = "Press 7";
    spec.applicationUri = kServerUri;
    spec.dnsNames = std::move(dns);
    spec.ipAddresses = std::move(ip);
    return spec;
  }
};

// Creates the folders first, since ofstream does not. The temporary stream closes at the end of
// the statement, so the bytes are on disk before the client looks.
void writeFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(CertificateChainEngine, ThePathThroughTheChainSentIsCheckedAndItsWarningsShown) {
  const Plant plant;
  TempFolder folder;
  const fs::path pki = folder.path() / "pki";
  // Made before the loop, which removes only trusted, issuers and rejected; every row's peer can
  // therefore be given the same client certificate.
  const opcua::crypto::Certificate own = opcua::pki::CertificateStore(pki, kApplicationName)
                                             .own(kApplicationUri, kHostName)
                                             .certificate;
  const struct {
    const char* name;
    const Issued* leaf;
    bool sendIntermediate;  // else it lies in issuers/certs, or nowhere when not offered
    bool offerIntermediate;
    bool revokeLeaf;                 // the intermediate's list in issuers/crl names the leaf
    std::uint32_t status;            // 0: read
    std::vector<std::string> texts;  // the warnings, or what the failure text holds
  } cases[] = {
      {"intermediate sent", &plant.leaf, true, false, false, 0, {}},
      {"intermediate in issuers/certs", &plant.leaf, false, true, false, 0, {}},
      {"host not named",
       &plant.elsewhere,
       true,
       false,
       false,
       0,
       {"Serverzertifikat \"CN=Press 7\" nennt den Host \"127.0.0.1\" nicht (nennt "
        "press7.plant.example)"}},
      {"leaf revoked",
       &plant.leaf,
       true,
       false,
       true,
       opcua::status::BadCertificateRevoked,
       {"(Zertifikatsprüfung)",
        "Serverzertifikat \"CN=Press 7\" ist gesperrt: Sperrliste von "
        "\"CN=Plant Intermediate\" (" +
            (pki / "issuers/crl/intermediate.crl").string() + ") führt seine Seriennummer " +
            plant.leaf.certificate.serialNumberHex(),
        "BadCertificateRevoked (0x801D0000)"}},
      {"intermediate missing",
       &plant.leaf,
       false,
       false,
       false,
       opcua::status::BadCertificateChainIncomplete,
       {"(Zertifikatsprüfung)",
        "das Zertifikat der Zertifizierungsstelle \"CN=Plant Intermediate\" fehlt",
        "BadCertificateChainIncomplete (0x810D0000)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers would change later rows: the intermediate.der of the second row would complete the
    // chain in "intermediate missing".
    for (const char* sub : {"trusted", "issuers", "rejected"}) fs::remove_all(pki / sub);
    writeFile(pki / "trusted/certs/root.der", plant.root.certificate.der());
    if (c.offerIntermediate) {
      writeFile(pki / "issuers/certs/intermediate.der", plant.intermediate.certificate.der());
    }
    // The root's list is there in every case, so only the intermediate's decides.
    writeFile(pki / "trusted/crl/root.crl", revocationList(plant.root, {}));
    // Without this list nobody can say whether the leaf is revoked, which is the warning the
    // accepted rows expect.
    if (c.revokeLeaf) {
      writeFile(pki / "issuers/crl/intermediate.crl",
                revocationList(plant.intermediate, {{&c.leaf->certificate}}));
    }
    std::vector<const opcua::crypto::Certificate*> sent{&c.leaf->certificate};
    if (c.sendIntermediate) sent.push_back(&plant.intermediate.certificate);
    ChainServer sessions{*c.leaf, chainBytes(sent), {}};
    PeerOptions peerOptions;
    peerOptions.connections = 10;
    // Makes the OPN carry the whole chain, not just the leaf given to the peer below.
    peerOptions.senderCertificate = sessions.chain;
    SecuredPeer peer(
        basic256Sha256(), opcua::MessageSecurityMode::SignAndEncrypt,
        {c.leaf->key, c.leaf->certificate, own},
        [&](const SeenRequest& r) { return sessions.answer(r); }, peerOptions);
    // The handler holds sessions by reference, so it sees the URL set here; this must come before
    // the client's first request.
    sessions.url = peer.url();

    opcua::client::ClientOptions o = clientOptions();
    o.connectTimeout = 3000ms;
    o.callTimeout = 3000ms;
    o.holdOff = 0ms;
    o.security.mode = "SignAndEncrypt";
    o.security.policy = "Basic256Sha256";
    o.security.pkiDirectory = pki;
    o.security.hostName = kHostName;
    o.security.applicationUri = kApplicationUri;
    {
      // The enclosing block destroys the client before peer.stop(), so what it sends while closing
      // still meets a running peer.
      opcua::client::Client client(o);
      if (c.status == 0) {
        const opcua::DataValue value = client.read(peer.url(), kNode);
        // Null when the value is absent or of another type; the ASSERT below then ends the test
        // before it is dereferenced.
        const std::int32_t* read = value.value ? value.value->scalarIf<std::int32_t>() : nullptr;
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(*read, 7);
        std::vector<std::string> expected = c.texts;
        const std::string noIntermediateList =
            "Keine Sperrliste von \"CN=Plant Intermediate\" in " + (pki / "trusted/crl").string() +
            " oder " + (pki / "issuers/crl").string() +
            ": ob Serverzertifikat \"CN=Press 7\" gesperrt ist, ist unbekannt";
        // Comes ahead of the row's own texts: "host not named" thus expects two warnings, first
        // the missing list, then the host.
        expected.insert(expected.begin(), noIntermediateList);
        // Compares the whole list, so an extra warning or another order fails too.
        EXPECT_EQ(client.warnings(peer.url()), expected);
        // is_empty throws on a missing path, so the client must also have created the folder again
        // after the loop removed it.
        EXPECT_TRUE(fs::is_empty(pki / "rejected/certs"));
      } else {
        const auto e =
            thrownBy<opcua::client::ClientError>([&] { client.read(peer.url(), kNode); });
        EXPECT_EQ(e.status(), c.status) << e.what();
        for (const std::string& text : c.texts) {
          EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << text << "\n"
                                                                         << e.what();
        }
        // Only a certificate not trusted is put aside for the user to trust.
        EXPECT_EQ(fs::is_regular_file(pki / "rejected/certs" /
                                      opcua::pki::rejectedFileName(c.leaf->certificate)),
                  c.status == opcua::status::BadCertificateChainIncomplete);
      }
    }
    // The peer answers while this thread waits in read(), so its records are looked at only after
    // it has stopped.
    peer.stop();
    EXPECT_EQ(peer.problems(), std::vector<std::string>{});
    // Refused at the check: no secured OPN reached the server.
    const auto& requests = peer.requests();
    const bool securedOpen =
        std::any_of(requests.begin(), requests.end(), [](const SeenRequest& r) {
          // The type alone would not do: the channel for GetEndpoints is opened without security
          // and has an OPN too.
          return r.secured && r.type == opcua::transport::MessageType::OpenSecureChannel;
        });
    // Checks both directions: an accepted row must have opened a secured channel, a refused one
    // must not.
    EXPECT_EQ(securedOpen, c.status == 0);
  }
}

}  // namespace
}  // namespace testsupport

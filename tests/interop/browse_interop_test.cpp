// Endpoints and the browse against the node-opcua test server: every mode and policy it
// offers with their logins and what our trust list says of its certificate, the address space
// two levels down with the Local Items, and a large tree in few requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "opcua/client/client.h"
#include "opcua/com/browse_listing.h"
#include "test_client_options.h"
#include "test_server.h"

namespace opcua::client {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Checks endpoint discovery and browsing against one test server that the suite shares, started
// with its security set to "all", one user login and a large generated tree. Each test builds its
// own client over a PKI directory named after the test, so trust given in one does not carry over
// to the next. Discovery is judged by the endpoints it returns, first without settings and then
// with a fixed mode and policy, which a real read confirms. Browsing is judged by flattening the
// tree into listing lines that are looked up by node id, or by counting nodes and round trips.
constexpr char kItem1[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr char kUser[] = "bediener";
constexpr char kPassword[] = "Kennwort";
// Goes to the server's command line and into the expected node count, so both change together. The
// count divides it by 100 in integers; keep it a multiple of 100.
constexpr int kManyNodes = 1000;

class BrowseServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::TestServerOptions options;
    options.localItemsOnly = true;
    options.security = "all";
    options.users = {{kUser, kPassword}};
    options.extraArgs = {"--many-nodes", std::to_string(kManyNodes)};
    // The pointer is stored before start() runs, so TearDownTestSuite still has the object to
    // delete if the start throws.
    server_ = new testsupport::TestServer(options);
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Clears the test's whole directory before use, because an aborted run never reaches the
  // destructor. A leftover trusted certificate would change the verdicts, and copy_file in
  // trustServer() throws when its target exists.
  BrowseServer() : pki_(fs::temp_directory_path() / ("tervalo-browse-" + testName()) / "pki") {
    fs::remove_all(pki_.parent_path());
  }
  ~BrowseServer() override { fs::remove_all(pki_.parent_path()); }

  // Works only while a test is running, which includes the fixture's constructor and destructor.
  // In SetUpTestSuite there is no current test and the pointer would be null.
  static std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Empty arguments set no mode or policy, and the client then chooses for itself: None on this
  // server.
  ClientOptions options(std::string mode = {}, std::string policy = {}) const {
    ClientOptions o = testsupport::clientOptions();
    o.security.pkiDirectory = pki_;
    o.security.hostName = "tervalo-test";
    o.security.mode = std::move(mode);
    o.security.policy = std::move(policy);
    return o;
  }

  // Copies the server's own certificate into the trust list, which turns the verdict from
  // "unbekannt" into "vertraut". Call it at most once in a test.
  void trustServer() const {
    fs::create_directories(pki_ / "trusted" / "certs");
    fs::copy_file(server_->certificateDer(), pki_ / "trusted" / "certs" / "server.der");
  }

  // Throws instead of asserting, because gtest's fatal assertions cannot be used in a function
  // that returns a value. The reference points into listing.lines, so the listing must outlive it
  // unchanged.
  static const com::BrowseLine& lineWithId(const com::BrowseListing& listing,
                                           const std::string& id) {
    const auto found = std::find_if(listing.lines.begin(), listing.lines.end(),
                                    [&id](const com::BrowseLine& l) { return l.nodeId == id; });
    if (found == listing.lines.end()) throw std::runtime_error("no line for " + id);
    return *found;
  }

  static testsupport::TestServer* server_;
  fs::path pki_;
};

testsupport::TestServer* BrowseServer::server_ = nullptr;

TEST_F(BrowseServer, EndpointsEachModeAndPolicyWithTheirLoginsAndTheChoice) {
  Client client(options());
  const auto servers = client.discover(server_->url());
  ASSERT_EQ(servers.size(), 1u);
  const OfferingServer& server = servers.front();
  EXPECT_EQ(server.applicationUri, "urn:tervalo:TervaloTestServer");
  // A set, so the comparison below does not depend on the order in which the server lists its
  // endpoints.
  std::set<std::string> offered;
  int chosen = 0;
  for (const OfferedEndpoint& e : server.endpoints) {
    offered.insert(e.mode + " " + e.policyName);
    EXPECT_NE(std::find(e.userTokens.begin(), e.userTokens.end(), "Anonym"), e.userTokens.end());
    EXPECT_TRUE(std::any_of(e.userTokens.begin(), e.userTokens.end(),
                            [](const std::string& t) { return t.starts_with("Benutzername ("); }))
        << e.mode << " " << e.policyName;
    // Forty characters are a SHA-1 digest of 20 bytes at two hex digits a byte.
    EXPECT_EQ(e.certificateThumbprint.size(), 40u);
    EXPECT_NE(e.certificateSubject.find("CN="), std::string::npos) << e.certificateSubject;
    // A fresh trust list knows no server; the URL's 127.0.0.1 is among its names.
    EXPECT_EQ(e.certificateVerdict, "unbekannt");
    if (e.chosen) {
      ++chosen;
      EXPECT_EQ(e.mode, "None");
      // None needs only the mode line; a secured choice also gets a SecurityPolicy line, as the
      // next test shows.
      EXPECT_EQ(e.iniLines, std::vector<std::string>{"Sicherheit=None"});
    } else {
      EXPECT_TRUE(e.verdict.starts_with("nicht ")) << e.verdict;
    }
  }
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(offered, (std::set<std::string>{
                         "None None", "Sign Basic256Sha256", "SignAndEncrypt Basic256Sha256",
                         "Sign Aes128_Sha256_RsaOaep", "SignAndEncrypt Aes128_Sha256_RsaOaep",
                         "Sign Aes256_Sha256_RsaPss", "SignAndEncrypt Aes256_Sha256_RsaPss"}));
  // Only looked at: nothing was put into the rejected folder.
  EXPECT_FALSE(fs::exists(pki_ / "rejected" / "certs"));
}

TEST_F(BrowseServer, EndpointsUnderTheKeysOfTheIniAndATrustedCertificate) {
  trustServer();
  Client client(options("SignAndEncrypt", "Aes256_Sha256_RsaPss"));
  const auto servers = client.discover(server_->url());
  ASSERT_EQ(servers.size(), 1u);
  const auto& endpoints = servers.front().endpoints;
  const auto chosen = std::find_if(endpoints.begin(), endpoints.end(),
                                   [](const OfferedEndpoint& e) { return e.chosen; });
  ASSERT_NE(chosen, endpoints.end());
  EXPECT_EQ(chosen->iniLines, (std::vector<std::string>{"Sicherheit=SignAndEncrypt",
                                                        "SecurityPolicy=Aes256_Sha256_RsaPss"}));
  EXPECT_EQ(chosen->certificateVerdict, "vertraut");
  // What the listing says is chosen is what a read then uses.
  client.read(server_->url(), kItem1);
  EXPECT_EQ(client.endpointInUse(server_->url()), "SignAndEncrypt, Aes256_Sha256_RsaPss, Anonym");
}

TEST_F(BrowseServer, TwoLevelsDownWithTheLocalItems) {
  Client client(options());
  // i=85 is the standard Objects folder. It counts as depth 0, so two levels reach the folder
  // QMR_Test1 at depth 1 and its items at depth 2.
  const auto tree = client.browse(server_->url(), "i=85", 2);
  const com::BrowseListing listing = com::listingOf(tree, 10'000);
  ASSERT_FALSE(listing.lines.empty());
  EXPECT_EQ(listing.lines.front().displayName, "Objects");
  EXPECT_EQ(listing.lines.front().depth, 0);
  const auto& folder = lineWithId(listing, "nsu=Local Items;s=Local Items.QMR_Test1");
  EXPECT_EQ(folder.depth, 1);
  EXPECT_EQ(folder.nodeClass, "Objekt");
  const auto& item = lineWithId(listing, kItem1);
  EXPECT_EQ(item.depth, 2);
  EXPECT_EQ(item.nodeClass, "Variable");
  EXPECT_EQ(item.dataType, "Int32");
  EXPECT_EQ(item.shape, "Skalar");
  EXPECT_EQ(item.access, "lesen, schreiben");
  EXPECT_EQ(item.pasteLine, std::string("NodeId=") + kItem1);
  EXPECT_EQ(item.value.vt(), com::VT_I4);
  const auto& real =
      lineWithId(listing, "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert3_R4");
  EXPECT_EQ(real.dataType, "Float");
  // 3.5 is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(real.value, com::Variant::fromR4(3.5f));
  // The standard's nodes keep their ns=0 form; the Server object sits beside the items.
  EXPECT_EQ(lineWithId(listing, "i=2253").depth, 1);
  // The server's namespace array is an array of strings, read only.
  const auto& namespaces = lineWithId(listing, "i=2255");
  EXPECT_EQ(namespaces.dataType, "String");
  EXPECT_EQ(namespaces.shape, "Feld");
  EXPECT_EQ(namespaces.access, "lesen");
  // The scalar item above yields a line to paste, but this array yields an empty one.
  EXPECT_EQ(namespaces.pasteLine, "");
  EXPECT_TRUE(listing.stoppedBelow.empty());
}

TEST_F(BrowseServer, ALargeTreeInFewRequests) {
  Client client(options());
  const auto started = Clock::now();
  const auto tree = client.browse(server_->url(), "nsu=urn:tervalo:viele;s=Viele", 2);
  // The time is only printed, never checked, so a slow machine cannot fail the test.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const std::size_t nodes = tree.nodes.size();
  // One root, 1000 / 100 = 10 nodes between and 1000 below them make 1011. The limit for round
  // trips is then 1011 / 50 = 20 in integer division, which a request for each node would far
  // exceed.
  EXPECT_EQ(nodes, 1u + kManyNodes / 100 + kManyNodes);
  EXPECT_LE(tree.roundTrips, nodes / 50);
  std::cout << nodes << " Knoten in " << took.count() << " ms, " << tree.roundTrips
            << " Anfragen\n";
}

}  // namespace
}  // namespace opcua::client

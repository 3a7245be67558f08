// The path of a server certificate to a trusted CA in the folders of OPC 10000-12, 7.8: the
// chain the server sends and issuers/certs complete it, each CA is checked with its own status,
// revocation lists in trusted/crl and issuers/crl refuse a revoked leaf or CA, and what is no
// refusal (no list, a host the certificate does not name) comes back as a warning. The
// certificates and lists are made with OpenSSL when the suite starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "opcua/crypto/certificate.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/pki/certificate_path.h"
#include "opcua/pki/certificate_store.h"
#include "opcua/pki/host_addresses.h"
#include "opcua/pki/trust_check.h"
#include "temp_folder.h"
#include "test_application.h"
#include "test_pki.h"
#include "thrown.h"

namespace opcua::pki {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using crypto::Certificate;
using crypto::CertificateChain;
using testsupport::CertificateSpec;
using testsupport::Issued;
using Bytes = std::vector<std::uint8_t>;

// Written into the leaf certificates and also expected by check(), so the application URI matches
// and does not disturb the cases about the path.
constexpr const char* kUri = "urn:plant:press7";

// A plant's CA: a root, an intermediate under it, the press's server certificate under that,
// and the variants of the intermediate the cases need, each with a leaf of its own.
struct Plant {
  // The members are initialised in the order of their declaration, so the keys must stand before
  // the certificates and each issuer before what it issues. Three keys serve all certificates, as
  // generating RSA keys is slow: the CAs made by issueCa share caKey, the leaves leafKey. A CA
  // with a foreign signature therefore needs strangerKey, since another CA from here would sign
  // with the same key.
  crypto::PrivateKey caKey = crypto::PrivateKey::generate(2048);
  crypto::PrivateKey leafKey = crypto::PrivateKey::generate(2048);
  crypto::PrivateKey strangerKey = crypto::PrivateKey::generate(2048);
  Issued root = issueCa("Plant Root", nullptr);
  Issued intermediate = issueCa("Plant Intermediate", &root);
  Issued leaf = issueLeaf("Press 7", &intermediate);
  // Times are relative to the start of the suite: valid from 400 days ago until 10 days ago, so
  // expired whenever the test runs.
  Issued expiredIntermediate = issueCa("Old Intermediate", &root, -400 * 24h, -10 * 24h);
  Issued expiredLeaf = issueLeaf("Press 8", &expiredIntermediate);
  // Begins in 10 days, so it is not yet valid.
  Issued futureIntermediate = issueCa("New Intermediate", &root, 10 * 24h, 3650 * 24h);
  Issued futureLeaf = issueLeaf("Press 11", &futureIntermediate);
  // The last argument, mayIssue, is false: a CA by its basic constraints, but without the key
  // usage for signing certificates.
  Issued signlessIntermediate = issueCa("Signless Intermediate", &root, -24h, 3650 * 24h, false);
  Issued signlessLeaf = issueLeaf("Press 9", &signlessIntermediate);
  // Made with issueLeaf, so it is no CA, and yet it signs the next certificate. This gives a path
  // whose signatures fit but whose issuer has no right to issue.
  Issued notCa = issueLeaf("Not A CA", &root);
  Issued underNotCa = issueLeaf("Press 10", &notCa);
  std::vector<Issued> deep = deepChain();

  // Without further arguments the CA is valid from yesterday for ten years. A null issuer makes a
  // root.
  Issued issueCa(const std::string& name, const Issued* issuer, std::chrono::seconds from = -24h,
                 std::chrono::seconds until = 3650 * 24h, bool mayIssue = true) {
    CertificateSpec spec;
    spec.commonName = name;
    spec.ca = true;
    spec.mayIssue = mayIssue;
    spec.validFrom = from;
    spec.validUntil = until;
    return testsupport::issue(spec, issuer, &caKey);
  }
  Issued issueLeaf(const std::string& name, const Issued* issuer) {
    CertificateSpec spec;
    spec.commonName = name;
    spec.applicationUri = kUri;
    return testsupport::issue(spec, issuer, &leafKey);
  }
  // Depth 5: a root, four intermediates, the leaf.
  std::vector<Issued> deepChain() {
    // The pointer to chain.back() is used while the new certificate is made, before push_back may
    // move the elements. Keeping such a pointer over a push_back would leave it dangling.
    std::vector<Issued> chain{issueCa("Deep 0", nullptr)};
    for (int i = 1; i <= 4; ++i)
      chain.push_back(issueCa("Deep " + std::to_string(i), &chain.back()));
    chain.push_back(issueLeaf("Deep Press", &chain.back()));
    return chain;
  }
};

// The certificates are costly and shared by the suite, while each test gets its own temporary
// folder and store. What a test trusts, offers or removes therefore cannot reach another test.
class CertificatePathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plant_ = new Plant; }
  static void TearDownTestSuite() { delete plant_; }

  static const Plant& plant() { return *plant_; }

  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before a check reads it. A file of the same name is overwritten.
  void put(const std::string& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(root_ / folder);
    std::ofstream(root_ / folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // The file is named after the common name, so two certificates of the same name cannot lie in
  // one folder: the later one replaces the earlier.
  void trust(const Issued& c) {
    put("trusted/certs", c.certificate.commonName() + ".der", c.certificate.der());
  }
  // Offered is not trusted: a CA in issuers/certs may complete a path but cannot make it trusted.
  void offer(const Issued& c) {
    put("issuers/certs", c.certificate.commonName() + ".der", c.certificate.der());
  }
  // Builds the path as text in the form the messages of the store contain, since many tests
  // compare whole messages.
  std::string folder(const char* name) const { return (root_ / name).string(); }

  // Sends the certificates in the order given, leaf first, and returns the warnings of an accepted
  // certificate; a refusal is thrown as StackError. An empty host leaves out the comparison of
  // host names.
  std::vector<std::string> check(const std::vector<const Issued*>& sent,
                                 const std::string& host = "") {
    std::vector<const Certificate*> chain;
    for (const Issued* c : sent) chain.push_back(&c->certificate);
    return store_.checkServerCertificate(CertificateChain::fromDer(testsupport::chainBytes(chain)),
                                         kUri, host);
  }
  StackError failure(const std::vector<const Issued*>& sent) {
    return testsupport::thrownBy<StackError>([&] { check(sent); });
  }
  // The warning expected for one step of the path: the issuer whose list is absent and, in whose,
  // the certificate left unchecked because of it. A complete path without any list gives one per
  // certificate below the root.
  std::string noList(const Issued& issuer, const std::string& whose) const {
    return "Keine Sperrliste von " + describe(issuer.certificate) + " in " + folder("trusted/crl") +
           " oder " + folder("issuers/crl") + ": ob " + whose + " gesperrt ist, ist unbekannt";
  }

  // Shared by the suite and handed out as const by plant(). The members after it belong to a
  // single test, and their order counts: root_ is built from folder_ and store_ from root_.
  static Plant* plant_;
  testsupport::TempFolder folder_;
  fs::path root_ = folder_.path() / "pki";
  CertificateStore store_{root_, testsupport::kApplicationName};
};
Plant* CertificatePathTest::plant_ = nullptr;

// The chain is the DER certificates one after another, so the split depends on the length each one
// states about itself.
TEST_F(CertificatePathTest, ChainSplitsIntoTheLeafAndItsIssuers) {
  const Plant& p = plant();
  const Bytes bytes = testsupport::chainBytes(
      {&p.leaf.certificate, &p.intermediate.certificate, &p.root.certificate});
  const CertificateChain chain = CertificateChain::fromDer(bytes);
  EXPECT_EQ(chain.leaf.der(), p.leaf.certificate.der());
  EXPECT_EQ(chain.leaf.thumbprint(), p.leaf.certificate.thumbprint());
  ASSERT_EQ(chain.issuers.size(), 2u);
  EXPECT_EQ(chain.issuers[0].der(), p.intermediate.certificate.der());
  EXPECT_EQ(chain.issuers[1].der(), p.root.certificate.der());
  // Reading a single certificate from the same bytes gives the first one, the leaf, and ignores
  // what follows.
  EXPECT_EQ(Certificate::fromDer(bytes).der(), p.leaf.certificate.der());
  // With the last byte gone only the root is incomplete, yet the whole chain is refused and not
  // shortened to the two readable certificates.
  Bytes cut = bytes;
  cut.pop_back();
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] { CertificateChain::fromDer(cut); }).status(),
            status::BadCertificateInvalid);
}

TEST_F(CertificatePathTest, ARootTrustedTrustsTheLeafThroughTheIntermediateSentOrOffered) {
  const Plant& p = plant();
  const std::string leaf = "Serverzertifikat \"CN=Press 7\"";
  // Two warnings, from the leaf upwards: no list from the intermediate for the leaf, and none from
  // the root for the intermediate. The root itself is not asked about, as no CA stands above it.
  const std::vector<std::string> unknown = {
      noList(p.intermediate, leaf),
      noList(p.root,
             "die Zertifizierungsstelle \"CN=Plant Intermediate\" des Serverzertifikats "
             "\"CN=Press 7\""),
  };
  trust(p.root);
  // Sent with or without the root, the result is the same: the root is taken from trusted/certs in
  // the first case, and having it twice does no harm in the second.
  EXPECT_EQ(check({&p.leaf, &p.intermediate}), unknown);
  EXPECT_EQ(check({&p.leaf, &p.intermediate, &p.root}), unknown);

  // Sent alone, the leaf misses its intermediate; issuers/certs completes the path.
  const StackError missing = failure({&p.leaf});
  EXPECT_EQ(missing.status(), status::BadCertificateChainIncomplete);
  // A refused leaf is stored in rejected/certs, and the message names that file and the folder to
  // move it to. The name is computed with the function the store offers for it, so the test does
  // not repeat its rule.
  const fs::path rejected = root_ / "rejected/certs" / rejectedFileName(p.leaf.certificate);
  EXPECT_EQ(std::string(missing.what()),
            leaf +
                ": das Zertifikat der Zertifizierungsstelle \"CN=Plant Intermediate\" fehlt, "
                "weder in der gesendeten Kette noch in " +
                folder("issuers/certs") + " oder " + folder("trusted/certs") + "; abgelegt als " +
                rejected.string() + ". Um ihm zu vertrauen, die Datei nach " +
                folder("trusted/certs") + "/ verschieben");
  EXPECT_TRUE(fs::is_regular_file(rejected));
  offer(p.intermediate);
  EXPECT_EQ(check({&p.leaf}), unknown);

  // Neither the root nor the intermediate trusted: not trusted, whatever completes the path.
  fs::remove_all(root_ / "trusted/certs");
  // Leaf, intermediate and root are now all available, so the path is complete and the status is
  // untrusted, not incomplete.
  offer(p.root);
  EXPECT_EQ(failure({&p.leaf, &p.intermediate}).status(), status::BadCertificateUntrusted);
  // A CA of the intermediate's name that did not sign the leaf: not trusted through it.
  fs::remove_all(root_ / "issuers/certs");
  // Both folders are empty by now, so the impostor is the only candidate for the issuer. It has
  // the right name and is itself signed by the real root, so only its key differs: the leaf's
  // signature does not verify with it. Choosing issuers by name alone would accept the leaf.
  CertificateSpec impostorSpec;
  impostorSpec.commonName = "Plant Intermediate";
  impostorSpec.ca = true;
  const Issued impostor = testsupport::issue(impostorSpec, &p.root, &p.strangerKey);
  trust(impostor);
  const StackError forged = failure({&p.leaf});
  EXPECT_EQ(forged.status(), status::BadCertificateUntrusted) << forged.what();
  fs::remove_all(root_ / "trusted/certs");
  offer(p.root);
  // The intermediate trusted, the root only offered: trusted too.
  trust(p.intermediate);
  // The same warnings as with the root trusted, including the one about the root's list: the path
  // is followed up to the root even though trust was already found at the intermediate.
  EXPECT_EQ(check({&p.leaf}), unknown);
}

// Each row has a trusted root and correct signatures, and just one CA with one defect, so the
// status can come only from that defect. No lists are present either, but a defect refuses the
// certificate before their absence could be returned as a warning.
TEST_F(CertificatePathTest, EachCaOnThePathIsCheckedWithItsOwnStatus) {
  const Plant& p = plant();
  trust(p.root);
  const struct {
    const char* name;
    std::vector<const Issued*> sent;
    std::uint32_t status;
    std::string text;
  } cases[] = {
      {"expired CA",
       {&p.expiredLeaf, &p.expiredIntermediate},
       status::BadCertificateIssuerTimeInvalid,
       "Die Zertifizierungsstelle \"CN=Old Intermediate\" des Serverzertifikats \"CN=Press 8\" ist "
       "abgelaufen oder noch nicht gültig (" +
           validityText(p.expiredIntermediate.certificate) + ")"},
      {"CA not yet valid",
       {&p.futureLeaf, &p.futureIntermediate},
       status::BadCertificateIssuerTimeInvalid,
       "Die Zertifizierungsstelle \"CN=New Intermediate\" des Serverzertifikats \"CN=Press 11\" "
       "ist abgelaufen oder noch nicht gültig (" +
           validityText(p.futureIntermediate.certificate) + ")"},
      {"CA without keyCertSign",
       {&p.signlessLeaf, &p.signlessIntermediate},
       status::BadCertificateIssuerUseNotAllowed,
       "Die Zertifizierungsstelle \"CN=Signless Intermediate\" des Serverzertifikats \"CN=Press "
       "9\" "
       "darf keine Zertifikate signieren (Key Usage ohne keyCertSign)"},
      {"issuer without CA:TRUE",
       {&p.underNotCa, &p.notCa},
       status::BadCertificateIssuerUseNotAllowed,
       "Die Zertifizierungsstelle \"CN=Not A CA\" des Serverzertifikats \"CN=Press 10\" ist nicht "
       "als Zertifizierungsstelle ausgewiesen (Basic Constraints ohne CA)"},
  };
  // The whole message is compared. validityText supplies the dates in the expected text, since the
  // certificates get new ones in each run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StackError e = failure(c.sent);
    EXPECT_EQ(e.status(), c.status) << e.what();
    EXPECT_EQ(std::string(e.what()), c.text);
  }
}

TEST_F(CertificatePathTest, RevocationListsRefuseARevokedLeafOrCaAndReportABrokenList) {
  const Plant& p = plant();
  using testsupport::revocationList;
  using testsupport::RevocationSpec;
  // Lists that revoke nothing. A list present and empty is an answer, so it gives no warning,
  // whereas an absent list does.
  const Bytes rootList = revocationList(p.root, {});
  const Bytes intermediateList = revocationList(p.intermediate, {});
  const std::string leafCrl = folder("issuers/crl") + "/intermediate.crl";
  const std::string rootCrl = folder("trusted/crl") + "/root.crl";
  const std::string leaf = "Serverzertifikat \"CN=Press 7\"";
  const std::string ca =
      "die Zertifizierungsstelle \"CN=Plant Intermediate\" des Serverzertifikats \"CN=Press 7\"";
  // The rows separate three outcomes. An absent list is only a warning, a valid list naming the
  // certificate refuses it as revoked, and a list that is expired, not yet valid or wrongly signed
  // refuses it as unknown. Whether the leaf or the CA above it is concerned decides between the
  // plain status and its Issuer variant. The wrongly signed list does name the leaf, but the
  // result is unknown and not revoked, since its content does not count.
  const struct {
    const char* name;
    Bytes rootList;                  // in trusted/crl, none when empty
    Bytes intermediateList;          // in issuers/crl, none when empty
    std::uint32_t status;            // 0: accepted
    std::vector<std::string> texts;  // the failure, or the warnings when accepted
  } cases[] = {
      {"both lists, nothing revoked", rootList, intermediateList, 0, {}},
      {"leaf revoked",
       rootList,
       revocationList(p.intermediate, {{&p.leaf.certificate}}),
       status::BadCertificateRevoked,
       {leaf + " ist gesperrt: Sperrliste von \"CN=Plant Intermediate\" (" + leafCrl +
        ") führt seine Seriennummer " + p.leaf.certificate.serialNumberHex()}},
      {"intermediate revoked",
       revocationList(p.root, {{&p.intermediate.certificate}}),
       intermediateList,
       status::BadCertificateIssuerRevoked,
       {"Die Zertifizierungsstelle \"CN=Plant Intermediate\" des Serverzertifikats \"CN=Press 7\" "
        "ist gesperrt: Sperrliste von \"CN=Plant Root\" (" +
        rootCrl + ") führt ihre Seriennummer " + p.intermediate.certificate.serialNumberHex()}},
      {"intermediate's list removed", rootList, {}, 0, {noList(p.intermediate, leaf)}},
      {"root's list removed", {}, intermediateList, 0, {noList(p.root, ca)}},
      {"list signed by another key",
       rootList,
       revocationList(p.intermediate, {{&p.leaf.certificate}, -1h, 24h, &p.strangerKey}),
       status::BadCertificateRevocationUnknown,
       {"Sperrliste von \"CN=Plant Intermediate\" (" + leafCrl +
        ") ist ungültig: ihre Signatur passt nicht zum Schlüssel der Zertifizierungsstelle; ob " +
        leaf + " gesperrt ist, bleibt unbekannt"}},
      {"intermediate's list expired",
       rootList,
       revocationList(p.intermediate, {{}, -48h, -24h}),
       status::BadCertificateRevocationUnknown,
       {"(" + leafCrl + ") ist abgelaufen (die nächste war fällig am "}},
      {"root's list expired",
       revocationList(p.root, {{}, -48h, -24h}),
       intermediateList,
       status::BadCertificateIssuerRevocationUnknown,
       {"(" + rootCrl + ") ist abgelaufen (die nächste war fällig am "}},
      {"a list not yet valid",
       rootList,
       revocationList(p.intermediate, {{}, 24h, 48h}),
       status::BadCertificateRevocationUnknown,
       {"ist noch nicht gültig (ausgestellt am "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty folder. The store object stays the same, so the rows also
    // depend on the folders being read again at each check.
    fs::remove_all(root_);
    trust(p.root);
    offer(p.intermediate);
    // An empty byte vector stands for no file at all; an empty file would be a different case, one
    // that is passed over with a warning.
    if (!c.rootList.empty()) put("trusted/crl", "root.crl", c.rootList);
    if (!c.intermediateList.empty()) put("issuers/crl", "intermediate.crl", c.intermediateList);
    if (c.status == 0) {
      EXPECT_EQ(check({&p.leaf}), c.texts);
      continue;
    }
    const StackError e = failure({&p.leaf});
    EXPECT_EQ(e.status(), c.status) << e.what();
    // The start of the expected text chooses the comparison. Texts beginning with "(" or "ist
    // noch" are fragments, because the full message contains a date that changes with each run;
    // the others are compared whole. A new row with a date has to begin in one of these ways or
    // extend the branches.
    if (c.texts[0].starts_with("(")) {
      EXPECT_NE(std::string(e.what()).find(c.texts[0]), std::string::npos) << e.what();
      EXPECT_TRUE(std::string(e.what()).ends_with("gesperrt ist, bleibt unbekannt")) << e.what();
    } else if (c.texts[0].starts_with("ist noch")) {
      EXPECT_NE(std::string(e.what()).find(c.texts[0]), std::string::npos) << e.what();
    } else {
      EXPECT_EQ(std::string(e.what()), c.texts[0]);
    }
  }
  // A current list beside a broken one of the same CA is used.
  fs::remove_all(root_);
  trust(p.root);
  offer(p.intermediate);
  put("trusted/crl", "root.crl", rootList);
  put("issuers/crl", "intermediate.crl", intermediateList);
  // Expired, and on its own it would refuse the leaf as in the row above. Beside the current list
  // it causes neither a refusal nor a warning.
  put("issuers/crl", "alt.crl", revocationList(p.intermediate, {{}, -48h, -24h}));
  EXPECT_EQ(check({&p.leaf}), std::vector<std::string>{});
  // A file that holds no list is passed over and named.
  put("issuers/crl", "kaputt.crl", Bytes{'k', 'e', 'i', 'n'});
  // Only the unreadable file is reported. The expired alt.crl is still there and remains without a
  // warning.
  EXPECT_EQ(check({&p.leaf}),
            std::vector<std::string>{"Übergangen, da kein Zertifikat und keine Sperrliste: " +
                                     folder("issuers/crl") + "/kaputt.crl"});
}

// With the leaf itself in trusted/certs no path is needed for trust, so the absent intermediate, a
// refusal in the earlier test, becomes a warning here.
TEST_F(CertificatePathTest, AHostTheCertificateDoesNotNameIsAWarning) {
  const Plant& p = plant();
  trust(p.leaf);  // the leaf itself: its issuer's absence is a warning as well
  const std::string missing =
      "Serverzertifikat \"CN=Press 7\" liegt selbst in " + folder("trusted/certs") +
      "; das Zertifikat der Zertifizierungsstelle \"CN=Plant Intermediate\" fehlt, weder in der "
      "gesendeten Kette noch in " +
      folder("issuers/certs") + " oder " + folder("trusted/certs") +
      ", ob es gesperrt ist, ist unbekannt";
  for (const char* named : {"localhost", "LOCALHOST", "127.0.0.1", ""}) {
    SCOPED_TRACE(named);
    EXPECT_EQ(check({&p.leaf}, named), std::vector<std::string>{missing});
  }
  // The host warning comes in addition, after the one about the missing issuer, and the order is
  // part of the comparison.
  for (const char* other : {"10.0.0.7", "press7.plant.example", "fd00::9"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(check({&p.leaf}, other),
              (std::vector<std::string>{
                  missing, "Serverzertifikat \"CN=Press 7\" nennt den Host \"" +
                               std::string(other) + "\" nicht (nennt localhost, 127.0.0.1)"}));
  }
}

TEST_F(CertificatePathTest, OverLoopbackAnyNameOfThisHostWill) {
  // Zero-filled, and gethostname gets one byte less than the size, so the name ends with a zero
  // even if it was cut.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  CertificateSpec here;
  here.commonName = "Here";
  here.dnsNames = {name};
  here.ipAddresses = {};
  // A copy, so the common name stays "Here"; that is why the warning for the other certificate
  // shows CN=Here as well.
  CertificateSpec elsewhere = here;
  elsewhere.dnsNames = {"press7.plant.example"};
  const Certificate atHome = testsupport::issue(here, nullptr, &plant().leafKey).certificate;
  const Certificate away = testsupport::issue(elsewhere, nullptr, &plant().leafKey).certificate;
  for (const char* loopback : {"127.0.0.1", "127.0.1.1", "::1", "[::1]", "localhost"}) {
    SCOPED_TRACE(loopback);
    EXPECT_EQ(hostNameWarning(atHome, loopback), std::nullopt);
    EXPECT_EQ(hostNameWarning(away, loopback), "Serverzertifikat \"CN=Here\" nennt den Host \"" +
                                                   std::string(loopback) +
                                                   "\" nicht (nennt press7.plant.example)");
  }
  // The exception ends at loopback: for any other address the machine's own name in the
  // certificate is no help.
  EXPECT_NE(hostNameWarning(atHome, "10.0.0.7"), std::nullopt);
}

TEST_F(CertificatePathTest, HostNamesCompareAsDnsNamesOrAddresses) {
  CertificateSpec spec;
  spec.commonName = "Names";
  spec.dnsNames = {"*.plant.example", "Press7"};
  spec.ipAddresses = {"192.168.10.7", "fd00::7"};
  const Certificate c = testsupport::issue(spec, nullptr, &plant().leafKey).certificate;
  // DNS names first, then addresses, each in the order and spelling of the certificate; case is
  // ignored only when comparing.
  EXPECT_EQ(c.hostNames(),
            (std::vector<std::string>{"*.plant.example", "Press7", "192.168.10.7", "fd00::7"}));
  // The wildcard stands for one label, and DNS names ignore case. Addresses are compared by value:
  // fd00:0::7 is another spelling of fd00::7, and the brackets are dropped.
  for (const char* host : {"a.plant.example", "press7", "192.168.10.7", "fd00:0::7", "[fd00::7]"}) {
    EXPECT_TRUE(c.namesHost(host)) << host;
  }
  for (const char* host : {"plant.example", "a.b.plant.example", "192.168.10.70", "fd00::8",
                           "*.plant.example", "press"}) {
    EXPECT_FALSE(c.namesHost(host)) << host;
  }
}

TEST_F(CertificatePathTest, APathOfFiveCasIsFollowedAndAnOverlongOneEnds) {
  const Plant& p = plant();
  trust(p.deep.front());
  std::vector<const Issued*> sent;
  // The chain is stored from the root down and is sent from the leaf up, hence the reverse order.
  for (auto it = p.deep.rbegin(); it != p.deep.rend(); ++it) sent.push_back(&*it);
  EXPECT_EQ(check(sent).size(), 5u);  // no list for any of the five CAs
  sent.pop_back();                    // the root only trusted, not sent
  EXPECT_EQ(check(sent).size(), 5u);
  sent.erase(sent.begin() + 2);  // "Deep 3" missing in the middle
  const StackError e = failure(sent);
  EXPECT_EQ(e.status(), status::BadCertificateChainIncomplete) << e.what();
  // The gap is described by the missing name and by the certificate that asks for it. Deep 2 and
  // Deep 1 were sent, but without Deep 3 the path never reaches them.
  EXPECT_NE(std::string(e.what()).find("\"CN=Deep 3\" (Aussteller von \"CN=Deep 4\") fehlt"),
            std::string::npos)
      << e.what();

  // Longer than any plant's: the path ends after kMaxPathLength certificates.
  std::vector<Issued> tower{plant_->issueCa("Tower 0", nullptr)};
  // Makes kMaxPathLength CAs, counting Tower 0, and the leaf comes on top. With the limit of 10
  // shown in the message that is 11 certificates, just one too many.
  for (std::size_t i = 1; i < kMaxPathLength; ++i) {
    tower.push_back(plant_->issueCa("Tower " + std::to_string(i), &tower.back()));
  }
  tower.push_back(plant_->issueLeaf("Tower Press", &tower.back()));
  fs::remove_all(root_ / "trusted/certs");
  // The root is trusted and the chain complete, so only the length can cause the refusal: the walk
  // ends one step before it reaches Tower 0.
  trust(tower.front());
  std::vector<const Issued*> tall;
  for (auto it = tower.rbegin(); it != tower.rend(); ++it) tall.push_back(&*it);
  const StackError overlong = failure(tall);
  EXPECT_EQ(overlong.status(), status::BadCertificateChainIncomplete) << overlong.what();
  EXPECT_NE(std::string(overlong.what()).find("nach 10 Zertifikaten bricht der Pfad ab"),
            std::string::npos)
      << overlong.what();
}

TEST_F(CertificatePathTest, TheLayoutFoldersAreMadeBesideTodaysFiles) {
  // Asking for the own certificate is what creates the folders; nothing was put into them before.
  store_.own("urn:pruefhost:TervaloOPCClient", "pruefhost");
  for (const char* folder : {"own/certs", "own/private", "trusted/certs", "trusted/crl",
                             "issuers/certs", "issuers/crl", "rejected/certs"}) {
    EXPECT_TRUE(fs::is_directory(root_ / folder)) << folder;
  }
  // A PKI folder from before: its files stay, the new folders appear.
  fs::remove_all(root_ / "issuers");
  fs::remove_all(root_ / "trusted/crl");
  // Copied into a vector of its own, for comparison with what a second store returns.
  const Bytes own(store_.own("urn:pruefhost:TervaloOPCClient", "pruefhost").certificate.der());
  // A new store on the same folder knows nothing of the first, so equal bytes below mean that it
  // loaded the existing certificate. A newly issued one would differ, and servers that already
  // trust the old one would refuse it.
  CertificateStore again(root_, testsupport::kApplicationName);
  EXPECT_EQ(again.own("urn:pruefhost:TervaloOPCClient", "pruefhost").certificate.der(), own);
  for (const char* folder : {"trusted/crl", "issuers/certs", "issuers/crl"}) {
    EXPECT_TRUE(fs::is_directory(root_ / folder)) << folder;
  }
}

// Stands outside the fixture, as it needs none of the plant's certificates.
TEST(OwnCertificateNames, TheHostItsAddressesAndADayOfClockDrift) {
  testsupport::TempFolder folder;
  CertificateStore store(folder.path() / "pki", testsupport::kApplicationName);
  // The time of issue is not known exactly, so it is enclosed between two readings of the clock.
  const auto before = std::chrono::system_clock::now();
  const Certificate& own = store.own("urn:pruefhost:TervaloOPCClient", "pruefhost").certificate;
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(own.applicationUri(), "urn:pruefhost:TervaloOPCClient");
  std::vector<std::string> names{"pruefhost"};
  // The expected names are the host name and then the addresses in the order hostAddresses gives
  // them. Loopback must not be among them, since it would mean a different machine to each reader
  // of the certificate.
  for (const std::string& address : hostAddresses()) {
    EXPECT_EQ(address.rfind("127.", 0), std::string::npos) << address;
    EXPECT_NE(address, "::1");
    names.push_back(address);
  }
  EXPECT_EQ(own.hostNames(), names);
  // Certificate times have whole seconds, so the lower bound is rounded down too: issued at
  // 12:00:00.7, the certificate starts at 12:00:00 the day before. The upper bound needs no
  // rounding, because cutting the fraction only makes notBefore earlier.
  EXPECT_GE(own.notBefore(), std::chrono::floor<std::chrono::seconds>(before) - 24h);
  EXPECT_LE(own.notBefore(), after - 24h);
  // Five years are counted as 5 x 365 days without leap days, and only as a minimum, so a somewhat
  // longer validity passes.
  EXPECT_GE(own.notAfter(), std::chrono::floor<std::chrono::seconds>(before) + 5 * 365 * 24h);
}

}  // namespace
}  // namespace opcua::pki

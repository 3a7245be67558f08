// The certificate store on real files: the own certificate made once with an owner-only key,
// and the trust checks of a server certificate with the rejected-folder flow.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "crypto_reference_script.h"
#include "opcua/crypto/rsa_key.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/pki/certificate_store.h"
#include "opcua/pki/trust_check.h"
#include "temp_folder.h"
#include "test_application.h"
#include "thrown.h"

namespace opcua::pki {
namespace {

using testsupport::referenceLines;
using testsupport::TempFolder;
namespace fs = std::filesystem;
using crypto::Certificate;
using pki::CertificateStore;
using testsupport::thrownBy;

// The stored certificate is tied to this URI: asking own() for a different one over the same files
// throws BadCertificateUriInvalid, so the tests that reuse files have to pass the same value.
constexpr const char* kUri = "urn:pruefhost:TervaloOPCClient";

// The mask drops the file type bits that stat puts into st_mode, so a regular file reads as 0600
// and not 0100600, while setuid, setgid and sticky bits would still show.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function has one
  // to return. If stat fails, the zeroed struct gives mode 0, which matches none of the expected
  // modes.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Reads in binary so that DER bytes, zero bytes included, arrive unchanged. A file that cannot be
// opened gives an empty string and no error, so a missing file appears as a failed comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next line runs. It creates no parent folder and reports no failure; the folder has to exist
// already.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
// root_ is initialised from folder_, which must therefore stay declared before it.
class OwnCertificate : public ::testing::Test {
 protected:
  TempFolder folder_;
  fs::path root_ = folder_.path() / "pki";
};

TEST_F(OwnCertificate, TheApplicationNameNamesItsFilesAndSubject) {
  for (const std::string& name :
       {std::string(testsupport::kApplicationName), std::string("Andere")}) {
    // A root of its own per name keeps the second store away from the first one's files. For
    // "Andere" the key is expected at pki/Andere/own/private/Andere.pem.
    const fs::path root = root_ / name;
    CertificateStore store(root, name);
    const CertificateStore::Own& own = store.own(kUri, "pruefhost");
    EXPECT_EQ(own.certificate.commonName(), name);
    EXPECT_EQ(store.ownCertificateFile(), root / "own/certs" / (name + ".der"));
    EXPECT_EQ(store.ownKeyFile(), root / "own/private" / (name + ".pem"));
    EXPECT_TRUE(fs::is_regular_file(store.ownCertificateFile())) << name;
    EXPECT_TRUE(fs::is_regular_file(store.ownKeyFile())) << name;
  }
}

// Covers both ways through own(): with no files it generates the pair, with both files present it
// loads them. The comparisons of bytes and key text show that the second way writes nothing new.
TEST_F(OwnCertificate, MadeOnceWithOwnerOnlyKeyThenReused) {
  CertificateStore store(root_, testsupport::kApplicationName);
  const CertificateStore::Own& own = store.own(kUri, "pruefhost");
  EXPECT_EQ(own.certificate.applicationUri(), kUri);
  // 256 bytes are 2048 bits.
  EXPECT_EQ(own.key.sizeBytes(), 256u);
  EXPECT_EQ(modeOf(root_ / "own/private"), 0700u);
  EXPECT_EQ(modeOf(store.ownKeyFile()), 0600u);
  // The names are spelled out here, which pins the value of kApplicationName; other tests build
  // their paths from the same literals.
  EXPECT_EQ(store.ownKeyFile(), root_ / "own/private/TervaloOPCClient.pem");
  EXPECT_EQ(store.ownCertificateFile(), root_ / "own/certs/TervaloOPCClient.der");
  EXPECT_TRUE(fs::is_directory(root_ / "trusted/certs"));
  EXPECT_TRUE(fs::is_directory(root_ / "rejected/certs"));
  EXPECT_EQ(readText(store.ownCertificateFile()),
            std::string(own.certificate.der().begin(), own.certificate.der().end()));
  // Comparing addresses shows that a second call hands out the object the store already holds, so
  // the reference taken above stays usable.
  EXPECT_EQ(&store.own(kUri, "pruefhost"), &own);

  // A new store (the next program start) takes the files as they are.
  const std::string keyText = readText(store.ownKeyFile());
  // The first store stays alive beside this one, because own still refers to an object inside it.
  CertificateStore again(root_, testsupport::kApplicationName);
  const CertificateStore::Own& loaded = again.own(kUri, "pruefhost");
  EXPECT_EQ(loaded.certificate.der(), own.certificate.der());
  EXPECT_EQ(readText(again.ownKeyFile()), keyText);
  // Parentheses matter: this is sixteen bytes of value 9, while braces would give the two bytes 16
  // and 9.
  const std::vector<std::uint8_t> data(16, 9);
  // Signing with the loaded key and verifying with the first certificate's public key proves that
  // the pair still belongs together after loading, which equal file contents alone would not.
  EXPECT_TRUE(
      crypto::rsaVerify(own.certificate.publicKey(), crypto::RsaSignature::Pkcs1Sha256, data,
                        crypto::rsaSign(loaded.key, crypto::RsaSignature::Pkcs1Sha256, data)));
}

// The steps build on one another: each damages one file of a valid pair and the next restores or
// overwrites it. Every step uses a new store, since one that has loaded its pair would hand out
// the object it holds.
TEST_F(OwnCertificate, BrokenFilesFailClearlyWithoutShowingTheKey) {
  // The store ends with the lambda and leaves a valid pair on disk. The certificate stays
  // untouched through the key cases below, so the key is the sole fault in them.
  const std::string keyText = [&] {
    CertificateStore store(root_, testsupport::kApplicationName);
    store.own(kUri, "pruefhost");
    return readText(store.ownKeyFile());
  }();
  const fs::path keyFile = root_ / "own/private/TervaloOPCClient.pem";
  // A well-formed key that does not match the certificate: it parses and fails at the comparison,
  // hence a configuration error and not the status for an unreadable key.
  const std::string otherKey = crypto::PrivateKey::generate(2048).toPem();
  const struct {
    const char* what;
    std::string key;
    std::uint32_t status;
    const char* text;
  } cases[] = {
      {"garbage", "kein Schlüssel", status::BadSecurityChecksFailed, "Kein lesbarer privater"},
      {"truncated", keyText.substr(0, keyText.size() / 2), status::BadSecurityChecksFailed,
       "Kein lesbarer privater"},
      {"another key", otherKey, status::BadConfigurationError, "gehört nicht zu"},
  };
  for (const auto& c : cases) {
    writeText(keyFile, c.key);
    CertificateStore store(root_, testsupport::kApplicationName);
    const StackError e = thrownBy<StackError>([&] { store.own(kUri, "pruefhost"); });
    const std::string text = e.what();
    EXPECT_EQ(e.status(), c.status) << c.what << ": " << text;
    EXPECT_NE(text.find(keyFile.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // No line of either key's PEM body shows in the text.
    for (const std::string* pem : {&keyText, &otherKey}) {
      std::istringstream lines(*pem);
      for (std::string line; std::getline(lines, line);) {
        // Skips the BEGIN and END lines and anything of 20 characters or fewer, so that the
        // excerpt searched for is always 20 characters of key material and not a short tail that
        // could match by chance.
        if (line.size() > 20 && line.find("-----") == std::string::npos) {
          EXPECT_EQ(text.find(line.substr(0, 20)), std::string::npos) << c.what;
        }
      }
    }
  }

  // A certificate without its key is an error, whereas the next test has a key without its
  // certificate, which is replaced.
  fs::remove(keyFile);
  CertificateStore withoutKey(root_, testsupport::kApplicationName);
  const StackError missing = thrownBy<StackError>([&] { withoutKey.own(kUri, "pruefhost"); });
  EXPECT_EQ(missing.status(), status::BadConfigurationError);
  EXPECT_NE(std::string(missing.what()).find("fehlt"), std::string::npos) << missing.what();
  EXPECT_FALSE(fs::exists(keyFile));  // the certificate is not silently replaced

  // The good key goes back first, so that the certificate is the one broken file.
  writeText(keyFile, keyText);
  const fs::path certificateFile = root_ / "own/certs/TervaloOPCClient.der";
  const std::string certificateBytes = readText(certificateFile);
  // The DER header announces more than the 100 bytes left, so parsing has to fail.
  writeText(certificateFile, certificateBytes.substr(0, 100));
  CertificateStore cut(root_, testsupport::kApplicationName);
  const StackError unreadable = thrownBy<StackError>([&] { cut.own(kUri, "pruefhost"); });
  EXPECT_EQ(unreadable.status(), status::BadCertificateInvalid);
  EXPECT_NE(std::string(unreadable.what()).find(certificateFile.string()), std::string::npos)
      << unreadable.what();
  EXPECT_EQ(readText(keyFile), keyText);  // nothing is replaced on the way

  // The pair on disk is whole again and just the request differs. The message must contain kUri,
  // the URI found in the certificate.
  writeText(certificateFile, certificateBytes);
  CertificateStore otherHost(root_, testsupport::kApplicationName);
  const StackError uri =
      thrownBy<StackError>([&] { otherHost.own("urn:anderer:TervaloOPCClient", "anderer"); });
  EXPECT_EQ(uri.status(), status::BadCertificateUriInvalid);
  EXPECT_NE(std::string(uri.what()).find(kUri), std::string::npos) << uri.what();
}

TEST_F(OwnCertificate, KeyWithoutCertificateIsReplaced) {
  // Only a key (say the program stopped between the two files): nothing can use it yet.
  fs::create_directories(root_ / "own/private");
  // "alt" is no readable key, so the test passes only if own() overwrites the file without needing
  // to parse it.
  writeText(root_ / "own/private/TervaloOPCClient.pem", "alt");
  CertificateStore store(root_, testsupport::kApplicationName);
  const CertificateStore::Own& own = store.own(kUri, "pruefhost");
  // Parsing the file and writing it out again compares the keys themselves, independent of how the
  // file is laid out.
  EXPECT_EQ(crypto::PrivateKey::fromPem(readText(store.ownKeyFile())).toPem(), own.key.toPem());
  // The old file was created with whatever mode the umask left, so this shows that replacing a
  // file also tightens its mode.
  EXPECT_EQ(modeOf(store.ownKeyFile()), 0600u);
}

// The certificates from node-opcua-crypto, made once for all cases.
class ServerTrust : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The script writes the certificates into the
  // folder and returns one line per file, with the file name first and its thumbprint second; at()
  // throws if a line is too short.
  static void SetUpTestSuite() {
    made_ = new TempFolder;
    thumbprints_ = new std::map<std::string, std::string>;
    for (const auto& line : referenceLines({"make-certs", made_->path().string()})) {
      (*thumbprints_)[line.at(0)] = line.at(1);
    }
  }
  static void TearDownTestSuite() {
    delete thumbprints_;
    delete made_;
  }

  static Certificate made(const std::string& name) {
    return Certificate::fromDer(readBytes(made_->path() / name));
  }
  // Converting char to an unsigned byte keeps the bit pattern, so a negative char such as -126
  // becomes 0x82 again.
  static std::vector<std::uint8_t> readBytes(const fs::path& path) {
    const std::string text = readText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  // Stands for the user placing a file in the trust folder. copy_file throws if the target exists,
  // so the same name cannot be trusted twice without clearing the folder.
  void trust(const std::string& name) {
    fs::create_directories(trusted());
    fs::copy_file(made_->path() / name, trusted() / name);
  }
  fs::path trusted() const { return root_ / "trusted/certs"; }
  fs::path rejected() const { return root_ / "rejected/certs"; }

  // Runs the check on the fixture's one store, so files and folders changed between two calls take
  // effect on the second. The URI is the one the server is expected to carry.
  StackError failure(const std::string& name, std::string_view uri) {
    return thrownBy<StackError>([&] { store_.checkServerCertificate(made(name), uri); });
  }

  static TempFolder* made_;
  static std::map<std::string, std::string>* thumbprints_;
  TempFolder folder_;
  fs::path root_ = folder_.path() / "pki";
  // Built after root_, which it needs, and before a test puts anything into the trust folder. The
  // tests thus rely on the store looking at the folder again at every check.
  CertificateStore store_{root_, testsupport::kApplicationName};
};

TempFolder* ServerTrust::made_ = nullptr;
std::map<std::string, std::string>* ServerTrust::thumbprints_ = nullptr;

TEST_F(ServerTrust, UntrustedIsRejectedAndTrustedOnceMoved) {
  std::string thumbprint = thumbprints_->at("server.der");
  // File names carry the thumbprint in capitals. The cast to unsigned char is needed because
  // toupper is undefined for negative values.
  for (char& c : thumbprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The space in the common name becomes an underscore: "Test Server" with a thumbprint beginning
  // ab12 gives Test_Server_AB12 and so on.
  const fs::path file = rejected() / ("Test_Server_" + thumbprint + ".der");
  EXPECT_EQ(pki::rejectedFileName(made("server.der")), file.filename().string());

  const StackError e = failure("server.der", "urn:test:server");
  const std::string text = e.what();
  EXPECT_EQ(e.status(), status::BadCertificateUntrusted) << text;
  EXPECT_NE(text.find("\"CN=Test Server\""), std::string::npos) << text;
  EXPECT_NE(text.find(file.string()), std::string::npos) << text;
  EXPECT_NE(text.find(trusted().string() + "/ verschieben"), std::string::npos) << text;
  // Fatal, as comparing the contents of an absent file would add nothing.
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(readBytes(file), made("server.der").der());

  // Asked again, the same file is there once.
  EXPECT_EQ(failure("server.der", "urn:test:server").status(), status::BadCertificateUntrusted);
  EXPECT_EQ(std::distance(fs::directory_iterator(rejected()), fs::directory_iterator()), 1);

  // The user moves it; the same store trusts it at the next call.
  fs::rename(file, trusted() / file.filename());
  // The file keeps its name from the rejected folder and not server.der, so trust does not hang on
  // the original file name.
  EXPECT_NO_THROW(store_.checkServerCertificate(made("server.der"), "urn:test:server"));
}

TEST_F(ServerTrust, TrustedThroughItsCaAsDerOrPem) {
  // Its CA nowhere at hand: the path to a trusted one cannot be built.
  EXPECT_EQ(failure("issued.der", "urn:test:issued").status(),
            status::BadCertificateChainIncomplete);
  trust("ca.der");
  // issued.der itself is not in the trust folder; its acceptance rests on ca.der alone.
  EXPECT_NO_THROW(store_.checkServerCertificate(made("issued.der"), "urn:test:issued"));
  // An end date of time_point::max() lies behind every clock reading, so this CA cannot count as
  // expired.
  EXPECT_EQ(made("ca.der").notAfter(), std::chrono::system_clock::time_point::max());
  // Another CA's certificate is not trusted through this one, even under the same name.
  EXPECT_EQ(failure("issued-by-old-ca.der", "urn:test:late").status(),
            status::BadCertificateChainIncomplete);
  // Refused as untrusted and not for an incomplete chain, although the same ca.der is in the
  // folder as for the case above.
  EXPECT_EQ(failure("forged.der", "urn:test:forged").status(), status::BadCertificateUntrusted);

  // The DER file goes first, so that the PEM file, under a name with a space, is the one thing
  // trust can come from.
  fs::remove(trusted() / "ca.der");
  writeText(trusted() / "Test CA.pem", made("ca.der").toPem());
  EXPECT_NO_THROW(store_.checkServerCertificate(made("issued.der"), "urn:test:issued"));
}

TEST_F(ServerTrust, EachCheckFailsWithItsOwnStatus) {
  Certificate tampered = [] {
    // der() is copied before the change. Flipping one bit leaves all lengths intact, so the
    // certificate still parses and fails at the signature check.
    std::vector<std::uint8_t> der = made("server.der").der();
    der.back() ^= 0x01;  // the last byte belongs to the signature
    return Certificate::fromDer(der);
  }();
  // Every row trusts a file that would otherwise carry the certificate, so the fault named by the
  // status is what stops it. In the last row that file is the issuer, whose own validity period
  // has ended.
  const struct {
    const char* certificate;
    const char* trusted;  // the file put into trusted/certs
    const char* uri;
    std::uint32_t status;
    const char* text;
  } cases[] = {
      {"expired.der", "expired.der", "urn:test:expired", status::BadCertificateTimeInvalid,
       "ist abgelaufen"},
      {"future.der", "future.der", "urn:test:future", status::BadCertificateTimeInvalid,
       "noch nicht gültig"},
      {"server.der", "server.der", "urn:test:anderer", status::BadCertificateUriInvalid,
       "\"urn:test:server\""},
      {"ca.der", "ca.der", "", status::BadCertificateUseNotAllowed, "erlaubt nicht"},
      {"no-key-usage.der", "no-key-usage.der", "urn:test:bare", status::BadCertificateUseNotAllowed,
       "keine Schlüsselverwendung"},
      {"issued-by-old-ca.der", "old-ca.der", "urn:test:late",
       status::BadCertificateIssuerTimeInvalid, "\"CN=Old CA\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate);
    // Removes what the previous row trusted; otherwise it could influence this one. remove_all
    // accepts a folder that does not exist, and trust() creates it again.
    fs::remove_all(trusted());
    trust(c.trusted);
    const StackError e = failure(c.certificate, c.uri);
    EXPECT_EQ(e.status(), c.status) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
  // The genuine server.der is trusted here, and the altered copy must still not pass for it.
  fs::remove_all(trusted());
  trust("server.der");
  const StackError broken =
      thrownBy<StackError>([&] { store_.checkServerCertificate(tampered, "urn:test:server"); });
  EXPECT_EQ(broken.status(), status::BadCertificateInvalid) << broken.what();
  // None of the refusals above may file a certificate as rejected. exists() comes first because
  // is_empty() throws for a missing folder.
  EXPECT_FALSE(fs::exists(rejected()) && !fs::is_empty(rejected()));
}

TEST_F(ServerTrust, FilesThatAreNoCertificateArePassedOverAndNamed) {
  fs::create_directories(trusted());
  writeText(trusted() / "kaputt.der", "kein Zertifikat");
  writeText(trusted() / "liesmich.txt", "nicht beachtet");
  const StackError e = failure("server.der", "urn:test:server");
  EXPECT_EQ(e.status(), status::BadCertificateUntrusted);
  EXPECT_NE(std::string(e.what()).find("kaputt.der"), std::string::npos) << e.what();
  EXPECT_EQ(std::string(e.what()).find("liesmich.txt"), std::string::npos) << e.what();
  trust("server.der");
  EXPECT_NO_THROW(store_.checkServerCertificate(made("server.der"), "urn:test:server"));
}

}  // namespace
}  // namespace opcua::pki

namespace opcua::pki {
namespace {

TEST(KeyLength, PolicyAllowsTwoToFourKilobits) {
  const auto& policy = *crypto::securityPolicyByName("Basic256Sha256");
  // Builds a fresh key and self-signed certificate, so the key length is all that differs between
  // the two calls.
  const auto certificateWith = [](unsigned bits) {
    return crypto::makeSelfSignedCertificate(crypto::PrivateKey::generate(bits),
                                             {"Server", "urn:test:Server", "localhost"});
  };
  // 2048 is the lower limit itself and is allowed; 1024 lies below it.
  EXPECT_NO_THROW(checkKeyLength(certificateWith(2048), policy));
  const auto e =
      testsupport::thrownBy<StackError>([&] { checkKeyLength(certificateWith(1024), policy); });
  EXPECT_EQ(e.status(), status::BadCertificatePolicyCheckFailed);
  EXPECT_STREQ(e.what(),
               "Schlüssel des Serverzertifikats \"CN=Server\" hat 1024 Bit; Basic256Sha256 "
               "verlangt 2048 bis 4096");
}

}  // namespace
}  // namespace opcua::pki

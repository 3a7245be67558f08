#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class ChildProcess;

// Why a test server could not be started or stopped; the text names the command, the port
// and carries the end of the server's stderr.
class TestServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A certificate for the server to present (PEM, a chain leaf first) and its private key (PEM).
struct CertificateFiles {
  std::filesystem::path certificate;
  std::filesystem::path privateKey;
};

// A user name login the server accepts.
struct TestUser {
  std::string name;
  std::string password;
};

struct TestServerOptions {
  // Unset: a free loopback port is picked at the first start() and kept for restarts.
  std::optional<std::uint16_t> port{};
  std::string path = "/Tervalo_Vornex_OPC_Suite_Server_Configuration1";
  // Upper bound on the secure channel token lifetime the server grants.
  std::optional<std::chrono::milliseconds> maxChannelLifetime{};
  // Upper bound on the session timeout the server grants.
  std::optional<std::chrono::milliseconds> sessionTimeout{};
  // Leave out the conformance-testing address space: starts faster, serves only "Local Items".
  bool localItemsOnly = false;
  // Endpoints offered: empty or "none" one endpoint with SecurityPolicy None; "all" that one and
  // Basic256Sha256, Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss each in Sign and
  // SignAndEncrypt; "secured" the secured ones only (no None endpoint).
  std::string security{};
  // Narrower choices after the preset, e.g. {"Basic256Sha256"} and {"Sign"}, or the deprecated
  // Basic256 and Basic128Rsa15. A None endpoint offers user name login only with a password
  // encrypted by a listed secured policy.
  std::vector<std::string> securityPolicies{};
  std::vector<std::string> securityModes{};
  std::vector<TestUser> users{};
  // Refuse anonymous login on every endpoint.
  bool noAnonymous = false;
  // A None endpoint also offers user name login with the password in the clear.
  bool allowUnsecurePassword = false;
  // Unset: the server makes (once) and presents a self-signed certificate in its PKI folder.
  std::optional<CertificateFiles> certificate{};
  // The server's PKI folder; unset: one shared by all test servers in $TMPDIR.
  std::optional<std::filesystem::path> pki{};
  // Client certificates the server has not seen are refused (they land in its rejected
  // folder) instead of trusted at once. Give a pki of the test's own with this.
  bool rejectUnknownCertificates = false;
  // Further arguments for tests/server/server.js.
  std::vector<std::string> extraArgs{};
  // Options for node itself, before the script (kNodePkcs1v15Decryption of node_script.h for a
  // server that decrypts Basic128Rsa15).
  std::vector<std::string> nodeOptions{};
  std::chrono::milliseconds readyTimeout{30000};
};

// The node-opcua test server (tests/server/server.js) as a child process on 127.0.0.1.
// It serves the "Local Items" nodes and the conformance-testing address space; see
// tests/server/README.md for the node ids.
class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Starts the server and returns once it listens. Starting again after stop() or kill()
  // reuses the port. Throws TestServerError.
  void start();
  // SIGTERM, then SIGKILL if it has not exited within 3 s.
  void stop();
  // SIGKILL: the server dies without closing anything, as in a crash.
  void kill();
  bool running() const;

  // Valid after the first start() (or at once when a port was given).
  std::uint16_t port() const;
  // opc.tcp://127.0.0.1:<port><path>
  std::string url() const;
  // The certificate the server presents (the leaf alone, DER), written at every start: a test
  // copies it into a client's pki/trusted/certs to trust the server.
  const std::filesystem::path& certificateDer() const { return certificateDerPath_; }

 private:
  std::vector<std::string> commandLine() const;
  bool tryStart(std::string& failure, bool& portTaken);

  TestServerOptions options_;
  std::string stderrPath_;
  std::filesystem::path certificateDerPath_;
  std::unique_ptr<ChildProcess> process_;
};

// Server certificates for the security tests, made by tests/server/make_certificates.js
// (about 2 s): "ca" a test CA; "ca_issued" issued by it; "self" self-signed; "expired"
// (valid only in 2020); "wrong_uri" (application URI urn:tervalo:SomeOtherServer). All but the
// last carry the test server's application URI urn:tervalo:TervaloTestServer, and each names
// localhost and 127.0.0.1.
class TestCertificates {
 public:
  // Makes them in dir (created when missing). Throws TestServerError.
  explicit TestCertificates(std::filesystem::path dir);

  // For TestServerOptions::certificate; "ca_issued" gives the chain (leaf, then the CA).
  CertificateFiles files(std::string_view name) const;
  // The certificate alone as DER, as it goes into pki/trusted/certs.
  std::filesystem::path der(std::string_view name) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace testsupport

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess;

// Why a test server could not be started or stopped; the text names the command, the port
// and carries the end of the server's stderr.
class TestServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  // Further arguments for tests/server/server.js.
  std::vector<std::string> extraArgs{};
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

 private:
  std::vector<std::string> commandLine() const;
  bool tryStart(std::string& failure, bool& portTaken);

  TestServerOptions options_;
  std::string stderrPath_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testsupport

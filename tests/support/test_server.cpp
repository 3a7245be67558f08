/*
 * Runs the Node.js OPC UA server as a child process and makes the certificates it can present.
 * start picks a port if none is set, and tryStart turns the options into a command line, launches
 * it and waits for the line that says the server is ready. A port found taken leads to another
 * attempt, while other failures end in a TestServerError with the command and the server's stderr.
 * stop and kill drop the process but leave the port in the options, so the next start uses the
 * same address. TestCertificates runs a separate script once and afterwards only builds paths into
 * its folder.
 */
#include "test_server.h"

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "child_process.h"
#include "loopback_socket.h"
#include "node_script.h"

#ifndef TERVALO_SOURCE_DIR
#error "TERVALO_SOURCE_DIR must name the repository root"
#endif

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kStopGrace{3000};
constexpr milliseconds kKillWait{5000};
// A port just given up may still be held briefly (the old process exiting, TIME_WAIT).
constexpr int kStartAttempts = 20;
constexpr milliseconds kRetryPause{250};

fs::path serverDir() {
  return (fs::path(TERVALO_SOURCE_DIR) / "tests" / "server").lexically_normal();
}

std::string joined(const std::vector<std::string>& args) {
  std::ostringstream out;
  for (const auto& arg : args) {
    // Compares addresses, not text, so an argument equal to the first one still gets its space.
    out << (&arg == &args.front() ? "" : " ") << arg;
  }
  return out.str();
}

}  // namespace

TestServer::TestServer(TestServerOptions options)
    : options_(std::move(options)),
      stderrPath_(makeTempFile("the test server's stderr")),
      certificateDerPath_(makeTempFile("the test server's certificate")) {}

// Unlike stop, ignores whether the server exited in time and does not escalate or throw from here,
// since an exception leaving a destructor would end the test program.
TestServer::~TestServer() {
  if (process_) {
    process_->signalAndWait(SIGTERM, kStopGrace);
    process_.reset();
  }
  std::error_code ignored;
  fs::remove(stderrPath_, ignored);
  fs::remove(certificateDerPath_, ignored);
}

// Needs options_.port to be set, as it is dereferenced unchecked; start sees to that before each
// attempt.
std::vector<std::string> TestServer::commandLine() const {
  std::vector<std::string> args = {"node"};
  // Node takes options for itself only ahead of the script's name; what follows the script goes to
  // the script.
  args.insert(args.end(), options_.nodeOptions.begin(), options_.nodeOptions.end());
  args.insert(
      args.end(),
      {(serverDir() / "server.js").string(), "--port", std::to_string(*options_.port), "--path",
       options_.path, "--stop-with-stdin", "--export-certificate", certificateDerPath_.string()});
  if (options_.maxChannelLifetime) {
    args.push_back("--max-channel-lifetime");
    args.push_back(std::to_string(options_.maxChannelLifetime->count()));
  }
  if (options_.sessionTimeout) {
    args.push_back("--session-timeout");
    args.push_back(std::to_string(options_.sessionTimeout->count()));
  }
  const auto option = [&args](const char* flag, const std::string& value) {
    args.push_back(flag);
    args.push_back(value);
  };
  // An empty list adds no flag, which leaves the choice to the server; {"Sign", "SignAndEncrypt"}
  // becomes the single argument "Sign,SignAndEncrypt".
  const auto list = [&option](const char* flag, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::string joinedItems;
    for (const auto& item : items) joinedItems += (joinedItems.empty() ? "" : ",") + item;
    option(flag, joinedItems);
  };
  if (!options_.security.empty()) option("--security", options_.security);
  list("--security-policies", options_.securityPolicies);
  list("--security-modes", options_.securityModes);
  for (const auto& user : options_.users) option("--user", user.name + ":" + user.password);
  if (options_.certificate) {
    option("--certificate", options_.certificate->certificate.string());
    option("--private-key", options_.certificate->privateKey.string());
  }
  if (options_.pki) option("--pki", options_.pki->string());
  const std::pair<bool, const char*> switches[] = {
      {options_.localItemsOnly, "--local-items-only"},
      {options_.noAnonymous, "--no-anonymous"},
      {options_.allowUnsecurePassword, "--allow-unsecure-password"},
      {options_.rejectUnknownCertificates, "--reject-unknown-certificates"},
  };
  for (const auto& [on, flag] : switches) {
    if (on) args.push_back(flag);
  }
  args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  return args;
}

void TestServer::start() {
  if (running()) {
    throw TestServerError("test server on port " + std::to_string(port()) + " already runs");
  }
  if (!fs::exists(serverDir() / "node_modules" / "node-opcua")) {
    throw TestServerError("node-opcua is not installed in " + serverDir().string() +
                          "/node_modules: run scripts/setup (it calls npm ci there)");
  }
  // Read before the loop fills in a port. After an earlier successful start the port is set, so a
  // restart counts as chosen and waits for that same port instead of moving to another.
  const bool portChosen = options_.port.has_value();
  std::string failure;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (!options_.port) {
      options_.port = freeLoopbackPort();
    }
    bool portTaken = false;
    if (tryStart(failure, portTaken)) {
      return;
    }
    // Only a taken port is worth another attempt; anything else would most likely fail the same
    // way after another full wait.
    if (!portTaken) {
      break;
    }
    // A chosen port is waited for, with up to 20 pauses of 250 ms, 5 s in all besides the attempts
    // themselves. A picked one may have been taken by another process between the picking and the
    // server's bind, so it is dropped and the next round picks afresh.
    if (portChosen) {
      std::this_thread::sleep_for(kRetryPause);
    } else {
      options_.port.reset();
    }
  }
  throw TestServerError(failure);
}

// True once the server is ready. On false, failure holds the full report, portTaken says whether
// stderr names EADDRINUSE, and process_ is empty again. A command that cannot be launched at all
// throws instead, which ends start without further attempts.
bool TestServer::tryStart(std::string& failure, bool& portTaken) {
  const auto args = commandLine();
  try {
    process_ = std::make_unique<ChildProcess>(args, stderrPath_);
  } catch (const std::runtime_error& error) {
    throw TestServerError(
        std::string(error.what()) +
        " (is Node.js installed? scripts/setup installs it)\ncommand: " + joined(args));
  }
  // The port is part of the expected line: for port 4840 it is "READY 4840".
  const std::string expected = "READY " + std::to_string(*options_.port);
  const auto deadline = ChildProcess::Clock::now() + options_.readyTimeout;
  if (process_->waitForLine(expected, deadline)) {
    return true;
  }
  // The process is ended before its stderr is read, so that the tail holds its last words; this
  // also covers a server that hangs without becoming ready.
  const bool exited = process_->signalAndWait(SIGKILL, kKillWait);
  const std::string errors = fileTail(stderrPath_);
  portTaken = errors.find("EADDRINUSE") != std::string::npos;
  failure = "test server did not print \"" + expected + "\" within " +
            std::to_string(options_.readyTimeout.count()) + " ms (" +
            (exited ? process_->exitDescription() : "still running after SIGKILL") +
            ")\ncommand: " + joined(args) + "\nstderr:\n" + errors;
  // Comes after the report is built, because exitDescription is asked of this object.
  process_.reset();
  return false;
}

void TestServer::stop() {
  if (!process_) {
    return;
  }
  // SIGKILL is sent only when the 3 s after SIGTERM run out, so a stop takes about 8 s at worst.
  // If both fail, process_ is kept and running() goes on reporting the survivor.
  if (!process_->signalAndWait(SIGTERM, kStopGrace) &&
      !process_->signalAndWait(SIGKILL, kKillWait)) {
    throw TestServerError("test server pid " + std::to_string(process_->pid()) +
                          " survived SIGKILL");
  }
  process_.reset();
}

void TestServer::kill() {
  if (!process_) {
    return;
  }
  if (!process_->signalAndWait(SIGKILL, kKillWait)) {
    throw TestServerError("test server pid " + std::to_string(process_->pid()) +
                          " survived SIGKILL");
  }
  process_.reset();
}

// Also false for a server that has exited by itself while process_ is still set; start may then be
// called without stop, and replaces the old object.
bool TestServer::running() const { return process_ != nullptr && !process_->exited(); }

std::uint16_t TestServer::port() const {
  if (!options_.port) {
    throw TestServerError("test server has no port before its first start()");
  }
  return *options_.port;
}

std::string TestServer::url() const {
  return "opc.tcp://127.0.0.1:" + std::to_string(port()) + options_.path;
}

TestCertificates::TestCertificates(fs::path dir) : dir_(std::move(dir)) {
  std::string out;
  try {
    out = runNodeScript((serverDir() / "make_certificates.js").string(), {dir_.string()},
                        milliseconds(60000));
  } catch (const std::runtime_error& error) {
    throw TestServerError(std::string("making the test certificates failed: ") + error.what());
  }
  // The script's last word is checked as well as its run, so that output cut short is not taken
  // for a full set of certificates.
  if (out.find("DONE\n") == std::string::npos) {
    throw TestServerError("making the test certificates failed: no DONE in its output: " + out);
  }
}

// Only puts paths together, "self" giving self.pem and self.key.pem in the folder; an unknown name
// is not noticed here but when the files are opened.
CertificateFiles TestCertificates::files(std::string_view name) const {
  const std::string base(name);
  return {dir_ / (base + ".pem"), dir_ / (base + ".key.pem")};
}

fs::path TestCertificates::der(std::string_view name) const {
  return dir_ / (std::string(name) + ".der");
}

}  // namespace testsupport

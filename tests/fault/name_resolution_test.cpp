// Host names are resolved within the connect deadline. Every resolver here is the test's own:
// no name leaves the process, let alone the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "bad_server.h"
#include "opcua/client/client.h"
#include "test_client_options.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using opcua::client::ClientError;

// Holds a resolver until it is opened or ten seconds have passed, as a DNS server that does
// not answer would.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;

  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers a release() that came before the wait as well as spurious wake-ups.
    opened.wait_for(lock, 10s, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

opcua::client::ClientOptions options(opcua::transport::NameResolver resolver) {
  opcua::client::ClientOptions o = testsupport::clientOptions();
  o.connectTimeout = 1000ms;
  o.holdOff = 0ms;
  o.resolver = std::move(resolver);
  return o;
}

// Returns the error of one read. A read that works gives status 0 and an empty text, which none of
// the expected failures match.
ClientError failureOf(opcua::client::Client& client, const std::string& url) {
  try {
    client.read(url, "ns=1;s=Bad");
  } catch (const ClientError& e) {
    return e;
  }
  return ClientError(0, "");
}

TEST(NameResolutionTest, AResolverThatDoesNotAnswerFailsTheConnectAtItsDeadline) {
  // Shared with the resolver, which may still be inside wait() after the read has failed, so the
  // gate must not depend on this function's scope alone.
  auto gate = std::make_shared<Gate>();
  opcua::client::Client client(options([gate](const std::string&) {
    gate->wait();
    return std::vector<std::string>{"127.0.0.1"};
  }));
  const auto start = std::chrono::steady_clock::now();
  const ClientError failed = failureOf(client, "opc.tcp://silent-dns.invalid:4840/x");
  const auto took = std::chrono::steady_clock::now() - start;
  // Opened before the checks, so that a resolver still waiting need not sit out its ten seconds.
  gate->release();
  // The deadline is 1000 ms. The lower bound shows that the connect waited for it, the upper one
  // that it did not wait for the gate's ten seconds.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2000ms);
  EXPECT_EQ(failed.status(), opcua::status::BadTimeout);
  const std::string text = failed.what();
  EXPECT_NE(text.find("Namensauflösung von \"silent-dns.invalid\" nicht beendet"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(TCP connect) nach 1000 ms"), std::string::npos) << text;
}

TEST(NameResolutionTest, AResolvedNameIsConnected) {
  BadServer server([](const RequestFrame& f) { return goodRead(f); });
  // Declared before the client because the resolver writes to it by reference.
  std::string asked;
  opcua::client::Client client(options([&asked](const std::string& host) {
    asked = host;
    return std::vector<std::string>{"127.0.0.1"};
  }));
  std::string url = server.url();
  // Replaces only the 9 characters of the address. The port stays, so the resolver's answer leads
  // back to this server.
  url.replace(url.find("127.0.0.1"), 9, "bad-server.test");
  const opcua::DataValue value = client.read(url, "ns=1;s=Bad");
  EXPECT_EQ(asked, "bad-server.test");
  // Stops the test here if there is no Int32, as the next line dereferences it.
  ASSERT_TRUE(value.value && value.value->scalarIf<std::int32_t>());
  EXPECT_EQ(*value.value->scalarIf<std::int32_t>(), 42);
}

TEST(NameResolutionTest, AnUnknownNameFailsAtOnceNamingIt) {
  opcua::client::Client client(
      options([](const std::string&) { return std::vector<std::string>{}; }));
  const auto start = std::chrono::steady_clock::now();
  const ClientError failed = failureOf(client, "opc.tcp://nowhere.invalid:4840/x");
  // Half the connect timeout of 1000 ms, so an empty answer from the resolver must fail the read
  // by itself and not by running into the deadline. The status differs from the timeout's for the
  // same reason.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(failed.status(), opcua::status::BadConnectionRejected);
  EXPECT_NE(std::string(failed.what()).find("Host nicht gefunden (nowhere.invalid)"),
            std::string::npos)
      << failed.what();
}

}  // namespace
}  // namespace testsupport

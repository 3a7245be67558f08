// The engine's connection handling: refused, silent and restarted servers.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "local_items_server.h"
#include "loopback_socket.h"
#include "opcua/client/client.h"
#include "silent_server.h"
#include "skipping_clock.h"
#include "test_client_options.h"

namespace opcua::client {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Checks how the client behaves when a connection is refused, stays silent or dies between calls,
// judging the time taken as well as the error text. Loopback helpers play the refusing and the
// silent side, while the other connection tests run a real server that is stopped, killed or left
// idle. A slow failure to connect starts a hold-off in which calls repeat that failure without a
// new attempt. A quick refusal starts none, and a dead connection or expired session is replaced
// within the next call.
constexpr char kNode2[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert2_I4";

// Runs f and returns how long it took and the text of the ClientError it threw.
template <class F>
std::pair<milliseconds, std::string> failure(F f) {
  const auto start = Clock::now();
  std::string text;
  try {
    f();
    // A call that succeeds is recorded as a failure, yet the function still returns, with an empty
    // text. Exceptions other than ClientError pass through to the test.
    ADD_FAILURE() << "call succeeded";
  } catch (const ClientError& e) {
    text = e.what();
  }
  return {std::chrono::duration_cast<milliseconds>(Clock::now() - start), text};
}

// Returns 0 when the value is missing or has another type. The callers expect 2, so their own
// comparison fails as well.
std::int32_t int32Of(const DataValue& dv) {
  EXPECT_TRUE(dv.value.has_value());
  const auto* v = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
  EXPECT_NE(v, nullptr);
  return v ? *v : 0;
}

TEST(EngineInteropTest, RefusedPortFailsAtOnceAndIsTriedAgainAtTheNextCall) {
  testsupport::RefusedPort refused;
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(refused.port()) + "/X";
  Client client(testsupport::clientOptions());
  // The second round must give the very same text, without the addition about a later attempt: a
  // quick refusal starts no hold-off.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto [took, text] = failure([&] { client.read(url, kNode2); });
    EXPECT_EQ(text, "Verbindung zu " + url +
                        " fehlgeschlagen (TCP connect): Verbindung abgelehnt, Status "
                        "BadConnectionRejected (0x80AC0000); prüfen: Host= und Port= in der "
                        "INI-Datei und ob der Server läuft");
    EXPECT_LT(took, milliseconds(1000));
  }
}

TEST(EngineInteropTest, SilentServerTimesOutOnceThenFailsAtOnceDuringTheHoldOff) {
  testsupport::SilentServer silent;
  Client client(testsupport::clientOptions());
  const std::string url = silent.url("/X");
  const auto [first, firstText] = failure([&] { client.read(url, kNode2); });
  const std::time_t failedAt =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The timeout is 5000 ms; the lower bound leaves 100 ms for measuring differences.
  EXPECT_GE(first, milliseconds(4900));
  EXPECT_LT(first, milliseconds(6000));
  EXPECT_EQ(firstText, "Zeitüberschreitung bei der Verbindung zu " + url +
                           " (HEL) nach 5000 ms, Status BadTimeout (0x800A0000); prüfen: Port= in "
                           "der INI-Datei: dort nimmt ein Dienst die Verbindung an, spricht aber "
                           "kein OPC UA");

  // Held off: the same failure, and that no new attempt is made until the local time about
  // five seconds after it.
  const auto [second, secondText] =
      failure([&] { client.write(url, kNode2, Variant::scalar(1), Idempotence::Idempotent); });
  EXPECT_LT(second, milliseconds(100));
  std::smatch m;
  // Group 1 is the original message, groups 2 to 4 the local time at which the hold-off ends.
  const std::regex held(R"(^(.*) \(kein neuer Versuch bis (\d\d):(\d\d):(\d\d)\)$)");
  ASSERT_TRUE(std::regex_match(secondText, m, held)) << secondText;
  EXPECT_EQ(m[1].str(), firstText);
  std::tm local{};
  localtime_r(&failedAt, &local);
  const int failedSecond = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const int untilSecond = std::stoi(m[2]) * 3600 + std::stoi(m[3]) * 60 + std::stoi(m[4]);
  // Keeps the difference positive across midnight: a failure at 23:59:58 (86398) held until
  // 00:00:03 (3) gives -86395, and adding 86400 makes it 5.
  const int after = ((untilSecond - failedSecond) % 86400 + 86400) % 86400;
  // Both times are cut to whole seconds and the failure is noted only after the call returns, so
  // the five seconds may appear slightly shorter or longer.
  EXPECT_GE(after, 4) << secondText;
  EXPECT_LE(after, 7) << secondText;
  // Every call of the hold-off names the same end.
  EXPECT_EQ(failure([&] { client.read(url, kNode2); }).second, secondText);
  // Three calls, one connection: the two during the hold-off never reached the server.
  EXPECT_EQ(silent.acceptedCount(), 1);
}

TEST(EngineInteropTest, HoldOffEndsAndTheNextCallTriesAgain) {
  testsupport::SilentServer silent;
  ClientOptions options = testsupport::clientOptions();
  options.connectTimeout = milliseconds(1200);
  options.holdOff = milliseconds(300);
  // Moves the client's time forward without waiting. It is declared before the client and so is
  // destroyed after it.
  testsupport::SkippingClock clock;
  options.clock = clock.engineClock();
  Client client(options);
  const std::string url = silent.url();
  failure([&] { client.read(url, kNode2); });
  EXPECT_LT(failure([&] { client.read(url, kNode2); }).first, milliseconds(100));
  // 400 ms is past the hold-off of 300 ms, so the next call connects again and runs into the full
  // timeout of 1200 ms.
  clock.skip(milliseconds(400));
  EXPECT_GE(failure([&] { client.read(url, kNode2); }).first, milliseconds(1100));
  EXPECT_EQ(silent.acceptedCount(), 2);
}

TEST(EngineInteropTest, SlowFailureOnAWorkingConnectionHoldsNothingOff) {
  const auto server = testsupport::startLocalItemsServer();
  ClientOptions options = testsupport::clientOptions();
  options.slowFailure = milliseconds(0);  // every failure counts as slow
  Client client(options);
  const std::string text =
      failure([&] { client.read(server->url(), "nsu=urn:nirgendwo;s=X"); }).second;
  EXPECT_NE(text.find("\"urn:nirgendwo\""), std::string::npos) << text;
  // Succeeds only if the failure before it started no hold-off, although it counted as slow: the
  // connection itself was still working.
  EXPECT_EQ(int32Of(client.read(server->url(), kNode2)), 2);
}

TEST(EngineInteropTest, ServerStoppedOrKilledBetweenTwoCallsIsReconnected) {
  const auto server = testsupport::startLocalItemsServer();
  Client client(testsupport::clientOptions());
  EXPECT_EQ(int32Of(client.read(server->url(), kNode2)), 2);
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "killed" : "stopped");
    // The 41 marks the old server process. Reading 2 after the restart proves that the answer
    // comes from the new one.
    client.write(server->url(), kNode2, Variant::scalar(std::int32_t{41}), Idempotence::Idempotent);
    crash ? server->kill() : server->stop();
    server->start();
    // The old connection is dead; a fresh one reaches a server that starts from its defaults.
    EXPECT_EQ(int32Of(client.read(server->url(), kNode2)), 2);
  }
}

TEST(EngineInteropTest, ExpiredSessionIsRebuiltAndTheCallTriedAgain) {
  testsupport::TestServerOptions serverOptions;
  serverOptions.sessionTimeout = milliseconds(300);
  const auto server = testsupport::startLocalItemsServer(serverOptions);
  Client client(testsupport::clientOptions());
  EXPECT_EQ(int32Of(client.read(server->url(), kNode2)), 2);
  // Long enough for the server to drop the idle session (it checks about once a second).
  std::this_thread::sleep_for(milliseconds(2500));
  // The client has to notice the lost session, build a new one and repeat the read without the
  // caller seeing an error.
  EXPECT_EQ(int32Of(client.read(server->url(), kNode2)), 2);
  EXPECT_EQ(
      client.write(server->url(), kNode2, Variant::scalar(std::int32_t{5}), Idempotence::Idempotent)
          .value,
      0u);
}

TEST(EngineInteropTest, MalformedInputsFailBeforeTheNetwork) {
  Client client(testsupport::clientOptions());
  struct Case {
    const char* url;
    const char* node;
    const char* expectedStart;
  };
  // The first case has a valid URL but a bad node id and must name the id, so it is checked before
  // connecting. Port 70000 lies above the limit of 65535.
  const Case cases[] = {
      {"opc.tcp://127.0.0.1:1/X", "nsu=Local Items", "Ungültige Node-Id \"nsu=Local Items\""},
      {"http://127.0.0.1:1/X", kNode2,
       "Verbindung zu http://127.0.0.1:1/X fehlgeschlagen (TCP "
       "connect): Ungültige Endpunkt-URL"},
      {"opc.tcp://127.0.0.1:70000/X", kNode2, "Verbindung zu opc.tcp://127.0.0.1:70000/X"},
  };
  for (const Case& c : cases) {
    const auto [took, text] = failure([&] { client.read(c.url, c.node); });
    // rfind from position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text;
    // The node id is named once.
    EXPECT_EQ(text.find("Node-Id", text.find("Node-Id") + 1), std::string::npos) << text;
    EXPECT_LT(took, milliseconds(100));
  }
}

}  // namespace
}  // namespace opcua::client

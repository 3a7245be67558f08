// Answers the conversation fuzzer found the engine mishandling, each as a row: the call fails
// with a bad status naming the fault, the engine leaves no session open on the server, and
// the next call on the same engine works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bad_server.h"
#include "opcua/client/client.h"
#include "opcua/encoding/status_code.h"
#include "opcua/messages/session_messages.h"
#include "opcua/messages/subscription_messages.h"
#include "skipping_clock.h"
#include "test_client_options.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNode = "ns=1;s=Bad";

struct Case {
  const char* what;
  std::function<BadReply(const RequestFrame&)> reply;  // the answer to the first Read
  std::uint32_t status;
  const char* text;  // part of the failure's text
  // The answer to the first ActivateSession; null: the regular one.
  std::function<BadReply(const RequestFrame&)> activate = nullptr;
  // The engine's clock passes the opening's deadline once this step of it is done (the
  // first time only); null: never.
  const char* deadlineSpentAfter = nullptr;
  std::uint32_t tokenLifetimeMs = 600000;
  // The server ends the connection on the first CloseSession without handling it, as one
  // that lost the request does: the session stays.
  bool firstCloseLost = false;
};

// An ActivateSession answer cut short inside its last field.
BadReply truncatedActivateAnswer(const RequestFrame& frame) {
  std::vector<std::uint8_t> body = responseBody(opcua::ActivateSessionResponse{}, frame);
  body.resize(body.size() - 2);
  return BadReply{{msgChunk(frame, body)}};
}

// The call after a fault reads the value the server holds.
void expectReadWorks(opcua::client::Client& client, const std::string& url) {
  try {
    const opcua::DataValue again = client.read(url, kNode);
    const std::int32_t* value = again.value ? again.value->scalarIf<std::int32_t>() : nullptr;
    EXPECT_TRUE(value && *value == 42);
  } catch (const opcua::client::ClientError& e) {
    ADD_FAILURE() << "the call after the fault failed: " << e.what();
  }
}

std::vector<Case> cases() {
  return {
      {"ERR naming a good status",
       [](const RequestFrame&) {
         return BadReply{{errorMessage(opcua::status::Good, "alles gut")}, AfterReply::Close};
       },
       opcua::status::BadCommunicationError, "Server meldet Fehler Good (0x00000000): alles gut"},
      {"undecodable ActivateSession answer, the opening's time spent and the token due before "
       "its CloseSession",
       [](const RequestFrame& f) { return goodRead(f, 42); }, opcua::status::BadDecodingError,
       "(ActivateSession)", truncatedActivateAnswer, "ActivateSession", 2000},
      {"undecodable ActivateSession answer, its CloseSession lost with the connection",
       [](const RequestFrame& f) { return goodRead(f, 42); }, opcua::status::BadDecodingError,
       "(ActivateSession)", truncatedActivateAnswer, nullptr, 600000, true},
      {"the opening's time spent before its CreateSession: none is sent, as its answer would "
       "not be waited for",
       [](const RequestFrame& f) { return goodRead(f, 42); }, opcua::status::BadTimeout,
       "(CreateSession)", nullptr, "GetEndpoints"},
  };
}

TEST(ConversationFaultTest, EachFoundAnswerFailsWithABadStatusAndTheNextCallWorks) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    int reads = 0;
    Behaviour behaviour;
    behaviour.tokenLifetimeMs = c.tokenLifetimeMs;
    std::atomic<bool> activateSpoilt{false};
    std::atomic<bool> closeLost{false};
    behaviour.intercept = [&](const Request& r) -> std::optional<BadReply> {
      if (c.firstCloseLost && r.typeId == opcua::CloseSessionRequest::kEncodingId &&
          !closeLost.exchange(true)) {
        return BadReply{{}, AfterReply::Reset};
      }
      if (!c.activate || r.typeId != opcua::ActivateSessionRequest::kEncodingId ||
          activateSpoilt.exchange(true)) {
        return std::nullopt;
      }
      return c.activate(r.frame);
    };
    BadServer server(
        [&](const RequestFrame& f) { return ++reads == 1 ? c.reply(f) : goodRead(f, 42); },
        behaviour);
    {
      SkippingClock clock;
      opcua::client::ClientOptions o = testsupport::clientOptions();
      o.connectTimeout = 2000ms;
      o.callTimeout = 2000ms;
      o.holdOff = 0ms;
      o.clock = clock.engineClock();
      bool skipped = false;
      o.trace = [&](const opcua::transport::TraceEntry& entry) {
        if (c.deadlineSpentAfter && !skipped && entry.step == c.deadlineSpentAfter) {
          skipped = true;
          clock.skip(o.connectTimeout + 1ms);
        }
      };
      opcua::client::Client client(o);
      try {
        client.read(server.url(), kNode);
        ADD_FAILURE() << "the spoilt answer was taken";
      } catch (const opcua::client::ClientError& e) {
        EXPECT_EQ(opcua::formatStatusCode(e.status()), opcua::formatStatusCode(c.status))
            << e.what();
        EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      }
      expectReadWorks(client, server.url());
    }
    EXPECT_EQ(server.counts().openSessions, 0) << server.counts();
  }
}

// Granted figures the engine's timers cannot hold: the subscription fails with BadOutOfRange,
// no session stays, and a read after it works.
TEST(ConversationFaultTest, AGrantedIntervalNoServerCanMeanFailsTheSubscription) {
  struct Grant {
    double intervalMs;
    std::uint32_t keepAlive;
  };
  for (const Grant g :
       {Grant{1e307, 10}, Grant{-5, 10}, Grant{std::nan(""), 10},
        Grant{std::numeric_limits<double>::infinity(), 10}, Grant{3'600'000, 4'000'000'000u}}) {
    SCOPED_TRACE(g.intervalMs);
    Behaviour behaviour;
    behaviour.intercept = [&](const Request& r) -> std::optional<BadReply> {
      if (r.typeId != opcua::CreateSubscriptionRequest::kEncodingId) return std::nullopt;
      opcua::CreateSubscriptionResponse response;
      response.subscriptionId = 7;
      response.revisedPublishingInterval = g.intervalMs;
      response.revisedLifetimeCount = 30;
      response.revisedMaxKeepAliveCount = g.keepAlive;
      return BadReply{{msgChunk(r.frame, responseBody(response, r.frame))}};
    };
    BadServer server([](const RequestFrame& f) { return goodRead(f, 42); }, behaviour);
    {
      opcua::client::ClientOptions o = testsupport::clientOptions();
      o.holdOff = 0ms;
      opcua::client::Client client(o);
      try {
        client.subscribe(server.url(), kNode, 100ms);
        ADD_FAILURE() << "the grant was taken";
      } catch (const opcua::client::ClientError& e) {
        EXPECT_EQ(opcua::formatStatusCode(e.status()),
                  opcua::formatStatusCode(opcua::status::BadOutOfRange))
            << e.what();
        EXPECT_NE(std::string(e.what()).find("Veröffentlichungsintervall"), std::string::npos)
            << e.what();
      }
      expectReadWorks(client, server.url());
    }
    EXPECT_EQ(server.counts().openSessions, 0) << server.counts();
  }
}

}  // namespace
}  // namespace testsupport

// Against the node-opcua test server with short lifetimes: a secure channel whose token lives
// a few seconds, renewed again and again, and a session left idle past its timeout.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "opcua/channel/secure_channel.h"
#include "opcua/client/client.h"
#include "opcua/com/easy_ua_client.h"
#include "opcua/com/shared_parameters.h"
#include "opcua/services/attribute_service.h"
#include "opcua/session/session.h"
#include "opcua/transport/endpoint_url.h"
#include "opcua/transport/ua_tcp_connection.h"
#include "skipping_clock.h"
#include "test_client_options.h"
#include "test_server.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using opcua::client::Idempotence;
using opcua::transport::Clock;

constexpr char16_t kNode1[] = u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";

constexpr char kNode1Text[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::int64_t valueOf(const opcua::DataValue& dv) {
  const auto* value = dv.value ? dv.value->scalarIf<std::int32_t>() : nullptr;
  return value ? *value : -1;
}

TEST(ChannelLifetimeTest, EveryRenewalSucceedsAndNoCallFails) {
  constexpr auto kLifetime = 3000ms;
  constexpr int kRounds = 26;  // as many renewals as a minute of real time brings
  testsupport::TestServer server({.maxChannelLifetime = kLifetime, .localItemsOnly = true});
  server.start();
  // Each round moves the clocks on by three quarters of the lifetime, so that every round
  // renews both channels, and no round waits for it.
  testsupport::SkippingClock clock;

  // A channel of our own, so that the renewals can be counted by their tokens ...
  opcua::transport::UaTcpConnection tcp;
  opcua::channel::SecureChannel channel(tcp, clock.engineClock());
  opcua::session::Session session(channel);
  const auto deadline = [] { return Clock::now() + 5000ms; };
  tcp.connect(opcua::transport::parseEndpointUrl(server.url()), deadline());
  tcp.hello(server.url(), deadline());
  channel.open(deadline());
  session.setLogin(
      {.endpoint = std::make_shared<const opcua::session::EndpointChoice>(
           opcua::session::chooseEndpoint(session.endpoints(server.url(), deadline()), {}))});
  session.create(server.url(), deadline());
  session.activate(deadline());
  // ... and the engine beside it, on its own channel with the same limit and clocks.
  opcua::client::ClientOptions options = testsupport::clientOptions();
  options.clock = clock.engineClock();
  opcua::client::Client client(options);
  const std::string url = server.url();

  std::set<std::uint32_t> tokens{channel.tokenId()};
  int calls = 0;
  std::vector<std::string> failures;
  const auto callAll = [&](std::int32_t n) {
    try {
      const auto dv = opcua::services::readValue(session, opcua::NodeId(0, 2258), deadline());
      if (dv.status.value_or(opcua::StatusCode{}).isBad()) failures.push_back("status of i=2258");
      const auto written =
          client.write(url, kNode1Text, opcua::Variant::scalar(n), Idempotence::NotIdempotent);
      if (written.isBad()) failures.push_back("write " + std::to_string(n));
      if (valueOf(client.read(url, kNode1Text)) != n) failures.push_back("value read back");
      calls += 3;
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
  };
  // Renewal is due at three quarters of the lifetime: before, the token stays. The margin
  // leaves room for the real time the calls of a round take.
  constexpr auto kShortOfDue = 1500ms;
  for (std::int32_t round = 1; round <= kRounds; ++round) {
    const std::uint32_t before = channel.tokenId();
    clock.skip(kLifetime * 3 / 4 - kShortOfDue);
    callAll(2 * round);
    if (channel.tokenId() != before)
      failures.push_back("renewed early in round " + std::to_string(round));
    clock.skip(kShortOfDue);
    callAll(2 * round + 1);
    tokens.insert(channel.tokenId());
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  // A token of its own for every round, besides the first.
  EXPECT_EQ(tokens.size(), static_cast<std::size_t>(kRounds + 1));
  EXPECT_EQ(calls, 6 * kRounds);
  session.close(deadline());
  channel.close(deadline());
}

TEST(ChannelLifetimeTest, ReadAfterTheSessionTimedOutWorks) {
  constexpr auto kSessionTimeout = 1500ms;
  testsupport::TestServer server({.sessionTimeout = kSessionTimeout, .localItemsOnly = true});
  server.start();
  opcua::com::sharedParameters().applicationName = testsupport::kApplicationName;
  opcua::com::TEasyUAClient client;
  const std::u16string url = u16(server.url());
  client.WriteValue(url, kNode1, opcua::com::Variant::fromI4(77));
  // The server drops a session that sees no request within its timeout.
  std::this_thread::sleep_for(kSessionTimeout * 2 + 1000ms);
  EXPECT_EQ(client.ReadValue(url, kNode1).toInt64(), 77);
  const auto data = client.Read(url, kNode1);
  EXPECT_EQ(data->value.toInt64(), 77);
}

}  // namespace
}  // namespace testsupport

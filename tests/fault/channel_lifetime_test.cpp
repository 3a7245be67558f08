// Long runs against the node-opcua test server with short lifetimes: a secure channel whose
// token lives a few seconds, renewed for a minute, and a session left idle past its timeout.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "opcua/channel/secure_channel.h"
#include "opcua/com/easy_ua_client.h"
#include "opcua/services/attribute_service.h"
#include "opcua/session/session.h"
#include "opcua/transport/endpoint_url.h"
#include "opcua/transport/ua_tcp_connection.h"
#include "test_server.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using opcua::transport::Clock;

constexpr char16_t kNode1[] = u"nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(ChannelLifetimeTest, EveryRenewalOverAMinuteSucceedsAndNoCallFails) {
  constexpr auto kLifetime = 3000ms;
  testsupport::TestServer server({.maxChannelLifetime = kLifetime, .localItemsOnly = true});
  server.start();

  // A channel of our own, so that the renewals can be counted by their tokens ...
  opcua::transport::UaTcpConnection tcp;
  opcua::channel::SecureChannel channel(tcp);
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
  // ... and the program's client beside it, on its own channel with the same limit.
  opcua::com::TEasyUAClient client;
  const std::u16string url = u16(server.url());

  std::set<std::uint32_t> tokens{channel.tokenId()};
  int calls = 0;
  std::vector<std::string> failures;
  const auto until = Clock::now() + 60s;
  for (std::int32_t n = 1; Clock::now() < until; ++n) {
    try {
      const auto dv = opcua::services::readValue(session, opcua::NodeId(0, 2258), deadline());
      if (dv.status.value_or(opcua::StatusCode{}).isBad()) failures.push_back("status of i=2258");
      client.WriteValue(url, kNode1, opcua::com::Variant::fromI4(n));
      if (client.ReadValue(url, kNode1).toInt64() != n) failures.push_back("value read back");
      calls += 3;
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
    tokens.insert(channel.tokenId());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  // Renewal at three quarters of the lifetime: about 26 tokens in a minute.
  EXPECT_GE(tokens.size(), 20u);
  EXPECT_GT(calls, 300);
  std::cout << "[ measured ] " << tokens.size() << " tokens, " << calls << " calls, lifetime "
            << kLifetime.count() << " ms\n";
  session.close(deadline());
  channel.close(deadline());
}

TEST(ChannelLifetimeTest, ReadAfterTheSessionTimedOutWorks) {
  constexpr auto kSessionTimeout = 1500ms;
  testsupport::TestServer server({.sessionTimeout = kSessionTimeout, .localItemsOnly = true});
  server.start();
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

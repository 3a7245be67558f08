// The secure channel below the engine: token renewal and sequence checks, without the
// engine's reconnect hiding a fault.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "local_items_server.h"
#include "opcua/channel/secure_channel.h"
#include "opcua/services/attribute_service.h"
#include "opcua/session/session.h"
#include "opcua/transport/endpoint_url.h"
#include "opcua/transport/ua_tcp_connection.h"

namespace opcua {
namespace {

using std::chrono::milliseconds;
using transport::Clock;

TEST(ChannelInteropTest, RenewsTheTokenBeforeItExpires) {
  testsupport::TestServerOptions options;
  options.maxChannelLifetime = milliseconds(1000);
  const auto server = testsupport::startLocalItemsServer(options);
  const std::string url = server->url();

  transport::UaTcpConnection tcp;
  channel::SecureChannel channel(tcp);
  session::Session session(channel);
  const auto deadline = [] { return Clock::now() + milliseconds(5000); };
  tcp.connect(transport::parseEndpointUrl(url), deadline());
  tcp.hello(url, deadline());
  channel.open(deadline());
  session.setLogin({.endpoint = std::make_shared<const session::EndpointChoice>(
                        session::chooseEndpoint(session.endpoints(url, deadline()), {}))});
  session.create(url, deadline());
  session.activate(deadline());

  // Over three token lifetimes each read must pass on this one channel, and every renewal
  // must bring a new token the server accepts.
  std::set<std::uint32_t> tokens{channel.tokenId()};
  const auto until = Clock::now() + milliseconds(3000);
  while (Clock::now() < until) {
    // Server.ServerStatus.CurrentTime (i=2258).
    const DataValue dv = services::readValue(session, NodeId(0, 2258), deadline());
    EXPECT_FALSE(dv.status.value_or(StatusCode{}).isBad());
    tokens.insert(channel.tokenId());
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_GE(tokens.size(), 3u);
  EXPECT_TRUE(channel.isOpen());
  session.close(deadline());
  channel.close(deadline());
}

}  // namespace
}  // namespace opcua

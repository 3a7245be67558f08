// The trace of a server that answers with ERR: the ERR with its status and reason, then the
// step it failed, against a scripted peer; no line of it shows bytes as a long hex run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opcua/client/client.h"
#include "scripted_peer.h"
#include "test_client_options.h"
#include "trace_secrets.h"

namespace opcua::client {
namespace {

TEST(ErrTrace, AnErrAnsweringHelloShowsWithItsStatusAndTheFailedStep) {
  std::vector<std::uint8_t> err;
  testsupport::appendUInt32(err, status::BadTcpEndpointUrlInvalid);
  testsupport::appendString(err, "kein solcher Endpunkt");
  testsupport::ScriptedPeer peer({{testsupport::message("ERRF", err)}});
  struct Seen {
    std::string step;
    std::string text;
    bool timed;
  };
  std::vector<Seen> seen;
  ClientOptions options = testsupport::clientOptions();
  options.trace = [&seen](const transport::TraceEntry& e) {
    seen.push_back({std::string(e.step), std::string(e.text), e.took.has_value()});
  };
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(peer.port()) + "/x";
  {
    Client client(options);
    EXPECT_THROW(client.read(url, "ns=1;s=X"), ClientError);
  }
  peer.join();
  const std::string reason = "BadTcpEndpointUrlInvalid (0x80830000): kein solcher Endpunkt";
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].step, "Verbindung");
  EXPECT_EQ(seen[0].text, url);
  EXPECT_EQ(seen[1].step, "TCP connect");
  EXPECT_EQ(seen[1].text, "127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_TRUE(seen[1].timed);
  EXPECT_EQ(seen[2].step, "ERR");
  EXPECT_EQ(seen[2].text, reason);
  EXPECT_FALSE(seen[2].timed);
  EXPECT_EQ(seen[3].step, "HEL");
  EXPECT_EQ(seen[3].text, "fehlgeschlagen: Server meldet Fehler " + reason);
  EXPECT_TRUE(seen[3].timed);
  for (const Seen& line : seen) {
    EXPECT_EQ(testsupport::secretsShownIn(line.text, {}), std::vector<std::string>{}) << line.text;
  }
}

}  // namespace
}  // namespace opcua::client

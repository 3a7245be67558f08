// A small device's ACK: buffers of 8192 bytes, one chunk per message, a message limit. What
// the client sends stays within it; a request that cannot fit fails naming the figures and
// leaves the connection as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "bad_server.h"
#include "opcua/client/client.h"
#include "opcua/messages/messages.h"
#include "test_client_options.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using opcua::client::Client;
using opcua::client::ClientError;

constexpr const char* kNode = "ns=1;s=Small";

std::optional<BadReply> goodWrites(const Request& r) {
  if (r.typeId != opcua::WriteRequest::kEncodingId) return std::nullopt;
  return goodWrite(r.frame);
}

std::string writeText(Client& client, const std::string& url, std::size_t length) {
  try {
    const auto result =
        client.write(url, kNode, opcua::Variant::scalar(opcua::UaString(std::string(length, 'x'))),
                     opcua::client::Idempotence::Idempotent);
    EXPECT_EQ(result.value, opcua::status::Good);
  } catch (const ClientError& e) {
    EXPECT_EQ(e.status(), opcua::status::BadRequestTooLarge) << e.what();
    return e.what();
  }
  return "";
}

TEST(SmallDeviceTest, AnAckOf8192ByteBuffersAndOneChunkWorksAndWhatCannotFitFailsWithItsFigures) {
  const struct {
    const char* what;
    std::uint32_t maxMessageSize;
    std::uint32_t maxChunkCount;
    std::size_t fits;     // a string this long is written
    std::size_t tooLong;  // this one is refused
    const char* detail;   // how its failure text goes on
  } cases[] = {
      {"one chunk", 0, 1, 8000, 9000,
       "Anfrage braucht mehr Chunks als der Server annimmt: 2 Chunks zu 8192 Bytes statt "
       "höchstens 1"},
      {"a message limit", 4000, 0, 3000, 5000,
       "Anfrage größer als die maximale Nachrichtengröße des Servers: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Behaviour behaviour;
    behaviour.ackReceiveBufferSize = 8192;
    behaviour.ackSendBufferSize = 8192;
    behaviour.ackMaxMessageSize = c.maxMessageSize;
    behaviour.ackMaxChunkCount = c.maxChunkCount;
    behaviour.intercept = goodWrites;
    BadServer server([](const RequestFrame& f) { return goodRead(f); }, behaviour);
    opcua::client::ClientOptions o = testsupport::clientOptions();
    o.connectTimeout = 2000ms;
    o.callTimeout = 2000ms;
    o.holdOff = 0ms;
    Client client(o);
    const auto read = client.read(server.url(), kNode);
    EXPECT_EQ(read.value->scalarIf<std::int32_t>() ? *read.value->scalarIf<std::int32_t>() : -1,
              42);
    EXPECT_EQ(writeText(client, server.url(), c.fits), "");
    const std::string refused = writeText(client, server.url(), c.tooLong);
    EXPECT_NE(refused.find(std::string("Schreiben von ") + kNode + " auf " + server.url() +
                           " fehlgeschlagen: " + c.detail),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("BadRequestTooLarge (0x80B80000)"), std::string::npos) << refused;
    // Refused before anything went out: the connection goes on.
    EXPECT_EQ(writeText(client, server.url(), c.fits), "");
    EXPECT_EQ(server.counts().connections, 1);
    EXPECT_LE(server.largestChunk(), 8192u);
  }
}

}  // namespace
}  // namespace testsupport

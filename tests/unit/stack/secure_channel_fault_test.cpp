// The secure channel against a scripted peer that breaks the chunk sequence.
#include <gtest/gtest.h>

#include <chrono>

#include "opcua/channel/secure_channel.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/transport/endpoint_url.h"
#include "scripted_peer.h"
#include "thrown.h"

namespace opcua::channel {
namespace {

using std::chrono::milliseconds;
using transport::Clock;

// The peer assigns these ids in its open reply and repeats them in each later reply, so that only
// the intended fault is wrong.
constexpr std::uint32_t kChannelId = 5;
constexpr std::uint32_t kTokenId = 9;

template <class Message>
std::vector<std::uint8_t> encoded(const Message& message) {
  Writer w;
  encodeMessage(w, message);
  // take() is called on an rvalue, so the writer gives up its buffer and must not be used
  // afterwards.
  return std::move(w).take();
}

// Builds the peer's answer to the open request. The fields are read by position, so their order
// matters: channel id, security header, sequence header, then the encoded response. Its sequence
// number 1 is the starting point for the numbers used in the test below.
std::vector<std::uint8_t> openReply() {
  OpenSecureChannelResponse response;
  response.securityToken = {kChannelId, kTokenId, dateTimeNow(), 600000};
  std::vector<std::uint8_t> body;
  testing::appendUInt32(body, kChannelId);
  testing::appendString(body, std::string(kSecurityPolicyNone));
  // All bits set is a length of -1, which OPC UA uses for a null byte string; a length of 0 would
  // mean an empty one.
  testing::appendUInt32(body, 0xFFFFFFFF);  // no certificate
  testing::appendUInt32(body, 0xFFFFFFFF);  // no thumbprint
  testing::appendUInt32(body, 1);           // sequence number
  testing::appendUInt32(body, 1);           // request id
  const auto message = encoded(response);
  body.insert(body.end(), message.begin(), message.end());
  return testing::message("OPNF", body);
}

// Builds a reply on the open channel. Here the token id stands where the open reply has its
// policy, certificate and thumbprint. The sequence number and the header are parameters so that a
// test can spoil one and keep the other correct.
std::vector<std::uint8_t> msgReply(std::uint32_t sequenceNumber, std::uint32_t requestId,
                                   const char* header = "MSGF") {
  std::vector<std::uint8_t> body;
  testing::appendUInt32(body, kChannelId);
  testing::appendUInt32(body, kTokenId);
  testing::appendUInt32(body, sequenceNumber);
  testing::appendUInt32(body, requestId);
  // An empty response is enough, since the faults lie in the headers around it.
  const auto message = encoded(ReadResponse{});
  body.insert(body.end(), message.begin(), message.end());
  return testing::message(header, body);
}

TEST(SecureChannelFaultTest, BrokenSequenceOrUnreadableChunkClosesTheChannel) {
  struct Case {
    const char* what;
    std::uint32_t sequenceNumber;
    const char* header;
    std::uint32_t status;
  };
  // The open reply used sequence number 1, so 2 is due next: 7 leaves a gap and 1 comes twice. The
  // third row uses the correct 2, which leaves the chunk type as its only fault.
  const Case cases[] = {
      {"skipped", 7, "MSGF", status::BadSequenceNumberInvalid},
      {"repeated", 1, "MSGF", status::BadSequenceNumberInvalid},
      {"unknown chunk type", 2, "MSGX", status::BadDecodingError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script has one entry for each message the client sends: hello, open and call. The last
    // reply carries request id 2 because the open exchange used 1.
    testing::ScriptedPeer peer({{testing::message("ACKF", testing::ackBody(65536, 65536))},
                                {openReply()},
                                {msgReply(c.sequenceNumber, 2, c.header)}});
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(peer.port());
    // A single deadline covers the whole exchange, so a stuck step cannot hold up the test for
    // longer than three seconds.
    const auto deadline = Clock::now() + milliseconds(3000);
    transport::UaTcpConnection tcp;
    SecureChannel channel(tcp);
    tcp.connect(transport::parseEndpointUrl(url), deadline);
    tcp.hello(url, deadline);
    channel.open(deadline);
    // Without this, the final check that the channel is closed would also pass for one that never
    // opened.
    ASSERT_TRUE(channel.isOpen());
    const auto request = encoded(ReadRequest{});
    const StackError e = testing::thrownBy<StackError>([&] { channel.call(request, deadline); });
    EXPECT_EQ(e.status(), c.status) << e.what();
    // Later calls must not run on a channel whose sequence is lost.
    EXPECT_FALSE(channel.isOpen());
  }
}

}  // namespace
}  // namespace opcua::channel

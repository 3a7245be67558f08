// The secure channel against a scripted peer: one that breaks the chunk sequence, and one
// that answers call after call.
#include <gtest/gtest.h>

#include <chrono>

#include "allocation_probe.h"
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

constexpr std::uint32_t kChannelId = 5;
constexpr std::uint32_t kTokenId = 9;

template <class Message>
std::vector<std::uint8_t> encoded(const Message& message) {
  Writer w;
  encodeMessage(w, message);
  return std::move(w).take();
}

std::vector<std::uint8_t> openReply() {
  OpenSecureChannelResponse response;
  response.securityToken = {kChannelId, kTokenId, dateTimeNow(), 600000};
  std::vector<std::uint8_t> body;
  testsupport::appendUInt32(body, kChannelId);
  testsupport::appendString(body, std::string(crypto::noSecurity().uri));
  testsupport::appendUInt32(body, 0xFFFFFFFF);  // no certificate
  testsupport::appendUInt32(body, 0xFFFFFFFF);  // no thumbprint
  testsupport::appendUInt32(body, 1);           // sequence number
  testsupport::appendUInt32(body, 1);           // request id
  const auto message = encoded(response);
  body.insert(body.end(), message.begin(), message.end());
  return testsupport::message("OPNF", body);
}

std::vector<std::uint8_t> msgReply(std::uint32_t sequenceNumber, std::uint32_t requestId,
                                   const char* header = "MSGF") {
  std::vector<std::uint8_t> body;
  testsupport::appendUInt32(body, kChannelId);
  testsupport::appendUInt32(body, kTokenId);
  testsupport::appendUInt32(body, sequenceNumber);
  testsupport::appendUInt32(body, requestId);
  const auto message = encoded(ReadResponse{});
  body.insert(body.end(), message.begin(), message.end());
  return testsupport::message(header, body);
}

// TCP connect, HEL and OpenSecureChannel against the peer.
void openOn(const testsupport::ScriptedPeer& peer, transport::UaTcpConnection& tcp,
            SecureChannel& channel, Clock::time_point deadline) {
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(peer.port());
  tcp.connect(transport::parseEndpointUrl(url), deadline);
  tcp.hello(url, deadline);
  channel.open(deadline);
}

TEST(SecureChannelFaultTest, BrokenSequenceOrUnreadableChunkClosesTheChannel) {
  struct Case {
    const char* what;
    std::uint32_t sequenceNumber;
    const char* header;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"skipped", 7, "MSGF", status::BadSequenceNumberInvalid},
      {"repeated", 1, "MSGF", status::BadSequenceNumberInvalid},
      {"unknown chunk type", 2, "MSGX", status::BadDecodingError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScriptedPeer peer(
        {{testsupport::message("ACKF", testsupport::ackBody(65535, 65535))},
         {openReply()},
         {msgReply(c.sequenceNumber, 2, c.header)}});
    const auto deadline = Clock::now() + milliseconds(3000);
    transport::UaTcpConnection tcp;
    SecureChannel channel(tcp);
    openOn(peer, tcp, channel, deadline);
    ASSERT_TRUE(channel.isOpen());
    const auto request = encoded(ReadRequest{});
    const StackError e =
        testsupport::thrownBy<StackError>([&] { channel.call(request, deadline); });
    EXPECT_EQ(e.status(), c.status) << e.what();
    // Later calls must not run on a channel whose sequence is lost.
    EXPECT_FALSE(channel.isOpen());
  }
}

// Once its buffers have grown, a call allocates nothing in the channel or the transport: the
// request goes out from kept chunk buffers, the response comes back as a view.
TEST(SecureChannelTest, CallsAfterTheFirstAllocateNothing) {
  constexpr std::uint32_t kCalls = 6;
  std::vector<testsupport::ScriptedPeer::Step> steps = {
      {testsupport::message("ACKF", testsupport::ackBody(65535, 65535))}, {openReply()}};
  for (std::uint32_t i = 0; i < kCalls; ++i) steps.push_back({msgReply(2 + i, 2 + i)});
  testsupport::ScriptedPeer peer(std::move(steps), true);
  const auto deadline = Clock::now() + milliseconds(3000);
  transport::UaTcpConnection tcp;
  SecureChannel channel(tcp);
  openOn(peer, tcp, channel, deadline);
  const auto request = encoded(ReadRequest{});
  const auto expected = encoded(ReadResponse{});
  for (std::uint32_t i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t before = testsupport::allocationCount();
    const auto response = channel.call(request, deadline);
    const std::uint64_t allocations = testsupport::allocationCount() - before;
    EXPECT_TRUE(std::equal(response.begin(), response.end(), expected.begin(), expected.end()));
    if (i > 0) {
      EXPECT_EQ(allocations, 0u);
    }
  }
  tcp.close();
}

}  // namespace
}  // namespace opcua::channel

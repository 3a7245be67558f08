// The secure channel against a scripted peer: one that breaks the chunk sequence, one that
// answers call after call, and one that answers requests in flight together in its own order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "opcua/channel/secure_channel.h"
#include "opcua/channel/service_call.h"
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

// A ReadResponse in one chunk; its header's request handle tells the answers apart.
std::vector<std::uint8_t> msgReply(std::uint32_t sequenceNumber, std::uint32_t requestId,
                                   const char* header = "MSGF", std::uint32_t requestHandle = 0) {
  std::vector<std::uint8_t> body;
  testsupport::appendUInt32(body, kChannelId);
  testsupport::appendUInt32(body, kTokenId);
  testsupport::appendUInt32(body, sequenceNumber);
  testsupport::appendUInt32(body, requestId);
  ReadResponse response;
  response.responseHeader.requestHandle = requestHandle;
  const auto message = encoded(response);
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

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An answer marked with a request handle of its request id times ten.
std::vector<std::uint8_t> answer(std::uint32_t sequenceNumber, std::uint32_t requestId) {
  return msgReply(sequenceNumber, requestId, "MSGF", requestId * 10);
}

std::uint32_t handleOf(std::span<const std::uint8_t> response) {
  return decodeResponse<ReadResponse>(response).responseHeader.requestHandle;
}

// The peer's opening, then one step per request of ours; a step without reply stays silent.
std::vector<testsupport::ScriptedPeer::Step> opening(
    std::initializer_list<std::vector<std::uint8_t>> replies) {
  std::vector<testsupport::ScriptedPeer::Step> steps = {
      {testsupport::message("ACKF", testsupport::ackBody(65535, 65535))}, {openReply()}};
  for (const auto& reply : replies) steps.push_back({reply});
  return steps;
}

// A channel opened on the peer, with a deadline for the test's steps and a request to send.
struct OpenedChannel {
  explicit OpenedChannel(const testsupport::ScriptedPeer& peer, transport::Trace trace = {}) {
    tcp.setTrace(std::move(trace));
    openOn(peer, tcp, channel, deadline);
  }
  ~OpenedChannel() { tcp.close(); }

  const Clock::time_point deadline = Clock::now() + milliseconds(3000);
  const std::vector<std::uint8_t> request = encoded(ReadRequest{});
  transport::UaTcpConnection tcp;
  SecureChannel channel{tcp};
};

// Three requests in flight, answered in the order 4, 2, 3 once the last has gone out: each
// caller gets the answer to its own id, those read while another waited are kept for it, and
// the sequence numbers count the chunks as they came.
TEST(RequestDemultiplexerTest, AnswersOutOfOrderReachTheirOwnRequests) {
  testsupport::ScriptedPeer peer(
      opening({{}, {}, joined({answer(2, 4), answer(3, 2), answer(4, 3)})}), true);
  OpenedChannel opened(peer);
  SecureChannel& channel = opened.channel;
  const auto deadline = opened.deadline;
  const auto& request = opened.request;
  const SentRequest first = channel.sendRequest(request, deadline);
  const SentRequest second = channel.sendRequest(request, deadline);
  const SentRequest third = channel.sendRequest(request, deadline);
  EXPECT_EQ(first.requestId, 2u);
  EXPECT_EQ(third.requestId, 4u);
  EXPECT_EQ(channel.pendingCount(), 3u);

  EXPECT_EQ(handleOf(channel.awaitResponse(second.requestId, deadline)), 30u);
  EXPECT_EQ(channel.pendingCount(), 2u);
  EXPECT_TRUE(channel.answerWaiting());
  EXPECT_EQ(handleOf(channel.awaitResponse(third.requestId, deadline)), 40u);
  EXPECT_EQ(handleOf(channel.awaitResponse(first.requestId, deadline)), 20u);
  EXPECT_EQ(channel.pendingCount(), 0u);
  EXPECT_FALSE(channel.answerWaiting());
  EXPECT_TRUE(channel.isOpen());
  // An id answered already waits for nothing.
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] {
              channel.awaitResponse(first.requestId, deadline);
            }).status(),
            status::BadInvalidArgument);
}

// Requests in flight taken by whichever answers first: one kept while another request's
// owner waited comes first, with the time its bytes were read; one read now is the next of the
// given ones; an abandoned one's answer is dropped when it comes, its kept answer at once.
TEST(RequestDemultiplexerTest, AnyOfSeveralRequestsTakesKeptAnswersFirstWithTheirArrival) {
  testsupport::ScriptedPeer peer(
      opening({{}, {}, {}, joined({answer(2, 3), answer(3, 4), answer(4, 2), answer(5, 5)})}),
      true);
  OpenedChannel opened(peer);
  SecureChannel& channel = opened.channel;
  const auto deadline = opened.deadline;
  const auto& request = opened.request;
  const SentRequest first = channel.sendRequest(request, deadline);
  const SentRequest second = channel.sendRequest(request, deadline);
  const SentRequest third = channel.sendRequest(request, deadline);
  const SentRequest fourth = channel.sendRequest(request, deadline);
  const auto waitStarted = Clock::now();
  EXPECT_EQ(handleOf(channel.awaitResponse(first.requestId, deadline)), 20u);
  const auto waitEnded = Clock::now();
  const std::uint32_t kept[] = {second.requestId, third.requestId};
  EXPECT_TRUE(channel.keeps(kept));
  EXPECT_FALSE(channel.keeps(std::span<const std::uint32_t>(&fourth.requestId, 1)));

  // The oldest kept of the given ones first, whatever order they are named in.
  const std::uint32_t both[] = {third.requestId, second.requestId};
  const TakenAnswer taken = channel.awaitAnyResponse(both, deadline);
  EXPECT_EQ(taken.requestId, second.requestId);
  EXPECT_EQ(handleOf(taken.body), 30u);
  EXPECT_GE(taken.arrivedAt, waitStarted);
  EXPECT_LE(taken.arrivedAt, waitEnded);

  // Given up: its kept answer goes, and nothing waits for it any more.
  channel.abandon(third.requestId);
  EXPECT_FALSE(channel.keeps(std::span<const std::uint32_t>(&third.requestId, 1)));
  // The fourth is read now: stamped when read, after the earlier ones.
  const auto readStarted = Clock::now();
  const TakenAnswer read =
      channel.awaitAnyResponse(std::span<const std::uint32_t>(&fourth.requestId, 1), deadline);
  EXPECT_EQ(read.requestId, fourth.requestId);
  EXPECT_EQ(handleOf(read.body), 50u);
  EXPECT_GE(read.arrivedAt, readStarted);
  EXPECT_EQ(channel.pendingCount(), 0u);
  EXPECT_TRUE(channel.isOpen());
  // None of them waits for an answer any more.
  EXPECT_EQ(
      testsupport::thrownBy<StackError>([&] { channel.awaitAnyResponse(both, deadline); }).status(),
      status::BadInvalidArgument);
}

// A request abandoned while its answer has not come: the answer is dropped when it comes, and
// a wait for the others that runs out abandons none of them.
TEST(RequestDemultiplexerTest, AnAbandonedRequestsLateAnswerIsDropped) {
  testsupport::ScriptedPeer peer(opening({{}, {}, joined({answer(2, 2), answer(3, 4)})}), true);
  OpenedChannel opened(peer);
  SecureChannel& channel = opened.channel;
  const auto& request = opened.request;
  const SentRequest gone = channel.sendRequest(request, opened.deadline);
  const SentRequest waiting = channel.sendRequest(request, opened.deadline);
  const std::uint32_t ids[] = {waiting.requestId};
  EXPECT_EQ(testsupport::thrownBy<StackError>([&] {
              channel.awaitAnyResponse(ids, Clock::now() + milliseconds(50));
            }).status(),
            status::BadTimeout);
  EXPECT_EQ(channel.pendingCount(), 2u);
  channel.abandon(gone.requestId);
  EXPECT_EQ(channel.pendingCount(), 1u);
  // The third request makes the peer answer the first (dropped) and the third.
  const SentRequest third = channel.sendRequest(request, opened.deadline);
  EXPECT_EQ(handleOf(channel.awaitResponse(third.requestId, opened.deadline)), 40u);
  EXPECT_EQ(channel.droppedAnswers(), 1u);
  EXPECT_TRUE(channel.isOpen());
  EXPECT_EQ(channel.pendingCount(), 1u);
}

// A wait that ends by its deadline ends only that request: the channel stays open, the late
// answer is dropped and counted when it comes, and the next request gets its own.
TEST(RequestDemultiplexerTest, AnAnswerAfterItsWaitEndedIsDroppedAndTheChannelGoesOn) {
  testsupport::ScriptedPeer peer(opening({{}, joined({answer(2, 2), answer(3, 3)})}), true);
  std::vector<std::string> notes;
  OpenedChannel opened(
      peer, transport::Trace(
                [&](const transport::TraceEntry& e) { notes.push_back(std::string(e.step)); }, 1));
  SecureChannel& channel = opened.channel;
  const auto& request = opened.request;
  const SentRequest late = channel.sendRequest(request, opened.deadline);
  const StackError timeout = testsupport::thrownBy<StackError>(
      [&] { channel.awaitResponse(late.requestId, Clock::now() + milliseconds(100)); });
  EXPECT_EQ(timeout.status(), status::BadTimeout) << timeout.what();
  EXPECT_TRUE(channel.isOpen());
  EXPECT_EQ(channel.pendingCount(), 0u);

  EXPECT_EQ(handleOf(channel.call(request, opened.deadline)), 30u);
  EXPECT_EQ(channel.droppedAnswers(), 1u);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "Späte Antwort"), notes.end());
  EXPECT_TRUE(channel.isOpen());
}

// call() alone in flight keeps its old contract: its deadline gives the channel up.
TEST(RequestDemultiplexerTest, ACallWhoseAnswerDoesNotComeClosesTheChannel) {
  testsupport::ScriptedPeer peer(opening({{}}), true);
  OpenedChannel opened(peer);
  const StackError timeout = testsupport::thrownBy<StackError>(
      [&] { opened.channel.call(opened.request, Clock::now() + milliseconds(100)); });
  EXPECT_EQ(timeout.status(), status::BadTimeout) << timeout.what();
  EXPECT_FALSE(opened.channel.isOpen());
  EXPECT_FALSE(opened.tcp.isOpen());
}

// An answer that names no request of ours goes to nobody: the channel refuses it and closes.
TEST(RequestDemultiplexerTest, AnAnswerToNoRequestOfOursIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> firstReply;
    std::string text;
  };
  const Case cases[] = {
      {"an id never sent", answer(2, 9), "Antwort auf Anfrage 9, die nie gesendet wurde"},
      {"a second answer to the same id", joined({answer(2, 2), answer(3, 2)}),
       "Zweite Antwort auf Anfrage 2"},
      {"a chunk of another request inside a message",
       joined({msgReply(2, 2, "MSGC"), answer(3, 3)}),
       "Chunk für Anfrage 3 mitten in der Antwort auf Anfrage 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScriptedPeer peer(opening({c.firstReply, {}}), true);
    OpenedChannel opened(peer);
    SecureChannel& channel = opened.channel;
    const SentRequest first = channel.sendRequest(opened.request, opened.deadline);
    const SentRequest second = channel.sendRequest(opened.request, opened.deadline);
    try {
      channel.awaitResponse(first.requestId, opened.deadline);
      channel.awaitResponse(second.requestId, opened.deadline);
      ADD_FAILURE() << "nothing refused";
    } catch (const RefusedAnswer& refused) {
      EXPECT_EQ(refused.kind(), RefusalKind::RequestId);
      EXPECT_EQ(refused.status(), status::BadUnknownResponse);
      EXPECT_EQ(std::string(refused.what()), std::string(kRefusedPrefix) + c.text);
    }
    EXPECT_FALSE(channel.isOpen());
  }
}

}  // namespace
}  // namespace opcua::channel

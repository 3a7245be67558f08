// Each rule of the strict peer against a client double that breaks it and nothing else: the
// double speaks SecurityPolicy None with every field of its frames written here, and a case
// changes one of them, on the first connection or on a second one after a whole conversation
// on the first. A double that breaks nothing passes. The rules that need a secured
// channel or four billion chunks are fed their messages directly.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "opcua/channel/chunk_codec.h"
#include "opcua/channel/service_call.h"
#include "opcua/encoding/writer.h"
#include "opcua/messages/messages.h"
#include "opcua/transport/endpoint_url.h"
#include "opcua/transport/ua_tcp_connection.h"
#include "strict_rules.h"
#include "test_credentials.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using namespace opcua;
using Bytes = std::vector<std::uint8_t>;
using transport::Clock;
using transport::MessageType;

// The peer's ACK for every case: small buffers and both limits, so that each can be broken
// alone.
constexpr std::uint32_t kAckBuffer = 8192;
constexpr std::uint32_t kAckMaxMessage = 20000;
constexpr std::uint32_t kAckMaxChunks = 4;
constexpr std::uint32_t kTokenLifetimeMs = 1500;

// The fields of one message the double sends; next() gives them as the rules want them.
struct Frame {
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;
  std::uint32_t sequenceNumber = 0;
  std::uint32_t requestId = 0;
  std::uint32_t requestHandle = 0;
  DateTime timestamp;
  std::size_t chunkSize = kAckBuffer;  // the chunks it is split into
  std::size_t padding = 0;             // bytes of a value added to a Write, to make it long
};

struct Hello {
  std::uint32_t receiveBufferSize = 65535;
  std::uint32_t sendBufferSize = 65535;
  std::uint32_t maxMessageSize = 1 << 24;
  std::uint32_t maxChunkCount = 512;
  std::string endpointUrl;  // empty: the one connected to
};

// The steps of the double's conversation, in order.
enum class Step { Open, CreateSession, ActivateSession, Read, Renew, Write, CloseSession, Close };

class RawClient {
 public:
  explicit RawClient(std::string url) : url_(std::move(url)) {
    tcp_.connect(transport::parseEndpointUrl(url_), deadline());
  }

  void hello(Hello h) {
    Writer w;
    writeMessageHeader(w, MessageType::Hello, transport::ChunkType::Final);
    for (std::uint32_t v :
         {0u, h.receiveBufferSize, h.sendBufferSize, h.maxMessageSize, h.maxChunkCount}) {
      w.writeUInt32(v);
    }
    encode(w, UaString(h.endpointUrl.empty() ? url_ : h.endpointUrl));
    w.patchUInt32(4, static_cast<std::uint32_t>(w.size()));
    tcp_.sendChunk(w.data(), deadline());
    tcp_.receiveChunk(deadline());
  }

  std::uint32_t channelId() const { return channelId_; }
  std::uint32_t tokenId() const { return tokenId_; }

  Frame next() const {
    return {channelId_,  tokenId_,      sequence_,  requestId_ + 1,
            handle_ + 1, dateTimeNow(), kAckBuffer, 0};
  }

  void open(Frame f, SecurityTokenRequestType type) {
    OpenSecureChannelRequest request;
    request.requestType = type;
    request.securityMode = MessageSecurityMode::None;
    request.requestedLifetime = kTokenLifetimeMs;
    send(MessageType::OpenSecureChannel, request, f);
    const transport::Chunk raw = tcp_.receiveChunk(deadline());
    const channel::ReceivedChunk chunk = channel::parseChunk(raw);
    const auto response = channel::decodeResponse<OpenSecureChannelResponse>(chunk.body);
    channelId_ = response.securityToken.channelId;
    tokenId_ = response.securityToken.tokenId;
  }

  template <class Request>
  void call(Request request, Frame f, MessageType type = MessageType::Message) {
    send(type, request, f);
    if (type == MessageType::CloseSecureChannel) return;
    while (tcp_.receiveChunk(deadline()).chunkType != transport::ChunkType::Final) {
    }
  }

 private:
  static Clock::time_point deadline() { return Clock::now() + 3s; }

  template <class Request>
  void send(MessageType type, Request request, const Frame& f) {
    request.requestHeader.timestamp = f.timestamp;
    request.requestHeader.requestHandle = f.requestHandle;
    Writer w;
    encodeMessage(w, request);
    transport::TransportLimits limits;
    limits.sendChunkSize = static_cast<std::uint32_t>(f.chunkSize);
    std::uint32_t sequence = f.sequenceNumber;
    std::vector<Bytes> chunks;
    channel::buildChunks({type, f.channelId, f.tokenId, f.requestId}, w.data(), limits, sequence,
                         chunks);
    for (const Bytes& chunk : chunks) tcp_.sendChunk(chunk, deadline());
    sequence_ = sequence;
    requestId_ = f.requestId;
    handle_ = f.requestHandle;
  }

  std::string url_;
  transport::UaTcpConnection tcp_;
  std::uint32_t channelId_ = 0;
  std::uint32_t tokenId_ = 0;
  std::uint32_t sequence_ = 1;
  std::uint32_t requestId_ = 0;
  std::uint32_t handle_ = 0;
};

// One whole conversation that keeps every rule unless breakHello or breakFrame changes it.
void converse(RawClient& client, const std::function<void(Hello&)>& breakHello,
              const std::function<void(Step, Frame&)>& breakFrame) {
  Hello h;
  if (breakHello) breakHello(h);
  client.hello(h);
  const auto frame = [&](Step step) {
    Frame f = client.next();
    if (breakFrame) breakFrame(step, f);
    return f;
  };
  client.open(frame(Step::Open), SecurityTokenRequestType::Issue);
  CreateSessionRequest create;
  create.clientNonce = Bytes(32, 7);
  client.call(create, frame(Step::CreateSession));
  client.call(ActivateSessionRequest{}, frame(Step::ActivateSession));
  ReadRequest read;
  read.nodesToRead.push_back({NodeId(2, 1), 13, {}, {}});
  client.call(read, frame(Step::Read));
  client.open(frame(Step::Renew), SecurityTokenRequestType::Renew);
  const Frame writeFrame = frame(Step::Write);
  WriteRequest write;
  WriteValue value;
  value.nodeId = NodeId(2, 1);
  value.attributeId = 13;
  value.value.value = Variant::scalar(UaString(std::string(writeFrame.padding, 'x')));
  write.nodesToWrite.push_back(value);
  client.call(write, writeFrame);
  const Frame closeSession = frame(Step::CloseSession);
  if (closeSession.requestId != 0) client.call(CloseSessionRequest{}, closeSession);
  client.call(CloseSecureChannelRequest{}, frame(Step::Close), MessageType::CloseSecureChannel);
}

PeerReply anyAnswer(const SeenRequest& r) {
  if (r.type == MessageType::OpenSecureChannel) return {};
  ServiceFault fault;  // the double reads no answer but the OPN's
  Writer w;
  encodeMessage(w, fault);
  return {std::move(w).take()};
}

struct Case {
  const char* rule;  // empty: the double keeps every rule
  std::function<void(Hello&)> breakHello = [](Hello&) {};
  std::function<void(Step, Frame&)> breakFrame = [](Step, Frame&) {};
  // The double first holds one whole conversation that keeps every rule, then breaks one on
  // a second connection.
  bool reconnect = false;
};

// What the double's previous channel ended with, for a case that carries it into the next.
struct Previous {
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;
};

TEST(StrictRulesTest, EachRuleCatchesAClientThatBreaksItAndOnlyIt) {
  const auto at = [](Step when, std::function<void(Frame&)> change) {
    return [when, change](Step step, Frame& f) {
      if (step == when) change(f);
    };
  };
  Previous previous;
  const Case cases[] = {
      {""},
      {"", {}, {}, true},
      {"HEL buffers of 8192 to 65535 bytes", [](Hello& h) { h.receiveBufferSize = 65536; }},
      {"HEL buffers of 8192 to 65535 bytes", [](Hello& h) { h.sendBufferSize = 4096; }},
      {"HEL states MaxMessageSize and MaxChunkCount", [](Hello& h) { h.maxChunkCount = 0; }},
      {"HEL names the EndpointUrl",
       [](Hello& h) { h.endpointUrl = "opc.tcp://127.0.0.1:1/anderswo"; }},
      {"Issue names SecureChannelId 0", {}, at(Step::Open, [](Frame& f) { f.channelId = 5; })},
      {"issued SecureChannelId", {}, at(Step::Read, [](Frame& f) { f.channelId += 1; })},
      {"first sequence number below 1024",
       {},
       at(Step::Open, [](Frame& f) { f.sequenceNumber = 5000; })},
      {"sequence number rises by one", {}, at(Step::Read, [](Frame& f) { f.sequenceNumber += 2; })},
      {"request id unique", {}, at(Step::Read, [](Frame& f) { f.requestId -= 1; })},
      {"current token", {}, at(Step::Write, [](Frame& f) { f.tokenId -= 1; })},
      {"renewal before the lifetime ends",
       {},
       at(Step::Write,
          [](Frame&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kTokenLifetimeMs + 300));
          })},
      {"chunk size within the ACK",
       {},
       at(Step::Write,
          [](Frame& f) {
            f.padding = 9000;
            f.chunkSize = 10000;
          })},
      {"chunk count within the ACK",
       {},
       at(Step::Write,
          [](Frame& f) {
            f.padding = 5000;
            f.chunkSize = 1100;
          })},
      {"message size within the ACK",
       {},
       at(Step::Write,
          [](Frame& f) {
            f.padding = 21000;
            f.chunkSize = 8000;
          })},
      {"rising request handle", {}, at(Step::Read, [](Frame& f) { f.requestHandle -= 1; })},
      {"timestamp in the request header",
       {},
       at(Step::Read, [](Frame& f) { f.timestamp = DateTime{}; })},
      {"CloseSession before CloseSecureChannel",
       {},
       at(Step::CloseSession,
          [](Frame& f) {
            f.requestId = 0;  // not sent
          })},
      {"issued SecureChannelId",
       {},
       at(Step::Read, [&previous](Frame& f) { f.channelId = previous.channelId; }),
       true},
      // At the same point of the conversation as the old token: renewed once on both channels.
      {"current token",
       {},
       at(Step::Write, [&previous](Frame& f) { f.tokenId = previous.tokenId; }),
       true},
  };
  for (const Case& c : cases) {
    const int connections = c.reconnect ? 2 : 1;
    SCOPED_TRACE(std::string(*c.rule ? c.rule : "keeps every rule") + " on connection " +
                 std::to_string(connections));
    StrictRules rules({"", kAckBuffer, kAckMaxMessage, kAckMaxChunks, nullptr});
    PeerOptions options;
    options.receiveBufferSize = kAckBuffer;
    options.maxMessageSize = kAckMaxMessage;
    options.maxChunkCount = kAckMaxChunks;
    options.tokenLifetimeMs = kTokenLifetimeMs;
    options.watcher = &rules;
    options.connections = connections;
    const Party& server = server2048();
    SecuredPeer peer(crypto::noSecurity(), MessageSecurityMode::None,
                     peerCredentials(client2048(), server), anyAnswer, options);
    rules.expectEndpointUrl(peer.url());
    if (c.reconnect) {
      RawClient client(peer.url());
      converse(client, {}, {});
      previous = {client.channelId(), client.tokenId()};
    }
    try {
      RawClient client(peer.url());
      converse(client, c.breakHello, c.breakFrame);
    } catch (const StackError&) {
      // A peer that stops at a broken rule of its own ends the conversation early.
    }
    peer.join();  // it has seen all the double sent
    const std::set<std::string> expected =
        *c.rule ? std::set<std::string>{c.rule} : std::set<std::string>{};
    EXPECT_EQ(rules.rulesBroken(), expected);
    const std::string where = "connection " + std::to_string(connections) + ", ";
    for (const std::string& breach : rules.breaches()) {
      EXPECT_NE(breach.find(where), std::string::npos) << breach;
    }
    if (!*c.rule) {
      EXPECT_EQ(peer.problems(), std::vector<std::string>{});
    }
  }
}

// The wrap-around of OPC 10000-6, 6.7.2.4: below 1024 once the number has passed
// UInt32 max - 1024, not before.
TEST(StrictRulesTest, TheSequenceNumberWrapsOnlyAsTheStandardAllows) {
  const struct {
    std::uint32_t last;
    std::uint32_t next;
    bool allowed;
  } cases[] = {
      {0xFFFFFFFFu - 1024, 0xFFFFFFFFu - 1023, true},
      {0xFFFFFFFFu - 1023, 1, true},
      {0xFFFFFFFFu, 1023, true},
      {0xFFFFFFFFu - 1024, 1, false},
      {0xFFFFFFFFu - 10, 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.last) + " then " + std::to_string(c.next));
    StrictRules rules({});
    rules.issued(1, 77, 1, 600000);
    SeenChunk chunk{1, MessageType::Message, transport::ChunkType::Final, 100, 77, 1};
    for (std::uint32_t number : {1u, c.last, c.next}) {
      chunk.sequenceNumber = number;
      ++chunk.requestId;
      rules.chunkOpened(chunk);
    }
    // 1 then last is a jump of its own; only what follows last counts here.
    const std::string wrapped = ": " + std::to_string(c.next) + " after " + std::to_string(c.last);
    bool refused = false;
    for (const std::string& breach : rules.breaches()) {
      refused = refused || breach.ends_with(wrapped);
    }
    EXPECT_EQ(refused, !c.allowed) << ::testing::PrintToString(rules.breaches());
  }
}

// The secured rules, fed an OPN and a CreateSession as the peer would see them: the nonce
// of the policy's length, a key within its bounds, and the same certificate in both.
TEST(StrictRulesTest, TheSecuredRulesCatchNonceAndCertificateOutsideThePolicy) {
  const crypto::SecurityPolicy& policy = *crypto::securityPolicyByName("Basic256Sha256");
  const auto request = [](auto message, int handle) {
    message.requestHeader.requestHandle = static_cast<std::uint32_t>(handle);
    message.requestHeader.timestamp = dateTimeNow();
    Writer w;
    encodeMessage(w, message);
    return std::move(w).take();
  };
  const struct {
    const char* rule;
    std::size_t openNonce;
    std::size_t sessionNonce;
    const Party* openParty;
    const Party* sessionParty;
  } cases[] = {
      {"", 32, 32, &client2048(), &client2048()},
      {"nonce lengths of the policy", 16, 32, &client2048(), &client2048()},
      {"nonce lengths of the policy", 32, 31, &client2048(), &client2048()},
      {"client certificate of the policy", 32, 32, &party("Client1024", 1024),
       &party("Client1024", 1024)},
      {"client certificate of the policy", 32, 32, &client2048(), &server2048()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.rule ? c.rule : "keeps every rule");
    StrictRules rules({"", 65535, 0, 0, &policy});
    OpenSecureChannelRequest open;
    open.securityMode = MessageSecurityMode::SignAndEncrypt;
    open.clientNonce = Bytes(c.openNonce, 1);
    SeenRequest seen;
    seen.connection = 1;
    seen.secured = true;
    seen.type = MessageType::OpenSecureChannel;
    seen.typeId = OpenSecureChannelRequest::kEncodingId;
    seen.message = request(open, 1);
    seen.senderCertificate = c.openParty->certificate.der();
    rules.request(seen);
    rules.issued(1, 77, 1, 600000);
    CreateSessionRequest create;
    create.clientNonce = Bytes(c.sessionNonce, 2);
    create.clientCertificate = c.sessionParty->certificate.der();
    seen.type = MessageType::Message;
    seen.typeId = CreateSessionRequest::kEncodingId;
    seen.message = request(create, 2);
    rules.request(seen);
    EXPECT_EQ(rules.rulesBroken(),
              *c.rule ? std::set<std::string>{c.rule} : std::set<std::string>{});
  }
}

// The subscription rules, fed a conversation as the peer sees it, requests and the server's
// answers, on a channel issued before: subscription 5 of session 1001, a data message, a
// keep-alive and another data message, each acknowledged once, then DeleteSubscriptions and
// CloseSession. A case changes one step of it.
enum class Turn {
  None,
  ShortLifetime,             // OPC 10000-4, 5.14.2.2
  AcknowledgesTheKeepAlive,  // 5.14.5.2 and 5.14.1.1: its number is the next message's
  AcknowledgesTwice,         // 5.14.5.2
  FourInFlight,              // ours: three at most
  PublishesWhileBarred,      // 5.14.5.1
  WaitsAfterTooMany,         // 5.14.5.1 kept: one returned before the next goes
  ClosesWithoutDelete,       // ours, before CloseSession (5.7.4)
  TransfersAndDeletes,       // the subscription moved to session 1002, deleted there
  TransfersAndKeeps,         // moved to session 1002, which closes with it standing
};

class SubscriptionFeed {
 public:
  explicit SubscriptionFeed(StrictRules& rules) : rules_(rules) { rules_.issued(1, 77, 1, 600000); }

  template <class Request>
  std::uint32_t ask(Request request, std::uint32_t session = 1001) {
    request.requestHeader.requestHandle = ++handle_;
    request.requestHeader.timestamp = dateTimeNow();
    request.requestHeader.authenticationToken = NodeId(1, session);
    Writer w;
    encodeMessage(w, request);
    SeenRequest seen;
    seen.connection = 1;
    seen.type = MessageType::Message;
    seen.channelId = 77;
    seen.tokenId = 1;
    seen.requestId = ++requestId_;
    seen.typeId = encodingIdOf<Request>().numeric();
    seen.message = std::move(w).take();
    rules_.request(seen);
    return requestId_;
  }
  template <class Response>
  void answer(std::uint32_t requestId, Response response) {
    Writer w;
    encodeMessage(w, response);
    rules_.answered(1, requestId, w.data());
  }
  std::uint32_t publish(std::vector<std::uint32_t> acknowledged = {}) {
    PublishRequest request;
    for (const std::uint32_t number : acknowledged) {
      request.subscriptionAcknowledgements.push_back({5, number});
    }
    return ask(request);
  }
  void notify(std::uint32_t requestId, std::uint32_t number, bool data) {
    PublishResponse response;
    response.subscriptionId = 5;
    response.notificationMessage.sequenceNumber = number;
    if (data) response.notificationMessage.notificationData.push_back(ExtensionObject{});
    answer(requestId, response);
  }
  void fault(std::uint32_t requestId, std::uint32_t status) {
    ServiceFault f;
    f.responseHeader.serviceResult.value = status;
    answer(requestId, f);
  }

 private:
  StrictRules& rules_;
  std::uint32_t requestId_ = 0;
  std::uint32_t handle_ = 0;
};

void subscriptionConversation(SubscriptionFeed& feed, Turn turn) {
  CreateSubscriptionRequest create;
  create.requestedMaxKeepAliveCount = 10;
  create.requestedLifetimeCount = turn == Turn::ShortLifetime ? 29 : 30;
  CreateSubscriptionResponse created;
  created.subscriptionId = 5;
  feed.answer(feed.ask(create), created);
  const std::uint32_t first = feed.publish();
  const std::uint32_t second = feed.publish();
  if (turn == Turn::FourInFlight) {
    feed.publish();
    feed.publish();
  }
  if (turn == Turn::PublishesWhileBarred || turn == Turn::WaitsAfterTooMany) {
    feed.fault(second, status::BadTooManyPublishRequests);
    if (turn == Turn::PublishesWhileBarred) feed.publish();
    feed.notify(first, 1, true);
    const std::uint32_t third = feed.publish({1});
    feed.notify(third, 2, true);
    feed.publish({2});
  } else {
    feed.notify(first, 1, true);
    const std::uint32_t third = feed.publish({1});
    feed.notify(second, 2, false);  // a keep-alive: the next message is number 2
    feed.publish(turn == Turn::AcknowledgesTheKeepAlive ? std::vector<std::uint32_t>{2}
                                                        : std::vector<std::uint32_t>{});
    feed.notify(third, 2, true);
    feed.publish(turn == Turn::AcknowledgesTwice ? std::vector<std::uint32_t>{1, 2}
                                                 : std::vector<std::uint32_t>{2});
  }
  std::uint32_t owner = 1001;
  if (turn == Turn::TransfersAndDeletes || turn == Turn::TransfersAndKeeps) {
    owner = 1002;
    TransferSubscriptionsRequest transfer;
    transfer.subscriptionIds = {5};
    TransferSubscriptionsResponse moved;
    moved.results.push_back(TransferResult{});
    feed.answer(feed.ask(transfer, owner), moved);
    feed.ask(CloseSessionRequest{});  // session 1001 holds none now
  }
  if (turn != Turn::ClosesWithoutDelete && turn != Turn::TransfersAndKeeps) {
    DeleteSubscriptionsRequest remove;
    remove.subscriptionIds = {5};
    feed.answer(feed.ask(remove, owner), DeleteSubscriptionsResponse{});
  }
  feed.ask(CloseSessionRequest{}, owner);
}

TEST(StrictRulesTest, EachSubscriptionRuleCatchesAClientThatBreaksItAndOnlyIt) {
  const struct {
    Turn turn;
    const char* rule;  // empty: every rule kept
  } cases[] = {
      {Turn::None, ""},
      {Turn::ShortLifetime, "lifetime count at least three keep-alive counts"},
      {Turn::AcknowledgesTheKeepAlive, "acknowledgement of a number sent"},
      {Turn::AcknowledgesTwice, "each number acknowledged once"},
      {Turn::FourInFlight, "Publish requests in flight within the limit"},
      {Turn::PublishesWhileBarred, "Publish requests in flight within the limit"},
      {Turn::WaitsAfterTooMany, ""},
      {Turn::ClosesWithoutDelete, "DeleteSubscriptions before CloseSession"},
      {Turn::TransfersAndDeletes, ""},
      {Turn::TransfersAndKeeps, "DeleteSubscriptions before CloseSession"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.turn)) + " " + c.rule);
    StrictRules rules({});
    SubscriptionFeed feed(rules);
    subscriptionConversation(feed, c.turn);
    EXPECT_EQ(rules.rulesBroken(),
              *c.rule ? std::set<std::string>{c.rule} : std::set<std::string>{})
        << ::testing::PrintToString(rules.breaches());
  }
}

}  // namespace
}  // namespace testsupport

#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "opcua/crypto/security_policy.h"
#include "secured_peer.h"

namespace testsupport {

// The client-side rules of OPC 10000-6 and 10000-4 a strict server holds a client to, checked
// on what the secured peer sees. Each breach names the rule and the message that broke it,
// e.g. "request id unique: connection 2, MSG 3 (CreateSession): request id 4 used before".
class StrictRules final : public PeerWatcher {
 public:
  struct Expected {
    std::string endpointUrl;  // what HEL must name; empty: any opc.tcp URL
    // The peer's ACK (0: no limit for the last two).
    std::uint32_t receiveBufferSize = 65535;
    std::uint32_t maxMessageSize = 0;
    std::uint32_t maxChunkCount = 0;
    // The policy of the secured channels; their nonces and certificates follow it.
    const opcua::crypto::SecurityPolicy* policy = nullptr;
  };

  explicit StrictRules(Expected expected) : expected_(std::move(expected)) {}
  // Once the server's URL is known.
  void expectEndpointUrl(std::string url);

  void hello(const SeenHello& hello) override;
  void chunkArrived(const SeenChunk& chunk) override;
  void chunkOpened(const SeenChunk& chunk) override;
  void request(const SeenRequest& request) override;
  void issued(int connection, std::uint32_t channelId, std::uint32_t tokenId,
              std::uint32_t lifetimeMs) override;
  void answered(int connection, std::uint32_t requestId,
                std::span<const std::uint8_t> message) override;

  // "rule: message", in the order found.
  std::vector<std::string> breaches() const;
  // The rules broken, each once.
  std::set<std::string> rulesBroken() const;

 private:
  using Clock = std::chrono::steady_clock;

  // What the rules remember of one connection and its channel.
  struct Channel {
    int messages = 0;  // client messages so far, HEL excluded
    bool issued = false;
    std::uint32_t channelId = 0;
    std::uint32_t token = 0;
    Clock::time_point tokenEnds{};
    bool sequenceStarted = false;
    std::uint32_t lastSequence = 0;
    std::set<std::uint32_t> requestIds;
    bool inMessage = false;  // an intermediate chunk came last
    std::uint32_t messageRequestId = 0;
    std::size_t messageChunks = 0;
    std::size_t messageBody = 0;
    std::uint32_t lastHandle = 0;
    bool sessionHeld = false;  // CreateSession or ActivateSession since the last CloseSession
    std::vector<std::uint8_t> certificate;  // from the OPN
    int publishInFlight = 0;
    bool publishBarred = false;  // BadTooManyPublishRequests came, no Publish returned since
  };
  // A request the server has yet to answer, for the rules that look at its answer.
  struct Asked {
    std::uint32_t typeId = 0;
    std::uint32_t session = 0;                 // the number of its authentication token
    std::vector<std::uint32_t> subscriptions;  // those it names
  };

  void subscriptionRequest(Channel& channel, const SeenRequest& request, std::uint32_t session,
                           const std::string& at);

  void breach(const std::string& rule, const std::string& message);
  std::string where(const Channel& channel, int connection, const std::string& what) const;

  Expected expected_;
  mutable std::mutex mutex_;
  std::map<int, Channel> channels_;
  std::map<std::pair<int, std::uint32_t>, Asked> asked_;  // by connection and request id
  // By subscription id: the numbers of the data messages the server sent (Publish or
  // Republish) and those the client acknowledged; by session: its subscriptions.
  std::map<std::uint32_t, std::set<std::uint32_t>> sent_;
  std::map<std::uint32_t, std::set<std::uint32_t>> acknowledged_;
  std::map<std::uint32_t, std::set<std::uint32_t>> subscriptionsOf_;
  std::vector<std::string> breaches_;
  std::set<std::string> rules_;
};

}  // namespace testsupport

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "opcua/client/call_tally.h"
#include "opcua/client/client_error.h"
#include "opcua/client/client_options.h"
#include "opcua/client/counter_value.h"
#include "opcua/client/discovery.h"
#include "opcua/client/idempotence.h"
#include "opcua/client/subscription_events.h"
#include "opcua/client/text_cache.h"
#include "opcua/encoding/node_id.h"
#include "opcua/encoding/variant.h"
#include "opcua/pki/certificate_store.h"
#include "opcua/services/browse_service.h"
#include "opcua/transport/tcp_socket.h"

namespace opcua::client {

class Connection;
class Subscription;

// The engine: one connection per endpoint URL, opened at first use and kept, rebuilt once
// when found dead. Synchronous on the caller's thread; every wait ends by a deadline.
// Failures throw ClientError with the final German text.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();  // closes every session within options.closeTimeout
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The Value attribute with both timestamps, whatever its status.
  DataValue read(std::string_view url, std::string_view nodeText);
  // The result of writing the value alone; idempotence says whether a write that found its
  // kept connection dead is sent once more on a new one.
  StatusCode write(std::string_view url, std::string_view nodeText, const Variant& value,
                   Idempotence idempotence);
  // Writes counter as a value of the node's data type (counter_value.h), read once per
  // connection; fails as write does. Gives the value written with the server's result.
  CounterWrite writeCounter(std::string_view url, std::string_view nodeText, std::uint32_t counter,
                            Idempotence idempotence);
  // The hierarchy below the node, depth levels down (services/browse_service.h), over the
  // endpoint's session as reads use it; fails as read does, with the verb "Durchsuchen".
  services::BrowseTree browse(std::string_view url, std::string_view nodeText, int depth,
                              const services::BrowseLimits& limits = {});
  // Every endpoint of the server at url, and of the servers a discovery server there knows,
  // asked for over a channel without security and without a session (discovery.h).
  std::vector<OfferingServer> discover(std::string_view url);
  // The endpoint the open connection to url uses, as "mode, policy, login" (for example
  // "SignAndEncrypt, Basic256Sha256, Benutzer operator"); empty while none is open.
  std::string endpointInUse(std::string_view url) const;
  // What the open connection to url met that is no failure (an endpoint URL naming another
  // host, say); empty while none is open.
  std::vector<std::string> warnings(std::string_view url) const;
  // Watches the node's Value in a subscription (subscription.h) on the session read uses for
  // url, publishing and sampling every interval; sends CreateSubscription,
  // CreateMonitoredItems and the first Publish requests, then returns. Fails as read does,
  // with the verb "Abonnieren"; a second subscribe replaces the first.
  void subscribe(std::string_view url, std::string_view nodeText,
                 std::chrono::milliseconds interval);
  // DeleteSubscriptions within the close timeout; nothing when none runs.
  void unsubscribe() noexcept;
  // Takes what has arrived for the subscription without waiting, keeps it going, and gives
  // what it met; valid until the next call of any member. Never throws.
  std::span<const SubscriptionEvent> takeSubscriptionEvents();
  // The socket its answers arrive on, -1 while none.
  int subscriptionSocket() const;
  // When takeSubscriptionEvents must run without a byte arriving; max() while nothing is due.
  transport::Clock::time_point subscriptionDueAt() const;
  std::optional<SubscriptionGrant> subscriptionGranted() const;
  // Counts since subscribe, across recreations; zero before.
  const SubscriptionCounts& subscriptionTotals() const;

  // The second attempts and the refused answers of every call since this engine was made.
  const CallTally& tally() const { return tally_; }

 private:
  struct Endpoint;
  // What one call works on, for its failure text.
  struct Target {
    std::string_view url;
    std::string_view nodeText;
    const char* verb;
    Idempotence idempotence;
    const ExpandedNodeId& id;
  };

  // Whether an attempt may leave the call to a second one on a new connection.
  enum class AttemptKind { MayRetry, Last };
  // Why a first attempt left the call to a second: the cause as the tally names it, and the
  // failure's text for the trace.
  struct RetryCause {
    std::string cause;
    std::string failure;
  };
  template <class Operation>
  using AttemptResult = std::variant<
      std::invoke_result_t<Operation&, Connection&, const NodeId&, transport::Clock::time_point>,
      RetryCause>;

  // Runs operation on the endpoint's connection: ensures a connection, makes one attempt
  // (a second on a new connection when a kept one proves dead), and holds the endpoint off
  // after a slow failure.
  template <class Operation>
  auto call(std::string_view url, std::string_view nodeText, const char* verb,
            Idempotence idempotence, Operation operation);
  Endpoint& endpointOf(std::string_view url);
  Endpoint& addEndpoint(std::string_view url);
  // Opens a connection unless a usable one is there; true when it opened one.
  bool ensureConnection(Endpoint& endpoint, std::string_view url);
  void openConnection(Endpoint& endpoint, std::string_view url);
  // One try of operation. Unless it is the last, a failure that lost the connection (a
  // timeout aside) gives why, for an idempotent operation, so the caller may try again;
  // others throw the final text.
  template <class Operation>
  AttemptResult<Operation> attempt(Endpoint& endpoint, const Target& target, AttemptKind kind,
                                   Operation& operation);
  void holdOffAfterSlowFailure(Endpoint& endpoint, transport::Clock::time_point start,
                               const ClientError& failure);
  const ExpandedNodeId& parsedNodeId(std::string_view nodeText);
  const ExpandedNodeId& parseAndKeep(std::string_view nodeText);
  // Lets go of a lost connection, keeping its session for the next one to re-activate.
  static void drop(Endpoint& endpoint);
  // Counts an answer our checks discarded, when the failure was one.
  void countRefusal(std::optional<channel::RefusalKind> kind);
  // Counts a call that went through on its second attempt, and traces why the first failed.
  void countRetry(const Endpoint& endpoint, const Target& target, const RetryCause& why);

  // Runs the subscription on the endpoint's session, connecting first when needed.
  void attachSubscription();
  // The endpoint's connection when the subscription runs on it, else null.
  Connection* subscriptionConnection() const;

  ClientOptions options_;
  // Our certificate and the trust list, read at the first secured connection.
  pki::CertificateStore store_;
  std::map<std::string, std::unique_ptr<Endpoint>, std::less<>> endpoints_;
  TextCache<ExpandedNodeId> nodeIds_;
  CallTally tally_;
  std::unique_ptr<Subscription> subscription_;
};

}  // namespace opcua::client

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/client/call_tally.h"
#include "opcua/client/idempotence.h"
#include "opcua/client/subscription_events.h"
#include "opcua/com/attribute_data.h"
#include "opcua/com/browse_listing.h"
#include "opcua/com/variant.h"

namespace opcua::com {

class EasyUAClientObject;

// The wrapper the window holds, like a COM server wrapper created without owner: it attaches
// to the component's client object at its first call (active object of the class, else a
// new one), connects an event receiver that drops everything, and asks for _EasyUAClient.
// A failed attach fails the call; the next call tries again.
class TEasyUAClient {
 public:
  TEasyUAClient();  // touches neither the registry nor the network
  ~TEasyUAClient();
  TEasyUAClient(const TEasyUAClient&) = delete;
  TEasyUAClient& operator=(const TEasyUAClient&) = delete;

  std::shared_ptr<UAAttributeData> Read(std::u16string_view endpointDescriptorString,
                                        std::u16string_view nodeDescriptorString);
  Variant ReadValue(std::u16string_view endpointDescriptorString,
                    std::u16string_view nodeDescriptorString);
  // A write whose kept connection proves dead is sent once more on a new one, as a read is,
  // unless the caller says that writing the value twice would do harm.
  void WriteValue(std::u16string_view endpointDescriptorString,
                  std::u16string_view nodeDescriptorString, const Variant& value,
                  client::Idempotence idempotence = client::Idempotence::Idempotent);
  // Writes the rising counter as a value of the node's data type, which the component reads
  // once per connection: wrapped as that type wraps, odd or even for Boolean, decimal text for
  // String; VT_I4 with the counter's bits for any other type. Fails as WriteValue does. Gives
  // the value written.
  Variant WriteCounter(std::u16string_view endpointDescriptorString,
                       std::u16string_view nodeDescriptorString, std::uint32_t counter,
                       client::Idempotence idempotence = client::Idempotence::Idempotent);
  // The hierarchy below the node, depth levels down: each node's names, class and nsu= id,
  // and for a variable its type, shape, access, value and the NodeId= line the write timer
  // takes. Goes over the same connection, security and login as Read.
  BrowseListing Browse(std::u16string_view endpointDescriptorString,
                       std::u16string_view nodeDescriptorString, int depth);
  // Every endpoint of the server at the URL (and of the servers a discovery server there
  // names), each with what the trust list and the endpoint choice say of it. Opens no session.
  std::vector<client::OfferingServer> Discover(std::u16string_view endpointDescriptorString);
  // The endpoint the connection to the URL uses, "mode, policy, login" (for example
  // "SignAndEncrypt, Basic256Sha256, Benutzer operator"); empty before a call has connected.
  // Never attaches and never fails.
  std::u16string EndpointInUse(std::u16string_view endpointDescriptorString) const;
  // Warnings of the connection to the URL that are no failures (an endpoint URL from the
  // server naming another host, say), one text each; empty before a call has connected.
  // Never attaches and never fails.
  std::vector<std::u16string> Warnings(std::u16string_view endpointDescriptorString) const;
  // Watches the node's Value in a subscription on the session Read uses for that endpoint:
  // publishing and sampling interval `interval`, queue size 10, discard oldest; lifetime
  // count at least three keep-alive counts. Sends CreateSubscription, CreateMonitoredItems
  // and the first Publish requests, then returns. Fails as Read does (ComError). A second
  // Subscribe replaces the first.
  void Subscribe(std::u16string_view endpoint, std::u16string_view node,
                 std::chrono::milliseconds interval);
  // DeleteSubscriptions within the close timeout; never throws. Nothing when none runs.
  // (The engine also deletes a running subscription before it closes the session.)
  void Unsubscribe() noexcept;
  // Takes without waiting every answer that has arrived (those the channel kept while a
  // Read or Write waited too), acknowledges exactly what arrived, keeps the Publish
  // requests in flight, republishes gaps, notes silence, recreates or transfers after a
  // reconnect. Never throws: a failure is an event of Kind::Failed. The span is valid
  // until the next call of any member; steady state allocates nothing for a scalar value.
  std::span<const client::SubscriptionEvent> TakeSubscriptionEvents();
  // The socket the subscription's answers arrive on, to watch for readability; -1 while
  // none. It changes across reconnects: ask again after every call of any member.
  int SubscriptionSocket() const;
  // When TakeSubscriptionEvents must run even if no byte arrives (the silence check, a
  // hold-off's end, a retry); time_point::max() while nothing is due. On the engine clock.
  transport::Clock::time_point SubscriptionDueAt() const;
  // What the server granted; empty while no subscription stands.
  std::optional<client::SubscriptionGrant> SubscriptionGranted() const;
  // Counts since Subscribe, across recreations; zero before.
  const client::SubscriptionCounts& SubscriptionTotals() const;
  // The calls of this client that went through only on a second attempt, with the cause of
  // the latest, and the server's answers it discarded, by kind; zero before it attached.
  // Never attaches and never fails.
  const client::CallTally& Tally() const;

 private:
  EasyUAClientObject& attached();

  std::shared_ptr<EasyUAClientObject> object_;
  std::shared_ptr<EasyUAClientObject> eventSource_;
  std::uint32_t eventCookie_ = 0;
};

}  // namespace opcua::com

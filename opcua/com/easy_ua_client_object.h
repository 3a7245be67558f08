#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "opcua/client/client.h"
#include "opcua/com/attribute_data.h"
#include "opcua/com/browse_listing.h"
#include "opcua/com/com_object.h"
#include "opcua/com/recycled_blocks.h"
#include "opcua/com/shared_parameters.h"
#include "opcua/com/utf8_texts.h"

namespace opcua::com {

// The client object of the component (interface _EasyUAClient), with a connection point
// for its event interface. Each object owns its engine, so releasing it closes exactly its
// own sessions. It raises no events.
class EasyUAClientObject : public ComObject {
 public:
  explicit EasyUAClientObject(const EasyUAClientSharedParameters& parameters = sharedParameters());

  bool supports(const Guid& iid) const override { return iid == IID__EasyUAClient; }

  // Event receivers, as a connection point offers them (cookie to unadvise).
  std::uint32_t advise(std::shared_ptr<ComObject> sink);
  void unadvise(std::uint32_t cookie);

  std::shared_ptr<UAAttributeData> read(std::u16string_view endpoint, std::u16string_view node);
  Variant readValue(std::u16string_view endpoint, std::u16string_view node);
  void writeValue(std::u16string_view endpoint, std::u16string_view node, const Variant& value,
                  client::Idempotence idempotence);
  // The value written, as the object model shows it.
  Variant writeCounter(std::u16string_view endpoint, std::u16string_view node,
                       std::uint32_t counter, client::Idempotence idempotence);
  // The hierarchy below node, depth levels down (see client::Client::browse).
  BrowseListing browse(std::u16string_view endpoint, std::u16string_view node, int depth);
  // The endpoints of the server at endpoint and of the servers it names, asked for without a
  // session (see client::Client::discover).
  std::vector<client::OfferingServer> discover(std::u16string_view endpoint);
  // "mode, policy, login" of the open connection to endpoint; empty while none is open.
  std::u16string endpointInUse(std::u16string_view endpoint) const;
  // What the open connection to endpoint met that is no failure; empty while none is open.
  std::vector<std::u16string> warnings(std::u16string_view endpoint) const;
  // The subscription of the engine (client::Client::subscribe and what follows it).
  void subscribe(std::u16string_view endpoint, std::u16string_view node,
                 std::chrono::milliseconds interval);
  void unsubscribe() noexcept { engine_.unsubscribe(); }
  std::span<const client::SubscriptionEvent> takeSubscriptionEvents() {
    return engine_.takeSubscriptionEvents();
  }
  int subscriptionSocket() const { return engine_.subscriptionSocket(); }
  transport::Clock::time_point subscriptionDueAt() const { return engine_.subscriptionDueAt(); }
  std::optional<client::SubscriptionGrant> subscriptionGranted() const {
    return engine_.subscriptionGranted();
  }
  const client::SubscriptionCounts& subscriptionTotals() const {
    return engine_.subscriptionTotals();
  }
  // Second attempts and refused answers of the calls since the object was made.
  const client::CallTally& tally() const { return engine_.tally(); }

 private:
  client::Client engine_;
  std::map<std::uint32_t, std::shared_ptr<ComObject>> sinks_;
  std::uint32_t nextCookie_ = 1;
  // What a read or write needs again at the next call, so that it allocates nothing: the
  // texts' UTF-8 forms (the engine keeps the parsed node ids per UTF-8 text) and the memory
  // of the attribute data Read hands out.
  Utf8Texts endpointTexts_;
  Utf8Texts nodeTexts_;
  std::shared_ptr<RecycledBlocks> results_ = std::make_shared<RecycledBlocks>();
};

}  // namespace opcua::com

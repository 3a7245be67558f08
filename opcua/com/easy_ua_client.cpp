/*
 * Passes the window's calls on to one client object, which attached() finds or makes at first need
 * and the wrapper then keeps. Reads, writes and Subscribe go through attached() and can fail with
 * its ComError. Unsubscribe, taking events and the const queries use object_ directly and give an
 * empty or neutral answer while it is null, so they never cause an attach. The destructor
 * disconnects the event receiver before the members let go of the object.
 */
#include "opcua/com/easy_ua_client.h"

#include "opcua/com/class_registry.h"
#include "opcua/com/easy_ua_client_object.h"

namespace opcua::com {
namespace {

// Receives the client object's events and drops them: nothing is subscribed.
class DroppingEventSink : public ComObject {
 public:
  bool supports(const Guid& iid) const override { return iid == DIID__EasyUAClientEvents; }
};

}  // namespace

TEasyUAClient::TEasyUAClient() = default;

TEasyUAClient::~TEasyUAClient() {
  // eventSource_ is set only once advise has succeeded, so it also says that eventCookie_ is
  // valid. The catch matters because an exception leaving a destructor ends the program.
  if (eventSource_) {
    try {
      eventSource_->unadvise(eventCookie_);
    } catch (const ComError&) {
      // Release goes on whether or not the receiver was still connected.
    }
  }
}

[[gnu::hot]] EasyUAClientObject& TEasyUAClient::attached() {
  if (object_) return *object_;
  auto& registry = ClassRegistry::instance();
  std::shared_ptr<ComObject> object = registry.activeObject(CLSID_EasyUAClient);
  // A running object is shared with whoever registered it; only without one is a new object made,
  // which throws for an unregistered class.
  if (!object) object = registry.createInstance(CLSID_EasyUAClient);
  // The cast gives null for an object of another C++ class, which then gets no receiver and is
  // left to queryInterface to refuse.
  if (auto source = std::dynamic_pointer_cast<EasyUAClientObject>(object)) {
    try {
      // This order matters: if advise throws, eventSource_ isn't set and the destructor doesn't
      // disconnect a receiver that was never connected.
      eventCookie_ = source->advise(std::make_shared<DroppingEventSink>());
      eventSource_ = source;
    } catch (const ComError&) {
      // A client without events works just as well here.
    }
  }
  // Set last, and only when the interface is there: a throw here or above leaves object_ null,
  // which makes the next call attach anew.
  object_ = queryInterface<EasyUAClientObject>(object, IID__EasyUAClient);
  return *object_;
}

[[gnu::hot]] std::shared_ptr<UAAttributeData> TEasyUAClient::Read(
    std::u16string_view endpointDescriptorString, std::u16string_view nodeDescriptorString) {
  return attached().read(endpointDescriptorString, nodeDescriptorString);
}

[[gnu::hot]] Variant TEasyUAClient::ReadValue(std::u16string_view endpointDescriptorString,
                                              std::u16string_view nodeDescriptorString) {
  return attached().readValue(endpointDescriptorString, nodeDescriptorString);
}

[[gnu::hot]] void TEasyUAClient::WriteValue(std::u16string_view endpointDescriptorString,
                                            std::u16string_view nodeDescriptorString,
                                            const Variant& value, client::Idempotence idempotence) {
  attached().writeValue(endpointDescriptorString, nodeDescriptorString, value, idempotence);
}

[[gnu::hot]] Variant TEasyUAClient::WriteCounter(std::u16string_view endpointDescriptorString,
                                                 std::u16string_view nodeDescriptorString,
                                                 std::uint32_t counter,
                                                 client::Idempotence idempotence) {
  return attached().writeCounter(endpointDescriptorString, nodeDescriptorString, counter,
                                 idempotence);
}

std::u16string TEasyUAClient::EndpointInUse(std::u16string_view endpointDescriptorString) const {
  return object_ ? object_->endpointInUse(endpointDescriptorString) : std::u16string();
}

std::vector<std::u16string> TEasyUAClient::Warnings(
    std::u16string_view endpointDescriptorString) const {
  return object_ ? object_->warnings(endpointDescriptorString) : std::vector<std::u16string>();
}

void TEasyUAClient::Subscribe(std::u16string_view endpoint, std::u16string_view node,
                              std::chrono::milliseconds interval) {
  attached().subscribe(endpoint, node, interval);
}

void TEasyUAClient::Unsubscribe() noexcept {
  // Without an object nothing was ever subscribed, so none is made just to end a subscription.
  if (object_) object_->unsubscribe();
}

std::span<const client::SubscriptionEvent> TEasyUAClient::TakeSubscriptionEvents() {
  return object_ ? object_->takeSubscriptionEvents() : std::span<const client::SubscriptionEvent>();
}

int TEasyUAClient::SubscriptionSocket() const {
  return object_ ? object_->subscriptionSocket() : -1;
}

transport::Clock::time_point TEasyUAClient::SubscriptionDueAt() const {
  // The latest possible time, so a caller that waits for the earliest of several deadlines needs
  // no special case.
  return object_ ? object_->subscriptionDueAt() : transport::Clock::time_point::max();
}

std::optional<client::SubscriptionGrant> TEasyUAClient::SubscriptionGranted() const {
  return object_ ? object_->subscriptionGranted() : std::nullopt;
}

const client::SubscriptionCounts& TEasyUAClient::SubscriptionTotals() const {
  // Static because a reference is returned and a local would be gone by then. A reference taken
  // before the attach stays on these zeros, so ask again after Subscribe.
  static const client::SubscriptionCounts none;
  return object_ ? object_->subscriptionTotals() : none;
}

const client::CallTally& TEasyUAClient::Tally() const {
  // Outlives the call for the same reason as the zeros in SubscriptionTotals.
  static const client::CallTally none;
  return object_ ? object_->tally() : none;
}

}  // namespace opcua::com

// Every response body a server may send, from its type id on (the bytes after the MSG or OPN
// headers): decoded, and when it decodes, written back and decoded once more; so is every
// notification a Publish or Republish answer carries, as the subscription decodes them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "opcua/messages/messages.h"
#include "round_trip.h"

namespace {

void encodeAny(opcua::Writer& w, const opcua::AnyResponse& response) {
  std::visit([&w](const auto& message) { opcua::encodeMessage(w, message); }, response);
}

template <class Notification>
void checkNotification(const opcua::ExtensionObject& data) {
  std::optional<Notification> notification;
  try {
    notification = opcua::fromExtensionObject<Notification>(data);
  } catch (const opcua::DecodeError&) {
    return;
  }
  if (!notification) return;
  fuzz::checkRoundTrip(
      *notification,
      [](opcua::Cursor& c) {
        Notification again{};
        opcua::decode(c, again);
        return again;
      },
      [](opcua::Writer& w, const Notification& n) { opcua::encode(w, n); });
}

void checkNotifications(const opcua::NotificationMessage& message) {
  for (const opcua::ExtensionObject& data : message.notificationData) {
    checkNotification<opcua::DataChangeNotification>(data);
    checkNotification<opcua::StatusChangeNotification>(data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  opcua::AnyResponse response;
  try {
    response = opcua::decodeAnyResponse(std::span<const std::uint8_t>(data, size));
  } catch (const opcua::DecodeError&) {
    return 0;
  }
  fuzz::checkRoundTrip(
      response, [](opcua::Cursor& c) { return opcua::decodeAnyResponse(c); }, encodeAny);
  if (const auto* publish = std::get_if<opcua::PublishResponse>(&response)) {
    checkNotifications(publish->notificationMessage);
  } else if (const auto* republish = std::get_if<opcua::RepublishResponse>(&response)) {
    checkNotifications(republish->notificationMessage);
  }
  return 0;
}

// Writes the subscription's seeds that no well-behaved server sends on its own: the answers of
// a server that loses messages, wraps its sequence numbers, times a subscription out or refuses
// a transfer, and notifications of several kinds in one message. Encoded by the messages' own
// encoders, as response bodies (any_response) and, split into small chunks, as chunk streams
// (chunk). The same inputs every time: nothing here reads a clock.
// Usage: subscription_seeds <corpus directory>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "opcua/channel/chunk_codec.h"
#include "opcua/messages/messages.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
namespace status = opcua::status;

constexpr opcua::DateTime kPublishTime{133'500'000'000'000'000};
constexpr std::uint32_t kSubscriptionId = 0x1267;
constexpr std::uint32_t kClientHandle = 1;
// Small enough that a Publish answer with a few notifications takes several chunks.
constexpr std::uint32_t kChunkSize = 128;

void save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

opcua::ResponseHeader header(std::uint32_t handle, std::uint32_t result = status::Good) {
  opcua::ResponseHeader h;
  h.timestamp = kPublishTime;
  h.requestHandle = handle;
  h.serviceResult = opcua::StatusCode{result};
  return h;
}

opcua::DataValue value(opcua::Variant v, std::uint32_t code = status::Good) {
  opcua::DataValue dv;
  if (!v.isEmpty()) dv.value = std::move(v);
  dv.status = opcua::StatusCode{code};
  dv.sourceTimestamp = kPublishTime;
  dv.sourcePicoseconds = 10;
  dv.serverTimestamp = kPublishTime;
  return dv;
}

opcua::ExtensionObject dataChange(std::vector<opcua::DataValue> values) {
  opcua::DataChangeNotification change;
  std::uint32_t handle = kClientHandle;
  for (auto& v : values) change.monitoredItems.push_back({handle++, std::move(v)});
  return opcua::toExtensionObject(change);
}

opcua::ExtensionObject statusChange(std::uint32_t code) {
  opcua::StatusChangeNotification change;
  change.status = opcua::StatusCode{code};
  change.diagnosticInfo.additionalInfo = std::string("Lebensdauer abgelaufen");
  return opcua::toExtensionObject(change);
}

// An event notification list, which the client never asks for: its body stays undecoded.
opcua::ExtensionObject eventList() {
  return {opcua::NodeId(0, std::uint32_t{916}), opcua::BodyEncoding::ByteString,
          Bytes{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 6, 7, 0, 0, 0}};
}

opcua::NotificationMessage message(std::uint32_t sequenceNumber,
                                   std::vector<opcua::ExtensionObject> data) {
  return {sequenceNumber, kPublishTime, std::move(data)};
}

opcua::PublishResponse publish(std::uint32_t handle, std::vector<std::uint32_t> available,
                               opcua::NotificationMessage notification, bool more = false) {
  opcua::PublishResponse p;
  p.responseHeader = header(handle);
  p.subscriptionId = kSubscriptionId;
  p.availableSequenceNumbers = std::move(available);
  p.moreNotifications = more;
  p.notificationMessage = std::move(notification);
  return p;
}

opcua::ServiceFault fault(std::uint32_t handle, std::uint32_t code) {
  return opcua::ServiceFault{header(handle, code)};
}

struct Seed {
  std::string name;
  Bytes body;
};

template <class Message>
Seed seed(std::string name, const Message& m) {
  opcua::Writer w;
  opcua::encodeMessage(w, m);
  return {std::move(name), std::move(w).take()};
}

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  // Three items in one data change, one of them bad, more to come, two acknowledgements
  // answered, one of them for a number the server no longer has.
  auto several = publish(
      20, {5, 6, 7},
      message(7, {dataChange({value(opcua::Variant::scalar(std::int32_t{-7})),
                              value(opcua::Variant::scalar(3.5f)),
                              value(opcua::Variant::scalar(opcua::UaString(std::string("Grüße")))),
                              value({}, status::BadNodeIdUnknown)})}),
      true);
  several.results = {opcua::StatusCode{status::Good},
                     opcua::StatusCode{status::BadSequenceNumberUnknown}};
  out.push_back(seed("subscription_publish_several_items", several));
  // Two data changes and an event list in one message.
  out.push_back(seed(
      "subscription_publish_several_notifications",
      publish(21, {8},
              message(8, {dataChange({value(opcua::Variant::scalar(std::int32_t{1}))}), eventList(),
                          dataChange({value(opcua::Variant::scalar(std::int32_t{2}))})}))));
  // An array value, as a server may send for a node of another shape.
  out.push_back(
      seed("subscription_publish_array_value",
           publish(22, {9},
                   message(9, {dataChange({value(opcua::Variant::array(
                                  std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}, {2, 3}))})}))));
  // The lifetime ran out.
  out.push_back(seed("subscription_publish_status_change_timeout",
                     publish(23, {}, message(10, {statusChange(status::BadTimeout)}))));
  // Sequence numbers at the wrap: a keep-alive naming the last number before it, the last
  // number, and the first after it, with the numbers on either side still available.
  out.push_back(seed("subscription_publish_keep_alive_before_wrap",
                     publish(24, {4294967294u}, message(4294967295u, {}))));
  out.push_back(seed(
      "subscription_publish_last_before_wrap",
      publish(
          25, {4294967294u, 4294967295u},
          message(4294967295u, {dataChange({value(opcua::Variant::scalar(std::int32_t{3}))})}))));
  out.push_back(
      seed("subscription_publish_first_after_wrap",
           publish(26, {4294967295u, 1},
                   message(1, {dataChange({value(opcua::Variant::scalar(std::int32_t{4}))})}))));
  out.push_back(
      seed("subscription_publish_keep_alive_after_wrap", publish(27, {1}, message(2, {}))));
  // A subscription id the client never had.
  auto stranger = publish(28, {3}, message(3, {dataChange({value(opcua::Variant::scalar(0.25))})}));
  stranger.subscriptionId = 0xDEADBEEF;
  out.push_back(seed("subscription_publish_unknown_subscription", stranger));
  // Sequence number 0, which a server never sends.
  out.push_back(seed("subscription_publish_sequence_zero", publish(29, {0}, message(0, {}))));
  // Faults of Publish: too many requests, no subscription, the subscription gone.
  out.push_back(
      seed("subscription_fault_too_many_publish", fault(30, status::BadTooManyPublishRequests)));
  out.push_back(seed("subscription_fault_no_subscription", fault(31, status::BadNoSubscription)));
  out.push_back(
      seed("subscription_fault_subscription_invalid", fault(32, status::BadSubscriptionIdInvalid)));
  // Republish: a message brought back, and one the server no longer holds.
  opcua::RepublishResponse republished;
  republished.responseHeader = header(33);
  republished.notificationMessage =
      message(6, {dataChange({value(opcua::Variant::scalar(std::int32_t{6}))})});
  out.push_back(seed("subscription_republish_recovered", republished));
  opcua::RepublishResponse notAvailable;
  notAvailable.responseHeader = header(34, status::BadMessageNotAvailable);
  out.push_back(seed("subscription_republish_not_available", notAvailable));
  out.push_back(
      seed("subscription_fault_message_not_available", fault(35, status::BadMessageNotAvailable)));
  // The item refused, and one granted with a filter result the client did not ask for.
  opcua::CreateMonitoredItemsResponse items;
  items.responseHeader = header(36);
  items.results.push_back({opcua::StatusCode{status::BadNodeIdUnknown}, 0, 0, 0, {}});
  items.results.push_back(
      {opcua::StatusCode{status::Good},
       2,
       250.0,
       1,
       {opcua::NodeId(0, std::uint32_t{733}), opcua::BodyEncoding::ByteString, Bytes{0, 0, 0, 0}}});
  items.diagnosticInfos.emplace_back();
  items.diagnosticInfos.back().innerStatusCode = opcua::StatusCode{status::BadNodeIdUnknown};
  out.push_back(seed("subscription_create_items_refused", items));
  // What a server revised far from what was asked.
  opcua::CreateSubscriptionResponse revised;
  revised.responseHeader = header(37);
  revised.subscriptionId = kSubscriptionId;
  revised.revisedPublishingInterval = 10'000.0;
  revised.revisedLifetimeCount = 3;
  revised.revisedMaxKeepAliveCount = 1;
  out.push_back(seed("subscription_create_revised", revised));
  // Transfer refused as a service, refused per subscription, and accepted with numbers to
  // republish.
  out.push_back(
      seed("subscription_fault_transfer_unsupported", fault(38, status::BadServiceUnsupported)));
  opcua::TransferSubscriptionsResponse refused;
  refused.responseHeader = header(39);
  refused.results.push_back({opcua::StatusCode{status::BadSubscriptionIdInvalid}, {}});
  out.push_back(seed("subscription_transfer_refused", refused));
  opcua::TransferSubscriptionsResponse accepted;
  accepted.responseHeader = header(40);
  accepted.results.push_back({opcua::StatusCode{status::Good}, {11, 12, 13}});
  out.push_back(seed("subscription_transfer_accepted", accepted));
  // Delete with one subscription gone already.
  opcua::DeleteSubscriptionsResponse deleted;
  deleted.responseHeader = header(41);
  deleted.results = {opcua::StatusCode{status::Good},
                     opcua::StatusCode{status::BadSubscriptionIdInvalid}};
  out.push_back(seed("subscription_delete_partly", deleted));
  return out;
}

// The body as a server sends it on channel 1: MSG chunks of at most kChunkSize bytes.
Bytes chunkStream(const Bytes& body, std::uint32_t requestId) {
  const opcua::channel::ChunkFrame frame{opcua::transport::MessageType::Message, 1, 1, requestId};
  const opcua::transport::TransportLimits limits{.sendChunkSize = kChunkSize};
  std::uint32_t sequenceNumber = requestId;
  std::vector<Bytes> chunks;
  opcua::channel::buildChunks(frame, body, limits, sequenceNumber, chunks);
  Bytes stream;
  for (const Bytes& chunk : chunks) stream.insert(stream.end(), chunk.begin(), chunk.end());
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: subscription_seeds <corpus directory>\n";
    return 2;
  }
  const fs::path corpus = argv[1];
  std::uint32_t requestId = 100;
  const std::vector<Seed> all = seeds();
  for (const Seed& s : all) {
    // Each must be an answer our decoder takes, or it seeds nothing past the first check.
    opcua::decodeAnyResponse(std::span<const std::uint8_t>(s.body));
    save(corpus / "any_response", s.name, s.body);
    save(corpus / "chunk", s.name, chunkStream(s.body, requestId++));
  }
  std::cout << all.size() << " subscription seeds in " << corpus.string() << "\n";
  return 0;
}

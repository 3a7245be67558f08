// The subscription against the node-opcua test server: what it grants, a written value
// followed to its notification, a dropped socket with the session kept, and a restarted server.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "local_items_server.h"
#include "opcua/client/client.h"
#include "test_client_options.h"

namespace opcua::client {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Kind = SubscriptionEvent::Kind;

constexpr char kNode[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert2_I4";

// Takes the subscription's events until done says so or the deadline passes; every event
// taken on the way is in the result.
std::vector<SubscriptionEvent> takeUntil(
    Client& client, milliseconds within,
    const std::function<bool(const SubscriptionEvent&)>& done) {
  std::vector<SubscriptionEvent> taken;
  const auto deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    bool finished = false;
    for (const SubscriptionEvent& event : client.takeSubscriptionEvents()) {
      taken.push_back(event);
      finished = finished || done(event);
    }
    if (finished) break;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return taken;
}

std::int32_t int32Of(const SubscriptionEvent& event) {
  const auto* v = event.value.value ? event.value.value->scalarIf<std::int32_t>() : nullptr;
  return v ? *v : -1;
}

bool dataChangeOf(const SubscriptionEvent& event, std::int32_t value) {
  return event.kind == Kind::DataChange && int32Of(event) == value;
}

std::size_t countOf(const std::vector<SubscriptionEvent>& events, Kind kind) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                [kind](const auto& e) { return e.kind == kind; }));
}

class SubscriptionInteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testsupport::startLocalItemsServer().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void write(Client& client, std::int32_t value) {
    EXPECT_EQ(
        client.write(server_->url(), kNode, Variant::scalar(value), Idempotence::Idempotent).value,
        0u);
  }

  static testsupport::TestServer* server_;
};

testsupport::TestServer* SubscriptionInteropTest::server_ = nullptr;

TEST_F(SubscriptionInteropTest, GrantsFiguresAndFollowsAWriteToItsNotification) {
  Client client(testsupport::clientOptions());
  write(client, 7);
  client.subscribe(server_->url(), kNode, milliseconds(100));
  const auto grant = client.subscriptionGranted();
  ASSERT_TRUE(grant.has_value());
  EXPECT_NE(grant->subscriptionId, 0u);
  EXPECT_EQ(grant->requestedPublishingIntervalMs, 100.0);
  EXPECT_GT(grant->revisedPublishingIntervalMs, 0.0);
  EXPECT_EQ(grant->requestedMaxKeepAliveCount, 10u);
  EXPECT_GE(grant->requestedLifetimeCount, 3 * grant->requestedMaxKeepAliveCount);
  EXPECT_GE(grant->revisedLifetimeCount, 3 * grant->revisedMaxKeepAliveCount);
  EXPECT_EQ(grant->requestedQueueSize, 10u);
  EXPECT_GE(grant->revisedQueueSize, 1u);
  EXPECT_EQ(grant->requestedSamplingIntervalMs, 100.0);
  EXPECT_NE(client.subscriptionSocket(), -1);

  // The first notification carries the value that stood; Created came before it.
  const auto first = takeUntil(client, milliseconds(5000),
                               [](const SubscriptionEvent& e) { return dataChangeOf(e, 7); });
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().kind, Kind::Created);
  ASSERT_TRUE(dataChangeOf(first.back(), 7));

  // A write's notification arrives after the write's acknowledgement, with the value written.
  for (std::int32_t value : {1001, 1002, 1003}) {
    SCOPED_TRACE(value);
    const auto writeSent = Clock::now();
    write(client, value);
    const auto events = takeUntil(client, milliseconds(5000), [value](const SubscriptionEvent& e) {
      return dataChangeOf(e, value);
    });
    const auto takenBy = Clock::now();
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(dataChangeOf(events.back(), value));
    EXPECT_GT(events.back().arrivedAt, writeSent);
    EXPECT_LE(events.back().arrivedAt, takenBy);
    EXPECT_NE(events.back().sequenceNumber, 0u);
    EXPECT_EQ(countOf(events, Kind::Gap), 0u);
    EXPECT_EQ(countOf(events, Kind::Failed), 0u);
  }
  // Reads go on over the channel beside the Publish requests.
  EXPECT_EQ(client.read(server_->url(), kNode).value->scalarIf<std::int32_t>() != nullptr, true);
  const SubscriptionCounts& counts = client.subscriptionTotals();
  EXPECT_GE(counts.notifications, 4u);
  EXPECT_EQ(counts.missing, 0u);
  EXPECT_EQ(counts.recreated, 0u);

  client.unsubscribe();
  EXPECT_FALSE(client.subscriptionGranted().has_value());
  EXPECT_EQ(client.subscriptionSocket(), -1);
  EXPECT_TRUE(client.takeSubscriptionEvents().empty());
  // The connection serves reads after the subscription's end as before.
  EXPECT_NE(client.read(server_->url(), kNode).value, std::nullopt);
}

TEST_F(SubscriptionInteropTest, KeepAlivesComeWhileTheValueStandsAndPublishAnswersWaitForReads) {
  Client client(testsupport::clientOptions());
  client.subscribe(server_->url(), kNode, milliseconds(50));
  // With nothing changing, keep-alives come at keep-alive count x interval.
  const auto events = takeUntil(client, milliseconds(5000), [](const SubscriptionEvent& e) {
    return e.kind == Kind::KeepAlive;
  });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Kind::KeepAlive);
  // A Publish answer that arrives while a read waits is kept for the subscription.
  write(client, 4242);
  std::this_thread::sleep_for(milliseconds(300));
  for (int i = 0; i < 5; ++i) client.read(server_->url(), kNode);
  const auto after = takeUntil(client, milliseconds(3000),
                               [](const SubscriptionEvent& e) { return dataChangeOf(e, 4242); });
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(dataChangeOf(after.back(), 4242));
  EXPECT_EQ(client.subscriptionTotals().silences, 0u);
}

TEST_F(SubscriptionInteropTest, DroppedSocketKeepsTheSessionAndTheSubscriptionGoesOn) {
  Client client(testsupport::clientOptions());
  client.subscribe(server_->url(), kNode, milliseconds(100));
  const std::uint32_t id = client.subscriptionGranted()->subscriptionId;
  takeUntil(client, milliseconds(5000),
            [](const SubscriptionEvent& e) { return e.kind == Kind::DataChange; });
  const int socket = client.subscriptionSocket();
  ASSERT_NE(socket, -1);
  ::shutdown(socket, SHUT_RDWR);
  write(client, 5151);
  const auto events = takeUntil(client, milliseconds(8000),
                                [](const SubscriptionEvent& e) { return dataChangeOf(e, 5151); });
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(dataChangeOf(events.back(), 5151));
  // Same session on a new channel: the same subscription, nothing made afresh.
  EXPECT_EQ(client.subscriptionGranted()->subscriptionId, id);
  EXPECT_EQ(countOf(events, Kind::Created), 0u);
  EXPECT_EQ(countOf(events, Kind::TransferRefused), 0u);
  EXPECT_EQ(client.subscriptionTotals().recreated, 0u);
  // The time without answers across the reconnect was measured.
  EXPECT_GT(client.subscriptionTotals().longestOutage, std::chrono::microseconds(0));
  EXPECT_NE(client.subscriptionSocket(), -1);
}

TEST_F(SubscriptionInteropTest, RestartedServerGetsTheSubscriptionMadeAfresh) {
  Client client(testsupport::clientOptions());
  client.subscribe(server_->url(), kNode, milliseconds(100));
  takeUntil(client, milliseconds(5000),
            [](const SubscriptionEvent& e) { return e.kind == Kind::DataChange; });
  server_->stop();
  server_->start();
  // The restarted server knows neither session nor subscription: the subscription is created
  // again, and reports the value that stands.
  const auto events = takeUntil(client, milliseconds(15000), [](const SubscriptionEvent& e) {
    return e.kind == Kind::DataChange;
  });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Kind::DataChange);
  EXPECT_EQ(countOf(events, Kind::Created), 1u);
  // The session is new, the server lacks the subscription: the transfer is refused first.
  EXPECT_EQ(countOf(events, Kind::TransferRefused), 1u);
  EXPECT_EQ(client.subscriptionTotals().recreated, 1u);
  EXPECT_GT(client.subscriptionTotals().longestOutage, std::chrono::microseconds(0));
  write(client, 6161);
  const auto after = takeUntil(client, milliseconds(5000),
                               [](const SubscriptionEvent& e) { return dataChangeOf(e, 6161); });
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(dataChangeOf(after.back(), 6161));
}

}  // namespace
}  // namespace opcua::client

// Once the first call has connected and the kept storage has grown, a read, a write or a
// subscription's scalar notification allocates nothing, from the object model's Read,
// ReadValue, WriteCounter and WriteValue down to the socket, and the engine's read and write alone
// neither. Against the node-opcua test server, counted by the allocation probe on this thread (the
// server is another process).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "allocation_probe.h"
#include "local_items_server.h"
#include "opcua/client/client.h"
#include "opcua/com.h"
#include "opcua/com/utf16.h"
#include "test_application.h"
#include "test_client_options.h"

namespace opcua::com {
namespace {

constexpr char kNode[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
constexpr int kCalls = 50;

class ReadAllocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sharedParameters().applicationName = testsupport::kApplicationName;
    try {
      server_ = testsupport::startLocalItemsServer();
    } catch (const testsupport::TestServerError& e) {
      startFailure_ = e.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!startFailure_.empty()) FAIL() << startFailure_;
  }

  // Allocations per call of f once two calls have connected and grown the storage.
  static double allocationsPerCall(const std::function<void()>& f) {
    f();
    f();
    const std::uint64_t before = testsupport::allocationCount();
    for (int i = 0; i < kCalls; ++i) f();
    return static_cast<double>(testsupport::allocationCount() - before) / kCalls;
  }

  // Subscribes on a client of its own and counts the allocations of its notifications.
  static void notificationsAllocateNothing(bool readBeside);

  static std::unique_ptr<testsupport::TestServer> server_;
  static std::string startFailure_;
};

std::unique_ptr<testsupport::TestServer> ReadAllocationTest::server_;
std::string ReadAllocationTest::startFailure_;

TEST_F(ReadAllocationTest, TheObjectModelsReadsAndWritesAllocateNothing) {
  const std::u16string url = toUtf16(server_->url());
  const std::u16string node = toUtf16(kNode);
  TEasyUAClient client;
  const Variant written(4711);
  std::uint32_t counter = 0;
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Read",
       [&] {
         const auto data = client.Read(url, node);
         ASSERT_FALSE(data->statusCode.isBad());
         ASSERT_EQ(data->value.vt(), VT_I4);
       }},
      {"ReadValue", [&] { ASSERT_EQ(client.ReadValue(url, node).vt(), VT_I4); }},
      {"WriteCounter",
       [&] {
         ++counter;
         ASSERT_EQ(client.WriteCounter(url, node, counter), Variant(static_cast<int>(counter)));
       }},
      {"WriteValue", [&] { client.WriteValue(url, node, written); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allocationsPerCall(c.call), 0.0);
  }
  EXPECT_EQ(client.ReadValue(url, node), written);
}

TEST_F(ReadAllocationTest, TheEnginesReadAndWriteAllocateNothing) {
  client::Client engine(testsupport::clientOptions());
  const std::string url = server_->url();
  const opcua::Variant value = opcua::Variant::scalar(std::int32_t{-12});
  EXPECT_EQ(
      allocationsPerCall([&] {
        ASSERT_FALSE(engine.write(url, kNode, value, client::Idempotence::Idempotent).isBad());
      }),
      0.0);
  EXPECT_EQ(allocationsPerCall([&] { ASSERT_EQ(engine.read(url, kNode).value, value); }), 0.0);
}

// A subscription's data changes in steady state allocate nothing on the thread that takes them:
// the answers, their decoding, the acknowledgements, the next Publish and the events, also with
// a read on the same connection between takes, during which the Publish answers that come are
// kept for the next take. The value is written from another thread by a client of its own, so
// that only the taking (and the reading) is counted.
TEST_F(ReadAllocationTest, TheSubscriptionsScalarNotificationsAllocateNothing) {
  for (const bool readBeside : {false, true}) {
    SCOPED_TRACE(readBeside ? "with reads beside" : "alone");
    notificationsAllocateNothing(readBeside);
  }
}

void ReadAllocationTest::notificationsAllocateNothing(bool readBeside) {
  const std::u16string url = toUtf16(server_->url());
  const std::u16string node = toUtf16(kNode);
  TEasyUAClient client;
  client.Subscribe(url, node, std::chrono::milliseconds(20));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    client::Client engine(testsupport::clientOptions());
    for (std::int32_t value = 1; !stop; ++value) {
      engine.write(server_->url(), kNode, opcua::Variant::scalar(value),
                   client::Idempotence::Idempotent);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  int reads = 0;
  const auto takeUntil = [&](std::uint64_t notifications) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client.SubscriptionTotals().notifications < notifications &&
           std::chrono::steady_clock::now() < deadline) {
      client.TakeSubscriptionEvents();
      if (!readBeside) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      // Reads back to back for as long, so that most answers arrive while one waits.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (std::chrono::steady_clock::now() < until) {
        client.ReadValue(url, node);
        reads += 1;
      }
    }
    return client.SubscriptionTotals().notifications;
  };
  // Warm-up: the kept requests, responses and events grow to their size.
  takeUntil(5);
  const std::uint64_t from = client.SubscriptionTotals().notifications;
  reads = 0;
  const std::uint64_t before = testsupport::allocationCount();
  const std::uint64_t to = takeUntil(from + 30);
  const std::uint64_t allocations = testsupport::allocationCount() - before;
  stop = true;
  writer.join();
  ASSERT_GE(to, from + 30) << "too few notifications arrived";
  EXPECT_EQ(static_cast<double>(allocations) / static_cast<double>(to - from), 0.0);
  const client::SubscriptionCounts& counts = client.SubscriptionTotals();
  EXPECT_EQ(counts.missing, 0u);
  if (readBeside) {
    EXPECT_GT(reads, 30);
  }
  client.Unsubscribe();
}

}  // namespace
}  // namespace opcua::com

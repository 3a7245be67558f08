// The subscription against a scripted server that breaks it in the ways the wire allows: a gap
// that Republish closes or cannot, the wrap of the sequence numbers, a server that falls
// silent, a subscription it times out, too many Publish requests, an answer for a subscription
// never made, and a server that restarts and refuses or accepts the transfer. Each case ends
// within its deadline on the engine clock and in bounded memory, leaves no session behind, and
// the next read on the same client works. The engine is driven as the window drives it: woken
// by its socket or at the time it names, and after each read of the read timer beside it.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "allocation_probe.h"
#include "bad_server.h"
#include "opcua/com.h"
#include "opcua/com/shared_parameters.h"
#include "opcua/com/utf16.h"
#include "opcua/messages/messages.h"
#include "scripted_subscription.h"
#include "skipping_clock.h"
#include "test_application.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using opcua::client::SubscriptionCounts;
using opcua::client::SubscriptionEvent;
using Kind = PublishStep::Kind;
using EventKind = SubscriptionEvent::Kind;

constexpr auto kInterval = 50ms;
constexpr std::u16string_view kNode = u"ns=1;s=Bad";
// What a case may cost beyond the idle process, whatever the server sends.
constexpr std::size_t kHeapBound = 64 * 1024 * 1024;
constexpr std::uint32_t kMax = 0xFFFFFFFFu;

// An event as the cases name it; keep-alives are counted apart.
std::string describe(const SubscriptionEvent& e) {
  const std::string number = std::to_string(e.sequenceNumber);
  switch (e.kind) {
    case EventKind::DataChange: {
      const auto* v = e.value.value ? e.value.value->scalarIf<std::int32_t>() : nullptr;
      return "DataChange " + number + " = " + (v ? std::to_string(*v) : "?");
    }
    case EventKind::KeepAlive:
      return "KeepAlive " + number;
    case EventKind::Gap:
      return "Gap " + number + " +" + std::to_string(e.count);
    case EventKind::Recovered:
      return "Recovered " + number;
    case EventKind::Lost:
      return "Lost " + number;
    case EventKind::Silent:
      return "Silent";
    case EventKind::Created:
      return "Created";
    case EventKind::Transferred:
      return "Transferred";
    case EventKind::TransferRefused:
      return "TransferRefused " + opcua::statusCodeName(e.status.value);
    case EventKind::StatusChange:
      return "StatusChange " + opcua::statusCodeName(e.status.value);
    case EventKind::ItemFailed:
      return "ItemFailed " + opcua::statusCodeName(e.status.value);
    case EventKind::Failed:
      return "Failed " + opcua::statusCodeName(e.status.value) + ": " + e.text;
  }
  return "?";
}

PublishStep data(std::int32_t value, std::uint32_t number = 0) {
  return {Kind::Data, number, value};
}
PublishStep keepAlive(std::uint32_t number) { return {Kind::KeepAlive, number}; }
PublishStep step(Kind kind, std::uint32_t status = 0) { return {kind, 0, 0, status}; }

struct Case {
  const char* name;
  SubscriptionPlan plan;
  // The events in any order, keep-alives left out; a gap is seen before what closes it.
  std::vector<std::string> events;
  // The numbers of the keep-alives first seen, in order.
  std::vector<std::uint32_t> keepAlives;
  // The numbers acknowledged, each once, in any order; empty: not looked at.
  std::vector<std::uint32_t> acknowledged;
  SubscriptionCounts totals;
  // What else the server must have seen.
  std::function<void(const SubscriptionLog&)> check = [](const SubscriptionLog&) {};
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

// The engine driven as the window drives it, on a clock of the test's: the read timer reads
// the node every kReadEvery on the same session, and the events are taken after each read.
class Driver {
 public:
  static constexpr auto kReadEvery = 100ms;

  Driver(opcua::com::TEasyUAClient& client, SkippingClock& clock, std::u16string url)
      : client_(client), clock_(clock), url_(std::move(url)) {}

  opcua::transport::Clock::time_point now() const { return clock_.engineClock().steadyNow(); }

  // Takes events whenever the socket is readable or the engine's time has come, until done
  // holds or the engine clock passes deadline. A wait the engine names beyond a second (a
  // hold-off) is skipped on the engine clock once the socket stays quiet.
  bool runUntil(const std::function<bool()>& done, opcua::transport::Clock::time_point deadline) {
    while (!done()) {
      const auto at = now();
      if (at > deadline) return false;
      if (at >= nextRead_) {
        EXPECT_EQ(client_.ReadValue(url_, kNode), opcua::com::Variant(42));
        nextRead_ = now() + kReadEvery;
        take();
        continue;
      }
      // The engine says "due now" with the earliest time point: no difference taken from it.
      const auto due = std::max(client_.SubscriptionDueAt(), at);
      const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(due - at);
      if (due != opcua::transport::Clock::time_point::max() && untilDue > 1s) {
        if (!readable(100ms)) clock_.skip(untilDue);
        take();
        continue;
      }
      const auto untilRead = std::chrono::duration_cast<std::chrono::milliseconds>(nextRead_ - at);
      const auto wait =
          std::clamp<std::chrono::milliseconds>(std::min(untilDue, untilRead), 0ms, 20ms);
      if (readable(wait) || now() >= due) take();
    }
    return true;
  }

  const std::vector<SubscriptionEvent>& events() const { return events_; }

 private:
  bool readable(std::chrono::milliseconds wait) const {
    const int fd = client_.SubscriptionSocket();
    if (fd < 0) {
      std::this_thread::sleep_for(wait);
      return false;
    }
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
  }
  void take() {
    for (const SubscriptionEvent& e : client_.TakeSubscriptionEvents()) events_.push_back(e);
  }

  opcua::com::TEasyUAClient& client_;
  SkippingClock& clock_;
  std::u16string url_;
  opcua::transport::Clock::time_point nextRead_{};
  std::vector<SubscriptionEvent> events_;
};

void expectTotals(const SubscriptionCounts& got, const SubscriptionCounts& want) {
  EXPECT_EQ(got.notifications, want.notifications);
  EXPECT_EQ(got.missing, want.missing);
  EXPECT_EQ(got.recovered, want.recovered);
  EXPECT_EQ(got.lost, want.lost);
  EXPECT_EQ(got.silences, want.silences);
  EXPECT_EQ(got.recreated, want.recreated);
  EXPECT_EQ(got.transferred, want.transferred);
}

class SubscriptionFaultTest : public ::testing::Test {
 protected:
  SubscriptionFaultTest() {
    opcua::com::EasyUAClientSharedParameters& shared = opcua::com::sharedParameters();
    before_ = shared;
    shared.applicationName = kApplicationName;
    shared.clock = clock_.engineClock();
  }
  ~SubscriptionFaultTest() override { opcua::com::sharedParameters() = before_; }

  SkippingClock clock_;
  opcua::com::EasyUAClientSharedParameters before_;
};

TEST_F(SubscriptionFaultTest, EachMisbehaviourEndsClearlyAndTheNextCallWorks) {
  const std::uint32_t kSecond = 1002;  // the id of a subscription made afresh
  const Case cases[] = {
      {"a gap Republish closes",
       {{data(11), data(12), {Kind::Withheld, 3, 13}, data(14), data(15)}},
       {"Created", "DataChange 1 = 11", "DataChange 2 = 12", "Gap 3 +1", "DataChange 4 = 14",
        "Recovered 3", "DataChange 3 = 13", "DataChange 5 = 15"},
       {},
       {1, 2, 3, 4, 5},
       {.notifications = 5, .missing = 1, .recovered = 1},
       [](const SubscriptionLog& log) {
         EXPECT_EQ(log.republished, std::vector<std::uint32_t>{3});
       }},
      {"a gap whose message the server no longer has",
       {{data(11), data(12), {Kind::Withheld, 3, 13}, data(14), data(15)}, true},
       {"Created", "DataChange 1 = 11", "DataChange 2 = 12", "Gap 3 +1", "DataChange 4 = 14",
        "Lost 3", "DataChange 5 = 15"},
       {},
       {1, 2, 4, 5},
       {.notifications = 4, .missing = 1, .lost = 1},
       [](const SubscriptionLog& log) {
         EXPECT_EQ(log.republished, std::vector<std::uint32_t>{3});
       }},
      {"the wrap from UInt32 max to 1 between keep-alives",
       {{keepAlive(kMax - 1), data(1, kMax - 1), keepAlive(kMax), data(2, kMax), keepAlive(1),
         data(3, 1), data(4, 2)}},
       {"Created", "DataChange 4294967294 = 1", "DataChange 4294967295 = 2", "DataChange 1 = 3",
        "DataChange 2 = 4"},
       {kMax - 1, kMax, 1},
       {kMax - 1, kMax, 1, 2},
       {.notifications = 4},
       [](const SubscriptionLog& log) { EXPECT_TRUE(log.republished.empty()); }},
      {"a gap across the wrap",
       {{keepAlive(kMax - 1),
         data(1, kMax - 1),
         {Kind::Withheld, kMax, 2},
         data(3, 1),
         data(4, 2)}},
       {"Created", "DataChange 4294967294 = 1", "Gap 4294967295 +1", "DataChange 1 = 3",
        "Recovered 4294967295", "DataChange 4294967295 = 2", "DataChange 2 = 4"},
       {kMax - 1},
       {kMax - 1, kMax, 1, 2},
       {.notifications = 4, .missing = 1, .recovered = 1},
       [](const SubscriptionLog& log) {
         EXPECT_EQ(log.republished, std::vector<std::uint32_t>{kMax});
       }},
      {"a server that falls silent, once",
       {{data(11), step(Kind::Silence), data(12), data(13)}},
       {"Created", "DataChange 1 = 11", "Silent", "DataChange 2 = 12", "DataChange 3 = 13"},
       {},
       {1, 2, 3},
       {.notifications = 3, .silences = 1}},
      {"a subscription the server timed out",
       {{data(11), step(Kind::StatusChange, opcua::status::BadTimeout), data(21, 1), data(22, 2)}},
       {"Created", "DataChange 1 = 11", "StatusChange BadTimeout", "Created", "DataChange 1 = 21",
        "DataChange 2 = 22"},
       {},
       {},
       {.notifications = 3, .recreated = 1},
       [kSecond](const SubscriptionLog& log) {
         EXPECT_EQ(log.created, (std::vector<std::uint32_t>{1001, kSecond}));
       }},
      {"too many Publish requests",
       {{data(11), data(12), data(13), data(14), data(15), data(16)}, false, 1},
       {"Created", "DataChange 1 = 11", "DataChange 2 = 12", "DataChange 3 = 13",
        "DataChange 4 = 14", "DataChange 5 = 15", "DataChange 6 = 16"},
       {},
       {1, 2, 3, 4, 5, 6},
       {.notifications = 6},
       [](const SubscriptionLog& log) {
         // One fewer in flight after the fault, and never none: the changes kept coming.
         ASSERT_TRUE(log.faulted);
         EXPECT_GE(log.mostHeldBeforeFault, 2u);
         EXPECT_EQ(log.mostHeldAfterFault, 1u);
         EXPECT_EQ(log.dataAfterFault, 6);
       }},
      {"an answer for a subscription never made",
       {{data(11), {Kind::Foreign, 0, 999}, data(12), data(13)}},
       {"Created", "DataChange 1 = 11", "DataChange 2 = 12", "DataChange 3 = 13"},
       {},
       {1, 2, 3},
       {.notifications = 3}},
      {"a restart whose server refuses the transfer",
       {{data(11), step(Kind::Restart), data(21, 1), data(22, 2)},
        false,
        0,
        opcua::status::BadServiceUnsupported},
       {"Created", "DataChange 1 = 11", "TransferRefused BadServiceUnsupported", "Created",
        "DataChange 1 = 21", "DataChange 2 = 22"},
       {},
       {},
       {.notifications = 3, .recreated = 1},
       [kSecond](const SubscriptionLog& log) {
         EXPECT_EQ(log.transferred, std::vector<std::uint32_t>{1001});
         EXPECT_EQ(log.created, (std::vector<std::uint32_t>{1001, kSecond}));
       }},
      {"a restart whose server accepts the transfer",
       {{data(11), step(Kind::Restart), data(12), data(13)}},
       {"Created", "DataChange 1 = 11", "Transferred", "DataChange 2 = 11", "DataChange 3 = 12",
        "DataChange 4 = 13"},
       {},
       {},
       {.notifications = 4, .transferred = 1},
       [](const SubscriptionLog& log) {
         EXPECT_EQ(log.transferred, std::vector<std::uint32_t>{1001});
         EXPECT_EQ(log.created, std::vector<std::uint32_t>{1001});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSubscription subscription(c.plan);
    BadServer server([](const RequestFrame& frame) { return goodRead(frame, 42); },
                     subscription.behaviour());
    subscription.serveOn(server);
    const std::u16string url = opcua::com::toUtf16(server.url());
    resetPeakHeap();
    {
      opcua::com::TEasyUAClient client;
      Driver driver(client, clock_, url);
      const auto deadline = driver.now() + 20s;
      client.Subscribe(url, kNode, kInterval);
      const auto seen = [&] {
        std::vector<std::string> out;
        for (const SubscriptionEvent& e : driver.events()) {
          if (e.kind != EventKind::KeepAlive) out.push_back(describe(e));
        }
        return out;
      };
      const bool ended = driver.runUntil(
          [&] { return subscription.played() && seen().size() >= c.events.size(); }, deadline);
      EXPECT_TRUE(ended) << "not within its deadline";
      // A little longer: nothing more than the case may come.
      driver.runUntil([] { return false; }, driver.now() + 3 * kInterval);
      const std::vector<std::string> events = seen();
      EXPECT_EQ(sorted(events), sorted(c.events)) << ::testing::PrintToString(events);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front(), "Created");
      const auto at = [&](const std::string& prefix) {
        return std::ranges::find_if(events, [&](const auto& e) { return e.starts_with(prefix); });
      };
      EXPECT_LE(at("Gap"), std::min(at("Recovered"), at("Lost")));
      std::vector<std::uint32_t> keepAlives;
      for (const SubscriptionEvent& e : driver.events()) {
        if (e.kind == EventKind::KeepAlive) keepAlives.push_back(e.sequenceNumber);
      }
      keepAlives.resize(std::min(keepAlives.size(), c.keepAlives.size()));
      EXPECT_EQ(keepAlives, c.keepAlives);

      const SubscriptionLog log = subscription.log();
      if (!c.acknowledged.empty()) {
        std::vector<std::uint32_t> acknowledged;
        for (const auto& [id, number] : log.acknowledged) {
          EXPECT_NE(id, ScriptedSubscription::kForeignId);
          acknowledged.push_back(number);
        }
        std::ranges::sort(acknowledged);
        std::vector<std::uint32_t> want = c.acknowledged;
        std::ranges::sort(want);
        EXPECT_EQ(acknowledged, want);
      }
      for (const auto& [id, number] : log.acknowledged) {
        EXPECT_NE(id, ScriptedSubscription::kForeignId) << number;
      }
      EXPECT_GE(log.requestedLifetimeCount, 3 * log.requestedMaxKeepAliveCount);
      EXPECT_EQ(log.requestedQueueSize, 10u);
      c.check(log);
      expectTotals(client.SubscriptionTotals(), c.totals);
      const auto granted = client.SubscriptionGranted();
      ASSERT_TRUE(granted.has_value());
      // What was asked and what the server granted, side by side.
      EXPECT_EQ(granted->subscriptionId, log.created.back());
      EXPECT_EQ(granted->requestedMaxKeepAliveCount, log.requestedMaxKeepAliveCount);
      EXPECT_EQ(granted->revisedMaxKeepAliveCount,
                std::min(log.requestedMaxKeepAliveCount, ScriptedSubscription::kKeepAliveCount));
      EXPECT_EQ(granted->requestedLifetimeCount, log.requestedLifetimeCount);
      EXPECT_EQ(granted->revisedPublishingIntervalMs, static_cast<double>(kInterval.count()));
      EXPECT_EQ(granted->revisedQueueSize, 10u);

      // The next call works, and the subscription is deleted before the session closes.
      EXPECT_EQ(client.ReadValue(url, kNode), opcua::com::Variant(42));
      client.Unsubscribe();
      EXPECT_FALSE(client.SubscriptionGranted().has_value());
    }
    EXPECT_LE(peakHeap(), kHeapBound);
    const SubscriptionLog log = subscription.log();
    ASSERT_FALSE(log.deleted.empty());
    EXPECT_EQ(log.deleted.back(), log.created.back());
    const auto last = [&](std::uint32_t typeId) {
      return std::ranges::find(log.services.rbegin(), log.services.rend(), typeId);
    };
    ASSERT_NE(last(opcua::DeleteSubscriptionsRequest::kEncodingId), log.services.rend());
    EXPECT_LT(last(opcua::CloseSessionRequest::kEncodingId),
              last(opcua::DeleteSubscriptionsRequest::kEncodingId));
    EXPECT_EQ(server.counts().openSessions, 0) << server.counts();
  }
}

}  // namespace
}  // namespace testsupport

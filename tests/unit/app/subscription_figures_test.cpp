#include "subscription_figures.h"

#include <gtest/gtest.h>

#include <vector>

#include "subscription_line.h"

namespace {

using Clock = SubscriptionFigures::Clock;

// A known sequence, times in ms from t0, as episodes: the writes acknowledged (at, value),
// then the data change that arrived at `at` with `value`, the lag it gives and the missed
// count after it. A write alone misses nothing.
struct Write {
  int at;
  const char* value;
};
struct Episode {
  std::vector<Write> writes;
  int at;
  const char* value;
  std::optional<std::uint32_t> lagMs;
  std::uint64_t missed;
};

// Sampling 100 ms and publishing 100 ms granted: a value that stood 300 ms is owed a data change.
opcua::client::SubscriptionGrant grantOf(double samplingMs, double publishingMs) {
  opcua::client::SubscriptionGrant grant;
  grant.revisedSamplingIntervalMs = samplingMs;
  grant.revisedPublishingIntervalMs = publishingMs;
  return grant;
}

TEST(SubscriptionFigures, KnownSequence) {
  const Clock::time_point t0{};
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  const std::vector<Episode> episodes = {
      // The initial value, no write of ours: counted, stops nothing.
      {{}, 5, "0", std::nullopt, 0},
      // Its data change stops the write's clock at the arrival: 1120 - 1000.
      {{{1000, "1"}}, 1120, "1", 120u, 0},
      // A repeated value stops nothing more.
      {{}, 1220, "1", std::nullopt, 0},
      // 2 stood 1000 ms and never came, 3 arrives: 2 is missed, and both clocks stop at 3's
      // arrival (2050 and 1050), the longest given.
      {{{2000, "2"}, {3000, "3"}}, 4050, "3", 2050u, 1},
      // 4 stood only 200 ms (under 2 × 100 + 100): not owed, so not missed when 5 comes.
      {{{5000, "4"}, {5200, "5"}}, 5260, "5", 260u, 1},
      // Exactly the owed time counts as owed.
      {{{6000, "6"}, {6300, "7"}}, 6350, "7", 350u, 2},
      // A data change that arrived before the acknowledgement was taken (the channel kept it
      // while the write waited) gives no negative lag.
      {{{7000, "8"}}, 6990, "8", 0u, 2},
      // A value no write left (another writer) is counted and stops nothing.
      {{{8000, "9"}}, 8100, "99", std::nullopt, 2},
      {{}, 8150, "9", 150u, 2},
      // An older value arriving late stops nothing and judges nothing.
      {{{9000, "10"}}, 9100, "9", std::nullopt, 2},
      // The value that still stands is not judged, however long it stands, until a later one
      // arrives.
      {{}, 19100, "10", 10100u, 2},
  };
  SubscriptionFigures figures;
  figures.setGrant(grantOf(100, 100));
  EXPECT_EQ(figures.owedAfterUs(), 300'000u);
  std::uint64_t missedBefore = 0;
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    const Episode& e = episodes[i];
    for (const Write& write : e.writes) {
      figures.addWrite(QString::fromLatin1(write.value), ms(write.at));
      EXPECT_EQ(figures.missed(), missedBefore) << "episode " << i << ", write " << write.value;
    }
    EXPECT_EQ(figures.addDataChange(QString::fromLatin1(e.value), ms(e.at)), e.lagMs)
        << "episode " << i;
    EXPECT_EQ(figures.missed(), e.missed) << "episode " << i;
    missedBefore = e.missed;
  }
  EXPECT_EQ(figures.notifications(), episodes.size());
  // Clocks stopped: 120, 2050, 1050, 260, 60, 350, 50, 0, 150, 10100; the fifth of them in
  // order is the median.
  EXPECT_EQ(figures.lags().reads(), 10u);
  EXPECT_EQ(figures.lags().maximum(), 10'100'000u);
  EXPECT_NEAR(static_cast<double>(figures.lags().percentile(50)), 150'000, 150'000 / 128);
}

TEST(SubscriptionFigures, OwedTimeFollowsTheGrant) {
  const struct {
    double sampling;
    double publishing;
    int stoodMs;
    bool missed;
  } cases[] = {
      {100, 100, 299, false},
      {100, 100, 300, true},
      {0, 50, 50, true},
      {0, 50, 49, false},
      {250, 1000, 1499, false},
      {250, 1000, 1500, true},
      // A negative revised sampling interval (the publishing interval's, OPC 10000-4, 7.21)
      // counts as none.
      {-1, 100, 100, true},
  };
  for (const auto& c : cases) {
    SubscriptionFigures figures;
    figures.setGrant(grantOf(c.sampling, c.publishing));
    const Clock::time_point t0{};
    figures.addWrite("1", t0);
    figures.addWrite("2", t0 + std::chrono::milliseconds(c.stoodMs));
    figures.addDataChange("2", t0 + std::chrono::milliseconds(c.stoodMs + 10));
    EXPECT_EQ(figures.missed(), c.missed ? 1u : 0u)
        << c.sampling << " " << c.publishing << " " << c.stoodMs;
  }
}

opcua::client::SubscriptionCounts counts(std::uint64_t missing, std::uint64_t recovered,
                                         std::uint64_t lost, std::uint64_t silences) {
  opcua::client::SubscriptionCounts c;
  c.missing = missing;
  c.recovered = recovered;
  c.lost = lost;
  c.silences = silences;
  return c;
}

TEST(SubscriptionFigures, EngineCountsSinceResetAndAcrossSubscribes) {
  SubscriptionFigures figures;
  figures.setTotals(counts(3, 2, 1, 1));
  EXPECT_EQ(figures.gaps(), 3u);
  EXPECT_EQ(figures.recovered(), 2u);
  EXPECT_EQ(figures.lost(), 1u);
  EXPECT_EQ(figures.silences(), 1u);
  figures.addWrite("1", {});
  figures.addDataChange("1", Clock::time_point{} + std::chrono::milliseconds(5));
  // "Statistik zurücksetzen": everything from here on.
  figures.reset();
  EXPECT_EQ(figures.gaps(), 0u);
  EXPECT_EQ(figures.notifications(), 0u);
  EXPECT_EQ(figures.lags().reads(), 0u);
  figures.setTotals(counts(4, 2, 2, 1));
  EXPECT_EQ(figures.gaps(), 1u);
  EXPECT_EQ(figures.lost(), 1u);
  // Unticked and ticked again: the engine counts from zero, the figures go on.
  figures.subscribedAgain();
  EXPECT_EQ(figures.gaps(), 1u);
  figures.setTotals(counts(2, 1, 1, 3));
  EXPECT_EQ(figures.gaps(), 3u);
  EXPECT_EQ(figures.recovered(), 1u);
  EXPECT_EQ(figures.lost(), 2u);
  EXPECT_EQ(figures.silences(), 3u);
  figures.reset();
  EXPECT_EQ(figures.gaps(), 0u);
  EXPECT_EQ(figures.silences(), 0u);
}

TEST(SubscriptionFigures, ALostOrMissedChangeOrASilenceFailsTheRun) {
  const struct {
    opcua::client::SubscriptionCounts totals;
    bool missedOne;
    bool fails;
  } cases[] = {
      {counts(0, 0, 0, 0), false, false},
      // A gap that Republish closed lost nothing.
      {counts(2, 2, 0, 0), false, false},
      {counts(2, 1, 1, 0), false, true},
      {counts(0, 0, 0, 1), false, true},
      {counts(0, 0, 0, 0), true, true},
  };
  for (const auto& c : cases) {
    SubscriptionFigures figures;
    figures.setGrant(grantOf(100, 100));
    figures.setTotals(c.totals);
    if (c.missedOne) {
      figures.addWrite("1", {});
      figures.addWrite("2", Clock::time_point{} + std::chrono::seconds(1));
      figures.addDataChange("2", Clock::time_point{} + std::chrono::seconds(2));
    }
    EXPECT_EQ(figures.lostOrSilent(), c.fails)
        << c.totals.missing << " " << c.totals.recovered << " " << c.totals.lost << " "
        << c.totals.silences << " " << c.missedOne;
  }
}

TEST(SubscriptionLine, LongAndShortForms) {
  SubscriptionFigures figures;
  figures.setGrant(grantOf(100, 100));
  const SubscriptionLine line(figures);
  EXPECT_EQ(line.longText().toStdString(),
            "Abo: Meldungen 0  Nachlauf -  verpasst 0  Lücken 0 (nachgeholt 0)  stumm 0");
  EXPECT_EQ(line.shortText().toStdString(),
            "Abo: Meld. 0  Nachl. -  verp. 0  Lück. 0 (nachg. 0)  stumm 0");
  // Clocks of 4.2 ms, 1017 ms (write 2, missed) and 17 ms.
  figures.addWrite("1", {});
  figures.addDataChange("1", Clock::time_point{} + std::chrono::microseconds(4200));
  figures.addWrite("2", Clock::time_point{} + std::chrono::milliseconds(1000));
  figures.addWrite("3", Clock::time_point{} + std::chrono::milliseconds(2000));
  figures.addDataChange("3", Clock::time_point{} + std::chrono::milliseconds(2017));
  figures.setTotals(counts(2, 1, 1, 1));
  EXPECT_EQ(line.longText().toStdString(),
            "Abo: Meldungen 2  Nachlauf Median 17 / Max 1017 ms  verpasst 1  Lücken 2 "
            "(nachgeholt 1)  stumm 1");
  EXPECT_EQ(line.shortText().toStdString(),
            "Abo: Meld. 2  Nachl. 17/1017 ms  verp. 1  Lück. 2 (nachg. 1)  stumm 1");
}

}  // namespace

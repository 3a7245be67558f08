#include "read_time_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "allocation_probe.h"
#include "recent_ticks.h"

namespace {

// Nearest rank over a sorted copy: what the histogram must give within its resolution.
std::uint64_t nearestRank(std::vector<std::uint64_t> values, unsigned percent) {
  std::sort(values.begin(), values.end());
  const std::size_t rank = std::max<std::size_t>(1, (percent * values.size() + 99) / 100);
  return values[rank - 1];
}

// The histogram's answer lies in the bucket of the exact one, so at most its width away.
void expectWithinResolution(std::uint64_t got, std::uint64_t exact, const std::string& what) {
  const std::uint64_t width = ReadTimeStatistics::widthOf(ReadTimeStatistics::bucketOf(exact));
  EXPECT_LE(got > exact ? got - exact : exact - got, width)
      << what << ": " << got << " for " << exact;
  EXPECT_LE(width * 128, std::max<std::uint64_t>(exact, 128)) << what << ": under 1 %";
}

std::uint64_t countedReads(const ReadTimeStatistics& s) {
  std::uint64_t all = 0;
  s.forEachDuration([&](std::uint64_t, std::uint64_t count) { all += count; });
  return all;
}

struct Case {
  const char* name;
  std::vector<std::uint64_t> dts;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

class ReadTimeStatisticsCases : public testing::TestWithParam<Case> {};

TEST_P(ReadTimeStatisticsCases, FiguresOfAKnownSequenceWithinTheResolution) {
  const Case& c = GetParam();
  ReadTimeStatistics s;
  for (const std::uint64_t dt : c.dts) s.addRead(dt);
  EXPECT_EQ(s.reads(), c.dts.size());
  EXPECT_EQ(countedReads(s), c.dts.size());
  EXPECT_EQ(s.minimum(), *std::min_element(c.dts.begin(), c.dts.end()));
  EXPECT_EQ(s.maximum(), *std::max_element(c.dts.begin(), c.dts.end()));
  for (const unsigned p : {0u, 1u, 25u, 50u, 75u, 90u, 99u, 100u}) {
    const std::uint64_t exact = nearestRank(c.dts, p);
    expectWithinResolution(s.percentile(p), exact, "percentile " + std::to_string(p));
    if (exact < ReadTimeStatistics::kExact) {
      EXPECT_EQ(s.percentile(p), exact) << p;
    }
  }
}

std::vector<std::uint64_t> oneToHundredMs() {
  std::vector<std::uint64_t> v;
  for (std::uint64_t i = 100; i >= 1; --i) v.push_back(i * 1000 + i * 7);
  return v;
}

// 990 fast reads and ten slow ones: the 99th percentile is the last fast one, not a slow one.
std::vector<std::uint64_t> tail() {
  std::vector<std::uint64_t> v(990, 420);
  v.insert(v.end(), 10, 250'000);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReadTimeStatisticsCases,
    testing::Values(Case{"single", {7321}}, Case{"exact below 128", {0, 1, 5, 127, 3, 3, 64}},
                    Case{"one to hundred ms", oneToHundredMs()}, Case{"tail", tail()},
                    // Across bucket groups up to the largest duration there is.
                    Case{"long reads", {127, 128, 255, 256, 65535, 65536, 70'000'000, UINT64_MAX}}),
    [](const testing::TestParamInfo<Case>& param) {
      std::string name = param.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Every duration falls into a bucket whose lowest value and width hold it, each bucket less than
// 1 % wide, and the buckets follow each other without a gap.
TEST(ReadTimeStatistics, BucketsCoverEveryDuration) {
  std::uint64_t next = 0;
  for (std::size_t bucket = 0; bucket < ReadTimeStatistics::bucketOf(UINT64_MAX); ++bucket) {
    ASSERT_EQ(ReadTimeStatistics::lowestOf(bucket), next) << bucket;
    next += ReadTimeStatistics::widthOf(bucket);
    ASSERT_EQ(ReadTimeStatistics::bucketOf(next - 1), bucket);
    ASSERT_EQ(ReadTimeStatistics::bucketOf(next), bucket + 1);
  }
  for (const std::uint64_t dt : {std::uint64_t{0}, std::uint64_t{127}, std::uint64_t{128},
                                 std::uint64_t{420}, std::uint64_t{9'999}, UINT64_MAX}) {
    const std::size_t bucket = ReadTimeStatistics::bucketOf(dt);
    EXPECT_LE(ReadTimeStatistics::lowestOf(bucket), dt);
    EXPECT_LE(dt - ReadTimeStatistics::lowestOf(bucket), ReadTimeStatistics::widthOf(bucket) - 1);
  }
}

TEST(ReadTimeStatistics, EmptyGivesZeroesAndResetForgetsEverything) {
  ReadTimeStatistics s;
  EXPECT_EQ(s.percentile(50), 0u);
  EXPECT_EQ(s.minimum(), 0u);
  s.addRead(5);
  s.addRead(70'000'000);
  s.addFailedRead();
  s.addFailedWrite();
  s.addFailedWrite();
  EXPECT_EQ(s.failedReads(), 1u);
  EXPECT_EQ(s.failedWrites(), 2u);
  s.reset();
  EXPECT_EQ(s.reads(), 0u);
  EXPECT_EQ(s.failedReads(), 0u);
  EXPECT_EQ(s.failedWrites(), 0u);
  EXPECT_EQ(s.maximum(), 0u);
  EXPECT_EQ(countedReads(s), 0u);
  s.addRead(9000);
  EXPECT_EQ(s.minimum(), 9000u);
  EXPECT_EQ(s.percentile(99), 9000u);
}

// Second attempts by the timer that made them, discarded answers by kind; reset forgets them.
TEST(ReadTimeStatistics, SecondAttemptsAndDiscardedAnswersAddUp) {
  using opcua::channel::RefusalKind;
  ReadTimeStatistics s;
  opcua::client::CallCounts read;
  read.retried = 2;
  read.refused = {2, 0, 1, 0};
  opcua::client::CallCounts write;
  write.retried = 1;
  write.refused = {0, 3, 0, 0};
  s.addCalls(false, read);
  s.addCalls(true, write);
  s.addCalls(false, read);
  EXPECT_EQ(s.retriedReads(), 4u);
  EXPECT_EQ(s.retriedWrites(), 1u);
  EXPECT_EQ(s.retried(), 5u);
  EXPECT_EQ(s.refused(RefusalKind::Security), 4u);
  EXPECT_EQ(s.refused(RefusalKind::SequenceNumber), 3u);
  EXPECT_EQ(s.refused(RefusalKind::RequestId), 2u);
  EXPECT_EQ(s.refused(RefusalKind::Decoding), 0u);
  EXPECT_EQ(s.refusedAnswers(), 9u);
  s.reset();
  EXPECT_EQ(s.retried(), 0u);
  EXPECT_EQ(s.refusedAnswers(), 0u);
}

// Ten million reads spread from 0.1 ms to 100 ms take no memory beyond the object itself, and
// the percentiles stay within the resolution of the exact ones.
TEST(ReadTimeStatistics, TenMillionReadsInConstantMemory) {
  ReadTimeStatistics s;
  constexpr std::uint64_t kReads = 10'000'000;
  const std::uint64_t allocations = testsupport::allocationCount();
  for (std::uint64_t i = 0; i < kReads; ++i) s.addRead(100 + (i * 7919) % 99'901);
  EXPECT_EQ(testsupport::allocationCount(), allocations);
  EXPECT_EQ(s.reads(), kReads);
  EXPECT_EQ(s.minimum(), 100u);
  EXPECT_EQ(s.maximum(), 100'000u);
  // Each value from 100 to 100 000 µs about equally often.
  expectWithinResolution(s.percentile(50), 50'050, "median");
  expectWithinResolution(s.percentile(99), 99'001, "p99");
}

// Below 10 ms to the hundredth, from there whole milliseconds.
TEST(ReadTimeStatistics, DurationTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.00 ms"},        {4, "0.00 ms"},     {5, "0.01 ms"},     {420, "0.42 ms"},
      {999, "1.00 ms"},      {1'234, "1.23 ms"}, {9'994, "9.99 ms"}, {9'995, "10 ms"},
      {10'000, "10 ms"},     {10'499, "10 ms"},  {10'500, "11 ms"},  {17'000, "17 ms"},
      {5'000'000, "5000 ms"}};
  for (const auto& [us, text] : cases) {
    EXPECT_EQ(durationText(us).toStdString(), text) << us;
    EXPECT_EQ((durationNumber(us) + " ms").toStdString(), text) << us;
  }
}

TEST(RecentTicks, KeepsTheNewestInOrder) {
  RecentTicks ticks(3);
  for (std::uint32_t dt = 1; dt <= 5; ++dt) ticks.add({RecentTicks::Kind::Read, dt});
  ticks.add({RecentTicks::Kind::FailedWrite, 0});
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks.at(0).dtMs, 4u);
  EXPECT_EQ(ticks.at(1).dtMs, 5u);
  EXPECT_EQ(ticks.at(2).kind, RecentTicks::Kind::FailedWrite);
  ticks.clear();
  EXPECT_EQ(ticks.size(), 0u);
  ticks.add({RecentTicks::Kind::FailedRead, 0});
  EXPECT_EQ(ticks.at(0).kind, RecentTicks::Kind::FailedRead);
}

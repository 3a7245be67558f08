/*
 * Checks the conversion between DateTime ticks and OLE dates, which are doubles counting days from
 * 1899-12-30. One table of known pairs is run in both directions, and further tests cover rounding
 * to the millisecond, the ends of the range and the split into day and time of day. Dates before
 * the epoch get special attention because their fraction still counts forward from midnight.
 */
#include <gtest/gtest.h>

#include <limits>

#include "opcua/com/com_error.h"
#include "opcua/com/ole_date.h"

namespace opcua::com {
namespace {

// Ticks computed independently (Python datetime) from the calendar dates.
struct OleRow {
  const char* date;
  std::int64_t ticks;
  // The whole part carries the sign, and the fraction is the time of day regardless of it: -1.25
  // is day -1 at 06:00, not a quarter day before day -1.
  double ole;
};

const OleRow kRows[] = {
    {"1899-12-30 00:00", 94353120000000000, 0.0},
    {"1900-01-01 00:00", 94354848000000000, 2.0},
    {"1601-01-01 00:00", 0, -109205.0},
    {"2024-05-17 13:45:30.250", 133604271302500000, 45429.5732667824074075},
    {"1899-12-29 06:00", 94352472000000000, -1.25},
    {"1899-12-28 18:00", 94352040000000000, -2.75},
    {"1800-03-01 12:00", 62849520000000000, -36463.5},
    {"0100-01-01 00:00", -473669856000000000, -657434.0},
    {"9999-12-31 23:59:59.999", 2650467743999990000, 2958465.999999988425926},
};

TEST(OleDate, ConvertsToAndFromDateTime) {
  for (const auto& r : kRows) {
    // The tolerance of 1e-9 days is about 0.09 ms. The way back must match exactly, because it
    // rounds to whole milliseconds.
    EXPECT_NEAR(toOleDate(DateTime{r.ticks}), r.ole, 1e-9) << r.date;
    EXPECT_EQ(fromOleDate(r.ole).ticks, r.ticks) << r.date;
  }
}

TEST(OleDate, RoundsToTheMillisecond) {
  const std::int64_t base = 133604271302500000;  // 2024-05-17 13:45:30.250
  // A tick is 100 ns, so 4,000 ticks are 0.4 ms and round down to base, while the 6,000 below are
  // 0.6 ms and round up to the next millisecond, 10,000 ticks on.
  EXPECT_EQ(fromOleDate(toOleDate(DateTime{base + 4'000})).ticks, base);
  EXPECT_EQ(fromOleDate(toOleDate(DateTime{base + 6'000})).ticks, base + 10'000);
}

TEST(OleDate, RejectsDatesOutsideTheRangeAsOverflow) {
  // The first two values lie just past the lowest and highest rows of kRows. NaN compares false
  // with everything, so a check that only asks whether a value is too small or too large would let
  // it through.
  for (double bad : {-657435.0, 2958466.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), -1e300}) {
    try {
      fromOleDate(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), DISP_E_OVERFLOW) << bad;
      EXPECT_STREQ(e.what(), "Datum außerhalb des OLE-Bereichs");
    }
  }
}

TEST(OleDate, SplitsIntoCalendarDayAndTimeOfDay) {
  struct Case {
    OleDate date;
    std::int64_t days;
    std::int64_t millisecondOfDay;
  };
  // For -1.25 the day is -1 and 0.25 of 86,400,000 ms gives 21,600,000. For -2.0 + 1e-10 the day
  // is -1 and the fraction rounds to a full 86,400,000 ms, which carries into day 0.
  const Case cases[] = {
      {0.0, 0, 0},
      {2.5, 2, 43'200'000},
      {-1.25, -1, 21'600'000},
      // Rounding up to midnight carries into the next calendar day, before the epoch too.
      {1.0 - 1e-10, 1, 0},
      {-2.0 + 1e-10, 0, 0},
      {-1.0 - 1e-10, -1, 0},
  };
  for (const Case& c : cases) {
    const OleDateParts parts = splitOleDate(c.date);
    EXPECT_EQ(parts.days, c.days) << c.date;
    EXPECT_EQ(parts.millisecondOfDay, c.millisecondOfDay) << c.date;
  }
}

}  // namespace
}  // namespace opcua::com

#include "text_format.h"

#include <gtest/gtest.h>

#include "opcua/com.h"

using opcua::com::Variant;

namespace {
const QLocale de(QLocale::German, QLocale::Germany);
const QLocale us(QLocale::English, QLocale::UnitedStates);
}  // namespace

TEST(TimestampText, DateThenTimeUnlessMidnight) {
  const QDate day(2026, 12, 16);
  EXPECT_EQ(timestampText(QDateTime(day, QTime(14, 5, 9)), de), "16.12.26 14:05:09");
  EXPECT_EQ(timestampText(QDateTime(day, QTime(0, 0)), de), "16.12.26");
  // One millisecond after midnight is not midnight, even though the format shows no milliseconds.
  EXPECT_EQ(timestampText(QDateTime(day, QTime(0, 0, 0, 1)), de), "16.12.26 00:00:00");
  const QString usText = timestampText(QDateTime(day, QTime(14, 5, 9)), us);
  EXPECT_TRUE(usText.startsWith("12/16/26 2:05:09")) << usText.toStdString();
  EXPECT_FALSE(usText.contains("UTC")) << usText.toStdString();
}

TEST(TimestampText, FollowsTheSystemLocale) {
  // The tests run with LC_ALL=de_DE.UTF-8.
  EXPECT_EQ(timestampText(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "02.01.26 03:04:05");
}

TEST(OleDate, ToDateTime) {
  struct Case {
    double ole;
    QDateTime expected;
  };
  const Case cases[] = {
      {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
      {2.0, QDateTime(QDate(1900, 1, 1), QTime(0, 0))},
      {2.5, QDateTime(QDate(1900, 1, 1), QTime(12, 0))},
      {46372.25, QDateTime(QDate(2026, 12, 16), QTime(6, 0))},
      // Negative dates count the fraction forward from midnight: -1.25 is 29 Dec 1899, 06:00.
      {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))},
      {-109205.0, QDateTime(QDate(1601, 1, 1), QTime(0, 0))},
      // Rounding to the millisecond may carry into the next day.
      {1.0 - 1e-10, QDateTime(QDate(1899, 12, 31), QTime(0, 0))},
      // Before the epoch the carry still goes forward: just before midnight of 29 Dec 1899.
      {-2.0 + 1e-10, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
      {46372.0 + 1.0 / 86'400'000.0, QDateTime(QDate(2026, 12, 16), QTime(0, 0, 0, 1))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oleDateToDateTime(c.ole), c.expected) << c.ole;
  }
}

TEST(ValueText, PerType) {
  struct Case {
    const char* name;
    Variant value;
    QString expected;
  };
  const Case cases[] = {
      {"empty", Variant(), ""},
      {"null", Variant::null(), ""},
      {"I4", Variant(-42), "-42"},
      {"I4 min", Variant(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
      {"UI4 max", Variant::fromUI4(4294967295u), "4294967295"},
      {"I8", Variant::fromI8(-9'000'000'000'000'000'000LL), "-9000000000000000000"},
      {"UI8", Variant::fromUI8(18'000'000'000'000'000'000ULL), "18000000000000000000"},
      {"I1", Variant::fromI1(-5), "-5"},
      {"UI1", Variant::fromUI1(200), "200"},
      {"I2", Variant::fromI2(-300), "-300"},
      {"UI2", Variant::fromUI2(60000), "60000"},
      {"R4 with decimal comma", Variant::fromR4(3.5f), "3,5"},
      {"R4 shows float digits only", Variant::fromR4(0.1f), "0,1"},
      {"R4 large without grouping", Variant::fromR4(1234567.0f), "1234567"},
      {"R8", Variant::fromR8(-2.25), "-2,25"},
      {"R8 many digits", Variant::fromR8(1.0 / 3.0), "0,333333333333333"},
      {"bool", Variant::fromBool(true), "True"},
      {"string", Variant::fromString(u"Grüße"), QString::fromUtf16(u"Grüße")},
      {"date", Variant::fromDate(46372.25), "16.12.26 06:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueText(c.value, de), c.expected) << c.name;
  }
  EXPECT_EQ(valueText(Variant::fromR4(3.5f), us), "3.5");
}

TEST(ValueText, ArrayHasNoTextForm) {
  const Variant array = Variant::fromArray(opcua::com::VT_I4, {Variant(1), Variant(2)}, {});
  EXPECT_THROW(valueText(array, de), std::runtime_error);
}

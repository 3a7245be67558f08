/*
 * Checks the path from the user's locale to the text on screen: strftime patterns become Qt
 * patterns, these become a set of date and time formats, and timestamps and variant values are
 * then written with them. Separate tests cover the conversion of OLE dates, which has to be right
 * before a date value can be shown. Most tests are tables of input and expected text. Several need
 * the locale de_DE.UTF-8 to be generated on the machine, and one also needs it to be the locale of
 * the process.
 */
#include "text_format.h"

#include <gtest/gtest.h>

#include "opcua/com.h"
#include "time_zone.h"

using opcua::com::Variant;

namespace {
// Both locales are fixed here, so that decimal signs and month names do not depend on the machine.
const QLocale de(QLocale::German, QLocale::Germany);
const QLocale us(QLocale::English, QLocale::UnitedStates);
}  // namespace

TEST(StrftimeFormat, ToQtFormat) {
  struct Case {
    const char* strftime;
    const char* twelveHour;
    const char* qt;
  };
  // The second column is the pattern that stands in for %r. Without one, or with one that contains
  // %r again, the result is empty; following the latter would never end. An unsupported field or a
  // lone % at the end also empties the whole result instead of leaving a gap in it.
  const Case cases[] = {
      {"%d.%m.%Y", "", "dd.MM.yyyy"},
      {"%T", "", "HH:mm:ss"},
      {"%m/%d/%y", "", "MM/dd/yy"},
      {"%-d/%-m/%y", "", "d/M/yy"},
      {"%Y-%m-%d", "", "yyyy-MM-dd"},
      {"%F %R", "", "yyyy-MM-dd HH:mm"},
      {"%D", "", "MM/dd/yy"},
      {"%e. %B %Y", "", "d. MMMM yyyy"},
      {"%A %d %b %Y", "", "dddd dd MMM yyyy"},
      {"%r", "%I:%M:%S %p", "hh:mm:ss AP"},
      {"%l:%M:%S %P", "", "h:mm:ss ap"},
      {"%k:%M:%S", "", "H:mm:ss"},
      // The time-zone designator goes, with the blank before or after it.
      {"%I:%M:%S %p %Z", "", "hh:mm:ss AP"},
      {"%Z %r", "%I:%M:%S %p", "hh:mm:ss AP"},
      // Literal letters and quotes are quoted, so that Qt does not read them as fields.
      {"kl. %H.%M %z", "", "'kl. 'HH.mm"},
      {"%H'%M", "", "HH''mm"},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "",
       "yyyy'\xE5\xB9\xB4'MM'\xE6\x9C\x88'dd'\xE6\x97\xA5'"},
      {"100%% %H", "", "100% HH"},
      // Nothing Qt could show alike: no format, so the caller falls back to Qt's pattern.
      {"", "", ""},
      {"%d/%m/%Ey", "", ""},
      {"%OH:%OM", "", ""},
      {"%j", "", ""},
      {"%H:%M:%", "", ""},
      {"%r", "", ""},
      {"%r", "%r", ""},
  };
  for (const auto& c : cases) {
    // The table holds UTF-8 bytes, so the expected pattern has to be decoded as UTF-8 before the
    // comparison.
    EXPECT_EQ(qtFormatFromStrftime(c.strftime, c.twelveHour), QString::fromUtf8(c.qt))
        << c.strftime;
  }
  // Quoted literals come out as they were.
  const QTime time(9, 4);
  EXPECT_EQ(de.toString(time, qtFormatFromStrftime("kl. %H.%M", "")), "kl. 09.04");
  // In a Qt pattern two quotes in a row stand for one, so HH''mm shows 09'04.
  EXPECT_EQ(de.toString(time, qtFormatFromStrftime("%H'%M", "")), "09'04");
}

TEST(DateTimeFormats, FromTheCLibraryElseFromQt) {
  // The name selects the C library's locale and the second argument is the Qt locale to fall back
  // on. The three blocks here take the two apart: name known, name known but different from Qt's
  // locale, name unknown.
  const DateTimeFormats german = dateTimeFormatsOf("de_DE.UTF-8", de);
  EXPECT_EQ(german.shortDate, "dd.MM.yyyy") << "is de_DE.UTF-8 generated? scripts/setup does it";
  EXPECT_EQ(german.longTime, "HH:mm:ss");
  // The C library's own locale, whatever Qt's locale says.
  const DateTimeFormats plain = dateTimeFormatsOf("C", de);
  EXPECT_EQ(plain.shortDate, "MM/dd/yy");
  EXPECT_EQ(plain.longTime, "HH:mm:ss");
  // A locale the C library does not have: Qt's patterns, without the time zone.
  const DateTimeFormats missing = dateTimeFormatsOf("xx_XX.UTF-8", us);
  EXPECT_EQ(missing.shortDate, us.dateFormat(QLocale::ShortFormat));
  // In a Qt time pattern t stands for the time zone, so no t may be left. The check for a leading
  // h makes sure that the rest of the pattern survived the removal.
  EXPECT_FALSE(missing.longTime.contains(u't')) << missing.longTime.toStdString();
  EXPECT_TRUE(missing.longTime.startsWith(u'h')) << missing.longTime.toStdString();
}

TEST(TimestampText, DateThenTimeUnlessMidnight) {
  const DateTimeFormats german = dateTimeFormatsOf("de_DE.UTF-8", de);
  const QDate day(2026, 12, 16);
  EXPECT_EQ(timestampText(QDateTime(day, QTime(14, 5, 9)), german), "16.12.2026 14:05:09");
  // The time is left out by the value and not by the format: the same formats show it in the line
  // above.
  EXPECT_EQ(timestampText(QDateTime(day, QTime(0, 0)), german), "16.12.2026");
  // One millisecond after midnight is not midnight, even though the format shows no milliseconds.
  EXPECT_EQ(timestampText(QDateTime(day, QTime(0, 0, 0, 1)), german), "16.12.2026 00:00:00");
  // Names and AM/PM come from the Qt locale given with the formats.
  const DateTimeFormats named{"d. MMMM yyyy", "hh:mm:ss AP", us};
  // The afternoon hour 14 becomes 02 because the pattern has AP in it; with HH:mm:ss it would stay
  // 14.
  EXPECT_EQ(timestampText(QDateTime(day, QTime(14, 5, 9)), named), "16. December 2026 02:05:09 PM");
  const DateTimeFormats qtPatterns = dateTimeFormatsOf("xx_XX.UTF-8", us);
  const QString usText = timestampText(QDateTime(day, QTime(14, 5, 9)), qtPatterns);
  // Only the beginning is compared, since what follows the seconds comes from Qt's own locale
  // data.
  EXPECT_TRUE(usText.startsWith("12/16/26 2:05:09")) << usText.toStdString();
  EXPECT_FALSE(usText.contains("UTC")) << usText.toStdString();
}

// Formats, locales and milliseconds alternate for nearly the same moment, so a text kept from the
// call before and reused wrongly would show up here.
TEST(TimestampText, EachCallShowsItsOwnFormatLocaleAndMilliseconds) {
  // Calls in a row for the same moment and second, as the pane makes them.
  const QDateTime moment(QDate(2026, 12, 16), QTime(14, 5, 9, 1));
  const DateTimeFormats german = dateTimeFormatsOf("de_DE.UTF-8", de);
  const DateTimeFormats withMillis{"dd.MM.yyyy", "HH:mm:ss.zzz", de};
  const DateTimeFormats germanNames{"d. MMMM yyyy", "HH:mm:ss", de};
  const DateTimeFormats englishNames{"d. MMMM yyyy", "HH:mm:ss", us};
  EXPECT_EQ(timestampText(moment, german), "16.12.2026 14:05:09");
  EXPECT_EQ(timestampText(moment, withMillis), "16.12.2026 14:05:09.001");
  EXPECT_EQ(timestampText(moment.addMSecs(1), withMillis), "16.12.2026 14:05:09.002");
  // The moment has 1 ms, so 998 more give 999 and the second stays 9. One more carries to 10.
  // Milliseconds are cut off in the text, never rounded up.
  EXPECT_EQ(timestampText(moment.addMSecs(998), german), "16.12.2026 14:05:09");
  EXPECT_EQ(timestampText(moment.addMSecs(999), german), "16.12.2026 14:05:10");
  EXPECT_EQ(timestampText(moment, germanNames), "16. Dezember 2026 14:05:09");
  // Pattern and moment equal those of the line before and only the locale differs, so the month
  // name alone tells the two apart.
  EXPECT_EQ(timestampText(moment, englishNames), "16. December 2026 14:05:09");
  EXPECT_EQ(timestampText(moment.addDays(1), englishNames), "17. December 2026 14:05:09");
  // The first call once more: the formats used in between must leave no trace.
  EXPECT_EQ(timestampText(moment, german), "16.12.2026 14:05:09");
}

TEST(TimestampText, FollowsTheUsersSettings) {
  // The tests run with LC_ALL=de_DE.UTF-8, whose short date has a four-digit year.
  EXPECT_EQ(timestampText(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "02.01.2026 03:04:05");
}

// An OLE date counts days from 30 December 1899, with the time of day as the fraction: 46372.25 is
// 16 December 2026 plus a quarter of a day, 06:00.
TEST(OleDate, ToDateTime) {
  struct Case {
    double ole;
    QDate date;
    QTime time;
  };
  // The offset 1e-10 is about 8.64 µs, far below half a millisecond, so 1.0 - 1e-10 rounds up to
  // midnight of the next day. The time must then read 00:00 and the date must move with it. In the
  // last two rows 2.5 / 24 is 02:30.
  const Case cases[] = {
      {0.0, QDate(1899, 12, 30), QTime(0, 0)},
      {2.0, QDate(1900, 1, 1), QTime(0, 0)},
      {2.5, QDate(1900, 1, 1), QTime(12, 0)},
      {46372.25, QDate(2026, 12, 16), QTime(6, 0)},
      // Negative dates count the fraction forward from midnight: -1.25 is 29 Dec 1899, 06:00.
      {-1.25, QDate(1899, 12, 29), QTime(6, 0)},
      {-109205.0, QDate(1601, 1, 1), QTime(0, 0)},
      // Rounding to the millisecond may carry into the next day.
      {1.0 - 1e-10, QDate(1899, 12, 31), QTime(0, 0)},
      // Before the epoch the carry still goes forward: just before midnight of 29 Dec 1899.
      {-2.0 + 1e-10, QDate(1899, 12, 30), QTime(0, 0)},
      {46372.0 + 1.0 / 86'400'000.0, QDate(2026, 12, 16), QTime(0, 0, 0, 1)},
      // In Europe/Berlin 02:30 on 31 March 2024 lies in the spring gap, 02:30 on 27 October 2024
      // in the doubled hour. Neither field may move.
      {45382.0 + 2.5 / 24, QDate(2024, 3, 31), QTime(2, 30)},
      {45592.0 + 2.5 / 24, QDate(2024, 10, 27), QTime(2, 30)},
  };
  // The object has a name so that it lives to the end of the test; a temporary would be gone
  // before the loop starts.
  const testsupport::InTimeZone berlin("Europe/Berlin");
  for (const auto& c : cases) {
    const QDateTime moment = oleDateToDateTime(c.ole);
    // A local time inside the spring gap does not exist, and a QDateTime made from it may be
    // invalid or an hour off. Validity, date and time are therefore checked one by one.
    EXPECT_TRUE(moment.isValid()) << c.ole;
    EXPECT_EQ(moment.date(), c.date) << c.ole;
    EXPECT_EQ(moment.time(), c.time) << c.ole;
  }
}

TEST(ValueText, PerType) {
  struct Case {
    const char* name;
    Variant value;
    QString expected;
  };
  // A float has to be written with float precision: 0.1f widened to double would show as
  // 0,100000001490116. A double gets at most 15 digits, as 1/3 shows. The extreme integers catch a
  // detour through a narrower or signed type, for instance 4294967295 turning into -1.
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
      {"date", Variant::fromDate(46372.25), "16.12.2026 06:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueText(c.value, de), c.expected) << c.name;
  }
  // The same value as in the table, but with a point: the decimal sign follows the locale passed
  // in.
  EXPECT_EQ(valueText(Variant::fromR4(3.5f), us), "3.5");
}

// Checks that compound values stay on one line and that long ones are cut. Elements are written by
// the same rules as single values, so a record in an array or in another record keeps its own
// braces.
TEST(ValueText, EveryKindOnOneLine) {
  using namespace opcua::com;
  std::vector<Variant> twentyFive;
  for (int i = 1; i <= 25; ++i) twentyFive.push_back(Variant(i));
  // One element more than the 20 that are shown, the smallest array that is cut. The row with
  // exactly 20 must have no ellipsis.
  std::vector<Variant> twentyOne(twentyFive.begin(), twentyFive.begin() + 21);
  // The bytes count from 0 to 39. The first 32, up to 1F, are shown, and the total of 40 stands in
  // brackets after the ellipsis.
  std::vector<std::uint8_t> forty(40);
  for (std::size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<std::uint8_t>(i);
  // Used alone, inside another record and inside an array, so all three rows must show the same
  // inner text.
  const Variant buildInfo =
      Variant::fromRecord(u"BuildInfo", {u"ProductName", u"BuildDate"},
                          {Variant::fromString(u"Tervalo"), Variant::fromDate(46372.25)});
  struct Case {
    const char* name;
    Variant value;
    QString expected;
  };
  // A byte string is written in hex and an array of Byte as decimal numbers, although both hold
  // bytes. Dimensions go in front only where they are given, and a negative one shows as 0. A null
  // or an empty text inside an array leaves an empty place between the commas, so the positions of
  // the others stay readable.
  const Case cases[] = {
      {"status code", Variant::fromError(0x80340000), "BadNodeIdUnknown"},
      {"status Good", Variant::fromError(0), "Good"},
      {"byte string in hex", Variant::fromByteString({0x00, 0x01, 0x7F, 0x80, 0xFF}),
       "00 01 7F 80 FF"},
      {"empty byte string", Variant::fromByteString({}), ""},
      {"long byte string capped", Variant::fromByteString(forty),
       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C "
       "1D 1E 1F … (40 Bytes)"},
      {"array of Byte as numbers", Variant::fromBytes({0, 1, 255}), "{0, 1, 255}"},
      {"array", Variant::fromArray(VT_I4, {Variant(1), Variant(2), Variant(3)}), "{1, 2, 3}"},
      {"empty array", Variant::fromArray(VT_I4, {}), "{}"},
      {"reals with decimal comma",
       Variant::fromArray(VT_R8, {Variant::fromR8(-0.5), Variant::fromR8(1e300)}),
       "{-0,5, 1E+300}"},
      {"texts, one empty",
       Variant::fromArray(VT_BSTR, {Variant::fromString(u"eins"), Variant::fromString(u""),
                                    Variant::fromString(u"drei")}),
       "{eins, , drei}"},
      {"mixed variants",
       Variant::fromArray(VT_VARIANT, {Variant::fromBool(false), Variant::fromError(0x80000000),
                                       Variant::fromDate(46372.0)}),
       "{False, Bad, 16.12.2026}"},
      {"twenty shown",
       Variant::fromArray(VT_I4, std::vector<Variant>(twentyFive.begin(), twentyFive.begin() + 20)),
       "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}"},
      {"the 21st counted", Variant::fromArray(VT_I4, twentyOne),
       "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, … (21 Werte)}"},
      {"matrix, the last index fastest",
       Variant::fromArray(VT_I4, std::vector<Variant>(twentyFive.begin(), twentyFive.begin() + 6),
                          {2, 3}),
       "[2×3] {1, 2, 3, 4, 5, 6}"},
      {"matrix capped", Variant::fromArray(VT_I4, twentyFive, {5, 5}),
       "[5×5] {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
       "… (25 Werte)}"},
      {"three dimensions of bytes", Variant::fromBytes({1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2}),
       "[2×2×2] {1, 2, 3, 4, 5, 6, 7, 8}"},
      {"empty matrix", Variant::fromArray(VT_I4, {}, {0, 3}), "[0×3] {}"},
      {"no elements, a dimension below 0", Variant::fromArray(VT_I4, {}, {-1, 2}), "[0×2] {}"},
      {"many dimensions of one",
       Variant::fromArray(VT_I4, {Variant(7)}, std::vector<std::int32_t>(4, 1)), "[1×1×1×1] {7}"},
      {"array of byte strings",
       Variant::fromArray(VT_VARIANT, {Variant::fromByteString({0xAB}), Variant::null()}),
       "{AB, }"},
      {"record", buildInfo, "BuildInfo {ProductName: Tervalo, BuildDate: 16.12.2026 06:00:00}"},
      {"nested record",
       Variant::fromRecord(u"ServerStatusDataType", {u"State", u"BuildInfo"},
                           {Variant::fromString(u"Running"), buildInfo}),
       "ServerStatusDataType {State: Running, BuildInfo: BuildInfo {ProductName: Tervalo, "
       "BuildDate: 16.12.2026 06:00:00}}"},
      {"record without fields", Variant::fromRecord(u"DataValue", {}, {}), "DataValue {}"},
      {"opaque record", Variant::fromOpaqueRecord(u"ns=2;i=5001", {1, 2, 3}),
       "Struktur ns=2;i=5001 (3 Bytes)"},
      {"array of records",
       Variant::fromArray(VT_VARIANT, {Variant::fromOpaqueRecord(u"ns=2;i=5001", {}), buildInfo}),
       "{Struktur ns=2;i=5001 (0 Bytes), BuildInfo {ProductName: Tervalo, BuildDate: 16.12.2026 "
       "06:00:00}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueText(c.value, de), c.expected) << c.name;
  }
}

#pragma once

#include <QLocale>
#include <QString>
#include <string_view>

// The user's short date and long time format as Qt format strings, with the locale that names
// the months, days and AM/PM in them.
struct DateTimeFormats {
  QString shortDate;
  QString longTime;
  QLocale names;
};

// A C library date or time format (strftime conversions) as a Qt format string; "%r" stands for
// twelveHour, the locale's 12-hour time format. A time-zone designator is dropped. Empty when
// format is empty or holds a conversion that Qt cannot show alike.
QString qtFormatFromStrftime(std::string_view format, std::string_view twelveHour);

// The formats the C library reports for LC_TIME of the locale cLocale ("" for the user's own
// settings in the environment); where it gives none, the patterns of qtLocale.
DateTimeFormats dateTimeFormatsOf(const char* cLocale, const QLocale& qtLocale);

// The user's own formats, taken once: dateTimeFormatsOf("", QLocale::system()).
const DateTimeFormats& userDateTimeFormats();

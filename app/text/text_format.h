#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>

#include "date_time_formats.h"

namespace opcua::com {
class Variant;
}

// The date in the short date format, then, unless the time of day is exactly 00:00:00.000, a
// blank and the time in the long time format, without a time-zone designator.
QString timestampText(const QDateTime& moment,
                      const DateTimeFormats& formats = userDateTimeFormats());

// An OLE automation date (days since 1899-12-30; for negative dates the fraction still counts
// forward from midnight) as its date and time fields, to the millisecond. The result carries
// no time-zone rule (a UTC date-time), so no daylight-saving change moves or voids a field, as
// it would for a local 02:30 inside the spring gap.
QDateTime oleDateToDateTime(double oleDate);

// Text of a value as the pane shows it, on one line: empty for empty and null, decimal
// integers, reals with the locale's decimal separator, dates as timestamp texts, status codes
// by name, byte strings in hex (the first 32 bytes), arrays as "{1, 2, 3}" and matrices as
// "[2×3] {1, 2, 3, 4, 5, 6}" (the first 20 elements, then "… (N Werte)"), structures by
// their type and fields ("BuildInfo {ProductUri: …, …}") or, undecoded, by their encoding id
// and size ("Struktur ns=2;i=5001 (12 Bytes)"). Parts are shown as values in turn.
QString valueText(const opcua::com::Variant& value, const QLocale& locale = QLocale::system(),
                  const DateTimeFormats& dates = userDateTimeFormats());

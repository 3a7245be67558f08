#include "text_format.h"

#include <stdexcept>

#include "opcua/com.h"

QString timestampText(const QDateTime& moment, const DateTimeFormats& formats) {
  const QString date = formats.names.toString(moment.date(), formats.shortDate);
  if (moment.time() == QTime(0, 0)) return date;
  return date + u' ' + formats.names.toString(moment.time(), formats.longTime);
}

QDateTime oleDateToDateTime(double oleDate) {
  static const QDate epoch(1899, 12, 30);
  const opcua::com::OleDateParts parts = opcua::com::splitOleDate(oleDate);
  return QDateTime(epoch.addDays(parts.days),
                   QTime::fromMSecsSinceStartOfDay(static_cast<int>(parts.millisecondOfDay)),
                   Qt::UTC);
}

QString valueText(const opcua::com::Variant& value, const QLocale& locale,
                  const DateTimeFormats& dates) {
  using namespace opcua::com;
  QLocale numbers = locale;
  numbers.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  if (value.isArray()) {
    throw std::runtime_error("Ein Feld von Werten hat keine Textdarstellung");
  }
  switch (value.vt()) {
    case VT_EMPTY:
    case VT_NULL:
      return {};
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
      return QString::number(value.toInt64());
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
      return QString::number(value.toUInt64());
    case VT_R4:
      return numbers.toString(value.toDouble(), 'g', 7);
    case VT_R8:
      return numbers.toString(value.toDouble(), 'g', 15);
    case VT_BOOL:
      return value.toInt64() != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case VT_BSTR:
      return QString::fromStdU16String(value.toString());
    case VT_DATE:
      return timestampText(oleDateToDateTime(value.toDouble()), dates);
    default:
      throw std::runtime_error("Wert vom Typ " + std::to_string(value.vt()) +
                               " hat keine Textdarstellung");
  }
}

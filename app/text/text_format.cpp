#include "text_format.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "opcua/com.h"

namespace {

// The text of the last date or time a format was asked for: the pane shows many timestamps of
// the same day and second in a row, and QLocale reads its format string anew at every call.
template <class Value>
class LastText {
 public:
  const QString& of(const Value& value, const QString& format, const QLocale& names) {
    if (!(value == value_ && format == format_ && names == names_)) {
      text_ = names.toString(value, format);
      value_ = value;
      format_ = format;
      names_ = names;
    }
    return text_;
  }

 private:
  Value value_;
  QString format_;
  QLocale names_;
  QString text_;
};

}  // namespace

QString timestampText(const QDateTime& moment, const DateTimeFormats& formats) {
  thread_local LastText<QDate> dates;
  thread_local LastText<QTime> times;
  const QString& date = dates.of(moment.date(), formats.shortDate, formats.names);
  const QTime time = moment.time();
  if (time == QTime(0, 0)) return date;
  // A format without milliseconds shows every moment of a second alike.
  const QTime shown =
      formats.longTime.contains(u'z') ? time : QTime(time.hour(), time.minute(), time.second());
  return date + u' ' + times.of(shown, formats.longTime, formats.names);
}

QDateTime oleDateToDateTime(double oleDate) {
  static const QDate epoch(1899, 12, 30);
  const opcua::com::OleDateParts parts = opcua::com::splitOleDate(oleDate);
  return QDateTime(epoch.addDays(parts.days),
                   QTime::fromMSecsSinceStartOfDay(static_cast<int>(parts.millisecondOfDay)),
                   Qt::UTC);
}

namespace {

using opcua::com::Variant;

// An array shows at most this many elements, a byte string this many bytes.
constexpr std::size_t kElementsShown = 20;
constexpr std::size_t kBytesShown = 32;

// Writes one value's text; arrays, matrices and records by their parts, each part as a value.
class ValueWriter {
 public:
  ValueWriter(const QLocale& locale, const DateTimeFormats& dates)
      : numbers_(locale), dates_(dates) {
    numbers_.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  }

  void value(const Variant& v) {
    if (v.isByteString()) return byteString(v.bytes());
    if (v.isArray()) return array(v);
    if (v.isRecord()) return record(v);
    out_ += scalar(v);
  }

  QString take() { return std::move(out_); }

 private:
  QString scalar(const Variant& v) const {
    using namespace opcua::com;
    switch (v.vt()) {
      case VT_EMPTY:
      case VT_NULL:
        return {};
      case VT_I1:
      case VT_I2:
      case VT_I4:
      case VT_I8:
        return QString::number(v.toInt64());
      case VT_UI1:
      case VT_UI2:
      case VT_UI4:
      case VT_UI8:
        return QString::number(v.toUInt64());
      case VT_R4:
        return numbers_.toString(v.toDouble(), 'g', 7);
      case VT_R8:
        return numbers_.toString(v.toDouble(), 'g', 15);
      case VT_BOOL:
        return v.toInt64() != 0 ? QStringLiteral("True") : QStringLiteral("False");
      case VT_BSTR:
        return QString::fromStdU16String(v.toString());
      case VT_DATE:
        return timestampText(oleDateToDateTime(v.toDouble()), dates_);
      case VT_ERROR:
        return QString::fromStdU16String(UAStatusCode(v.toError()).toString());
      default:
        throw std::runtime_error("Wert vom Variant-Typ " + std::to_string(v.vt()) +
                                 " hat keine Textdarstellung");
    }
  }

  void byteString(const std::vector<std::uint8_t>& bytes) {
    const std::size_t shown = std::min(bytes.size(), kBytesShown);
    for (std::size_t i = 0; i < shown; ++i) {
      static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
      if (i > 0) out_ += u' ';
      out_ += QChar(kDigits[bytes[i] >> 4]);
      out_ += QChar(kDigits[bytes[i] & 0xF]);
    }
    if (shown < bytes.size()) out_ += QStringLiteral(" … (%1 Bytes)").arg(bytes.size());
  }

  // {1, 2, 3}; a matrix as its dimensions, then its elements in the order of the wire, the last
  // index running fastest (OPC 10000-6, 5.2.2.16): "[2×3] {1, 2, 3, 4, 5, 6}". Flat rather than
  // nested, so that a server's thousand dimensions of 1 cost one bracket each, not a thousand
  // per element. After kElementsShown elements the rest is counted, "… (N Werte)".
  void array(const Variant& v) {
    const std::vector<std::int32_t>& dimensions = v.dimensions();
    if (dimensions.size() > 1) {
      out_ += u'[';
      for (std::size_t i = 0; i < dimensions.size(); ++i) {
        if (i > 0) out_ += u'×';
        out_ += QString::number(std::max(dimensions[i], 0));
      }
      out_ += QStringLiteral("] ");
    }
    const std::size_t count = v.isByteArray() ? v.bytes().size() : v.elements().size();
    out_ += u'{';
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out_ += QStringLiteral(", ");
      if (i == kElementsShown) {
        out_ += QStringLiteral("… (%1 Werte)").arg(count);
        break;
      }
      if (v.isByteArray()) {
        out_ += QString::number(v.bytes()[i]);
      } else {
        value(v.elements()[i]);
      }
    }
    out_ += u'}';
  }

  // ServerStatusDataType {StartTime: …, State: Running, …}; a structure the component does not
  // decode as "Struktur ns=2;i=5001 (12 Bytes)".
  void record(const Variant& v) {
    const QString type = QString::fromStdU16String(v.typeName());
    if (v.isOpaqueRecord()) {
      out_ += QStringLiteral("Struktur %1 (%2 Bytes)").arg(type).arg(v.body().size());
      return;
    }
    out_ += type + QStringLiteral(" {");
    for (std::size_t i = 0; i < v.fieldValues().size(); ++i) {
      if (i > 0) out_ += QStringLiteral(", ");
      out_ += QString::fromStdU16String(v.fieldNames()[i]) + QStringLiteral(": ");
      value(v.fieldValues()[i]);
    }
    out_ += u'}';
  }

  QLocale numbers_;
  const DateTimeFormats& dates_;
  QString out_;
};

}  // namespace

QString valueText(const opcua::com::Variant& value, const QLocale& locale,
                  const DateTimeFormats& dates) {
  ValueWriter writer(locale, dates);
  writer.value(value);
  return writer.take();
}

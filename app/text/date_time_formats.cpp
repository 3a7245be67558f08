#include "date_time_formats.h"

#include <langinfo.h>
#include <locale.h>

#include <string>

namespace {

// Builds a Qt format: fields as they are, literal text quoted where Qt would read it as fields.
class QtFormatBuilder {
 public:
  void literal(char c) { literal_ += c; }
  void field(const char* qt) {
    flushLiteral();
    out_ += QLatin1StringView(qt);
  }
  QString finish() {
    flushLiteral();
    return out_.trimmed();
  }

 private:
  // Letters are quoted; a quote is written as two, outside quotes, which Qt reads as one.
  void flushLiteral() {
    bool quoted = false;
    for (const QChar c : QString::fromUtf8(literal_)) {
      if (c == u'\'' || (!c.isLetter() && !quoted)) {
        if (quoted) out_ += u'\'';
        quoted = false;
        out_ += c == u'\'' ? QStringLiteral("''") : QString(c);
        continue;
      }
      if (!quoted) out_ += u'\'';
      quoted = true;
      out_ += c;
    }
    if (quoted) out_ += u'\'';
    literal_.clear();
  }

  QString out_;
  std::string literal_;
};

// The Qt field for one conversion; unpadded ("%-d") where the flag asks for it. Null for a
// conversion that has no Qt field of the same meaning.
const char* qtField(char conversion, bool unpadded) {
  switch (conversion) {
    case 'd':
      return unpadded ? "d" : "dd";
    case 'e':
      return "d";
    case 'm':
      return unpadded ? "M" : "MM";
    case 'y':
      return "yy";
    case 'Y':
      return "yyyy";
    case 'H':
      return unpadded ? "H" : "HH";
    case 'k':
      return "H";
    case 'I':
      return unpadded ? "h" : "hh";
    case 'l':
      return "h";
    case 'M':
      return unpadded ? "m" : "mm";
    case 'S':
      return unpadded ? "s" : "ss";
    case 'p':
      return "AP";
    case 'P':
      return "ap";
    case 'a':
      return "ddd";
    case 'A':
      return "dddd";
    case 'b':
    case 'h':
      return "MMM";
    case 'B':
      return "MMMM";
    default:
      return nullptr;
  }
}

bool translate(std::string_view format, std::string_view twelveHour, QtFormatBuilder& out,
               int depth = 0) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.literal(format[i]);
      continue;
    }
    if (++i == format.size()) return false;
    bool unpadded = false;
    while (format[i] == '-' || format[i] == '_') {
      unpadded = true;
      if (++i == format.size()) return false;
    }
    const char c = format[i];
    if (const char* field = qtField(c, unpadded)) {
      out.field(field);
    } else if (c == 'T' || c == 'R' || c == 'D' || c == 'F' || c == 'r') {
      const std::string_view composite = c == 'T'   ? "%H:%M:%S"
                                         : c == 'R' ? "%H:%M"
                                         : c == 'D' ? "%m/%d/%y"
                                         : c == 'F' ? "%Y-%m-%d"
                                                    : twelveHour;
      // A locale whose 12-hour format is empty or refers to itself again gets no translation.
      if (composite.empty() || depth > 2 || !translate(composite, twelveHour, out, depth + 1)) {
        return false;
      }
    } else if (c == 'n' || c == 't') {
      out.literal(' ');
    } else if (c == '%') {
      out.literal('%');
    } else if (c != 'Z' && c != 'z') {
      // Among others %E and %O, an era or alternative digits, which Qt's fields do not know.
      return false;
    }
  }
  return true;
}

// Qt's own long time pattern carries the time-zone designator ("t", "tt", ...) that timestamps
// never show.
QString withoutZone(const QString& format) {
  QString out;
  out.reserve(format.size());
  bool quoted = false;
  for (const QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    out += c;
  }
  return out.trimmed();
}

}  // namespace

QString qtFormatFromStrftime(std::string_view format, std::string_view twelveHour) {
  QtFormatBuilder out;
  if (format.empty() || !translate(format, twelveHour, out)) return {};
  return out.finish();
}

DateTimeFormats dateTimeFormatsOf(const char* cLocale, const QLocale& qtLocale) {
  DateTimeFormats formats{{}, {}, qtLocale};
  if (locale_t c = newlocale(LC_TIME_MASK, cLocale, locale_t{})) {
    const std::string_view twelveHour = nl_langinfo_l(T_FMT_AMPM, c);
    formats.shortDate = qtFormatFromStrftime(nl_langinfo_l(D_FMT, c), twelveHour);
    formats.longTime = qtFormatFromStrftime(nl_langinfo_l(T_FMT, c), twelveHour);
    freelocale(c);
  }
  if (formats.shortDate.isEmpty()) formats.shortDate = qtLocale.dateFormat(QLocale::ShortFormat);
  if (formats.longTime.isEmpty()) {
    formats.longTime = withoutZone(qtLocale.timeFormat(QLocale::LongFormat));
  }
  return formats;
}

const DateTimeFormats& userDateTimeFormats() {
  static const DateTimeFormats formats = dateTimeFormatsOf("", QLocale::system());
  return formats;
}

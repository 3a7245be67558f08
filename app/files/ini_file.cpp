#include "ini_file.h"

#include <QFile>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringView>

namespace {

QStringView stripBlanks(QStringView s) {
  while (!s.isEmpty() && (s.front() == u' ' || s.front() == u'\t')) s = s.sliced(1);
  while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'\t')) s.chop(1);
  return s;
}

QStringView stripQuotes(QStringView s) {
  if (s.size() >= 2 && (s.front() == u'"' || s.front() == u'\'') && s.back() == s.front()) {
    return s.sliced(1, s.size() - 2);
  }
  return s;
}

// Calls f(line) for each line; CR LF, LF and a lone CR all end a line.
template <typename F>
bool forEachLine(QStringView text, F&& f) {
  qsizetype start = 0;
  const qsizetype n = text.size();
  while (start <= n) {
    qsizetype end = start;
    while (end < n && text[end] != u'\n' && text[end] != u'\r') ++end;
    if (f(text.sliced(start, end - start))) return true;
    if (end >= n) break;
    start = end + ((text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1);
  }
  return false;
}

}  // namespace

QString decodeIniBytes(const QByteArray& bytes) {
  const auto encoding = QStringConverter::encodingForData(bytes);
  QStringDecoder decoder(encoding.value_or(QStringConverter::System));
  return decoder.decode(bytes);
}

IniFile::IniFile(const QString& path) {
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) text_ = decodeIniBytes(file.readAll());
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
  bool inSection = false;
  bool seenSection = false;
  QString result = defaultValue;
  forEachLine(text_, [&](QStringView raw) {
    const QStringView line = stripBlanks(raw);
    if (line.startsWith(u'[')) {
      const qsizetype close = line.indexOf(u']');
      const QStringView name = stripBlanks(line.sliced(1, (close < 0 ? line.size() : close) - 1));
      // Only the first section of a name counts; a later one with the same name is not read.
      if (inSection) seenSection = true;
      inSection = !seenSection && name.compare(section, Qt::CaseInsensitive) == 0;
      return false;
    }
    if (!inSection) return false;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) return false;
    if (stripBlanks(line.first(eq)).compare(key, Qt::CaseInsensitive) != 0) return false;
    const QStringView value = stripQuotes(stripBlanks(line.sliced(eq + 1)));
    result = value.first(std::min(kMaxValueLength, value.size())).toString();
    return true;
  });
  return result;
}

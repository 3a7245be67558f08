/*
 * Parses an INI file once into a hash and answers lookups from it. The constructor decodes the
 * bytes, splits them into lines and stores each accepted value under indexKey's folded name;
 * readString builds the same key, which makes lookups ignore case. Text before the first section
 * header is skipped.
 */
#include "ini_file.h"

#include <QFile>
#include <QSet>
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
  // The size check keeps a single quote from counting as both ends; a lone quote or an unmatched
  // pair stays in the value.
  if (s.size() >= 2 && (s.front() == u'"' || s.front() == u'\'') && s.back() == s.front()) {
    return s.sliced(1, s.size() - 2);
  }
  return s;
}

// Calls f(line) for each line; CR LF, LF and a lone CR all end a line.
template <typename F>
void forEachLine(QStringView text, F&& f) {
  qsizetype start = 0;
  const qsizetype n = text.size();
  while (start <= n) {
    qsizetype end = start;
    while (end < n && text[end] != u'\n' && text[end] != u'\r') ++end;
    f(text.sliced(start, end - start));
    if (end >= n) break;
    // CR LF is stepped over as one: in "a\r\nb" end is 1 and the next line starts at 3, with no
    // empty line between.
    start = end + ((text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1);
  }
}

QString indexKey(QStringView section, QStringView key) {
  // No line holds a line break, so it separates the names clearly: section "ab" with key "c"
  // differs from "a" with "bc".
  return section.toString().toCaseFolded() + QChar(u'\n') + key.toString().toCaseFolded();
}

}  // namespace

QString decodeIniBytes(const QByteArray& bytes) {
  const auto encoding = QStringConverter::encodingForData(bytes);
  QStringDecoder decoder(encoding.value_or(QStringConverter::System));
  return decoder.decode(bytes);
}

IniFile::IniFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QString text = decodeIniBytes(file.readAll());
  QSet<QString> seenSections;
  QString section;
  bool inSection = false;
  forEachLine(text, [&](QStringView raw) {
    const QStringView line = stripBlanks(raw);
    if (line.startsWith(u'[')) {
      const qsizetype close = line.indexOf(u']');
      section = stripBlanks(line.sliced(1, (close < 0 ? line.size() : close) - 1)).toString();
      // Only the first section of a name counts; a later one with the same name is not read.
      const QString folded = section.toCaseFolded();
      inSection = !seenSections.contains(folded);
      seenSections.insert(folded);
      return;
    }
    if (!inSection) return;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) return;
    // Blanks go first, then quotes, so blanks inside the quotes survive.
    const QStringView value = stripQuotes(stripBlanks(line.sliced(eq + 1)));
    // The first line of a key wins.
    const QString key = indexKey(section, stripBlanks(line.first(eq)));
    if (!values_.contains(key)) {
      values_.insert(key, value.first(std::min(kMaxValueLength, value.size())).toString());
    }
  });
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
  // A key with nothing after its equals sign gives an empty string, not defaultValue.
  return values_.value(indexKey(section, key), defaultValue);
}

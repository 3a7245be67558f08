/*
 * Decodes a file's bytes and indexes its lines in one pass inside the constructor; the lookups
 * afterwards use only that index and do not touch the file again. Section and key names are
 * case-folded both when stored and when asked for, so the two sides must keep folding alike. When
 * the path is missing, is a folder or cannot be opened, the constructor returns before parsing:
 * the index stays empty and reading_ tells the reason.
 */
#include "ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringView>

#include "windows_1252.h"

namespace {

QStringView stripBlanks(QStringView s) {
  while (!s.isEmpty() && (s.front() == u' ' || s.front() == u'\t')) s = s.sliced(1);
  while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'\t')) s.chop(1);
  return s;
}

// Only a matching pair is dropped, and only one. The size check keeps a lone quote, which is its
// own first and last character, from being cut to a negative length.
QStringView stripQuotes(QStringView s) {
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
  // start may equal n, so empty text, or text ending in a line break, still yields one last empty
  // line.
  while (start <= n) {
    qsizetype end = start;
    while (end < n && text[end] != u'\n' && text[end] != u'\r') ++end;
    f(text.sliced(start, end - start));
    if (end >= n) break;
    start = end + ((text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1);
  }
}

QString indexKey(QStringView section, QStringView key) {
  // Names read from the file cannot contain a line break, so as a separator it keeps section "ab"
  // with key "c" apart from section "a" with key "bc".
  return section.toString().toCaseFolded() + QChar(u'\n') + key.toString().toCaseFolded();
}

}  // namespace

QString decodeIniBytes(const QByteArray& bytes) {
  if (const auto marked = QStringConverter::encodingForData(bytes)) {
    QStringDecoder decoder(*marked);
    return decoder.decode(bytes);
  }
  // Stateless makes an incomplete sequence at the end an error instead of input to be continued: a
  // final byte 0xE4, "ä" in Windows-1252, then leads to the fallback.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8.decode(bytes);
  return utf8.hasError() ? decodeWindows1252(bytes) : text;
}

IniFile::IniFile(const QString& path) : path_(path) {
  const QFileInfo info(path);
  if (!info.exists()) {
    reading_ = Reading::Missing;
    return;
  }
  if (info.isDir()) {
    reading_ = Reading::Folder;
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    reading_ = Reading::Unreadable;
    readError_ = file.errorString();
    return;
  }
  const QString text = decodeIniBytes(file.readAll());
  QString section;
  QString folded;
  bool inSection = false;
  forEachLine(text, [&](QStringView raw) {
    const QStringView line = stripBlanks(raw);
    if (line.startsWith(u'[')) {
      const qsizetype close = line.indexOf(u']');
      // Without a closing bracket the rest of the line is the name: "[Netz" reads as "Netz".
      section = stripBlanks(line.sliced(1, (close < 0 ? line.size() : close) - 1)).toString();
      // Only the first section of a name counts; a later one with the same name is not read.
      folded = section.toCaseFolded();
      // Asked before the insert below, after which every section would look like a repeated one.
      inSection = !sections_.contains(folded);
      sections_.insert(folded);
      return;
    }
    if (!inSection) return;
    // The first equals sign splits the line, so a value may itself contain more of them.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) return;
    // Blanks go before the quotes do, so blanks inside the quotes survive.
    const QStringView value = stripQuotes(stripBlanks(line.sliced(eq + 1)));
    // The first line of a key wins.
    const QStringView name = stripBlanks(line.first(eq));
    const QString key = indexKey(section, name);
    if (!values_.contains(key)) {
      values_.insert(key, value.first(std::min(kMaxValueLength, value.size())).toString());
      keys_.append({folded, name.toString()});
    }
  });
}

bool IniFile::hasSection(const QString& section) const {
  return sections_.contains(section.toCaseFolded());
}

bool IniFile::contains(const QString& section, const QString& key) const {
  return values_.contains(indexKey(section, key));
}

QList<QString> IniFile::keysOf(const QString& section) const {
  const QString folded = section.toCaseFolded();
  QList<QString> keys;
  for (const auto& [inSection, key] : keys_) {
    if (inSection == folded) keys.append(key);
  }
  return keys;
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
  // The default stands in only for an absent key; a key present with nothing after its equals sign
  // gives an empty string.
  return values_.value(indexKey(section, key), defaultValue);
}

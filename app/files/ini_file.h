#pragma once

#include <QHash>
#include <QString>

// Reads the program's INI file the way the Windows profile reader does: section and key names
// compared without regard to letter case, the first match wins, blanks around names and values
// dropped, one pair of surrounding quotes dropped, values cut at 2047 characters. A missing or
// unreadable file reads as empty, so every key falls back to its default. Never writes. The file
// is read and indexed once, so that a large file costs one pass, not one per key.
class IniFile {
 public:
  explicit IniFile(const QString& path);

  QString readString(const QString& section, const QString& key, const QString& defaultValue) const;

  static constexpr qsizetype kMaxValueLength = 2047;

 private:
  // The value of each key of the first section of each name, by folded section and key name.
  QHash<QString, QString> values_;
};

// Decodes the bytes of an INI file: UTF-8 or UTF-16 (either byte order) when a byte-order mark
// says so, otherwise the system code page.
QString decodeIniBytes(const QByteArray& bytes);

#pragma once

#include <QHash>
#include <QList>
#include <QSet>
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

  // Whether the file could be read, and why not.
  enum class Reading { Read, Missing, Folder, Unreadable };
  Reading reading() const { return reading_; }
  // The system's reason when the file is there but could not be read.
  QString readError() const { return readError_; }
  const QString& path() const { return path_; }

  bool hasSection(const QString& section) const;
  bool contains(const QString& section, const QString& key) const;
  // The keys of the first section of that name as the file spells them, each once (the line that
  // counts), in the file's order.
  QList<QString> keysOf(const QString& section) const;

  static constexpr qsizetype kMaxValueLength = 2047;

 private:
  QString path_;
  Reading reading_ = Reading::Read;
  QString readError_;
  // The value of each key of the first section of each name, by folded section and key name.
  QHash<QString, QString> values_;
  QSet<QString> sections_;
  // Folded section name, then the key as spelt.
  QList<std::pair<QString, QString>> keys_;
};

// Decodes the bytes of an INI file: UTF-8 or UTF-16 (either byte order) when a byte-order mark
// says so; without one, as UTF-8 when the bytes are valid UTF-8, else as Windows-1252, the ANSI
// code page the program's users' files are written in.
QString decodeIniBytes(const QByteArray& bytes);

#pragma once

#include <QSaveFile>
#include <QString>
#include <QStringEncoder>

// Writes a log file as a whole: each line ended by CR LF, in the system code page, with a UTF-8
// byte-order mark where that code page is UTF-8. The text goes to a temporary file beside the
// target, which replaces the old file only when everything was written; a failure throws
// std::runtime_error and leaves the old file as it was.
// What a log file begins with: the UTF-8 byte-order mark where the system code page is UTF-8,
// nothing otherwise.
QByteArray logFileHeader();

class LogFileWriter {
 public:
  explicit LogFileWriter(const QString& path);
  void writeLine(QStringView line);
  void commit();

 private:
  void flushBuffer();
  [[noreturn]] void fail(const char* what);

  QSaveFile file_;
  QStringEncoder encoder_;
  QByteArray buffer_;
};

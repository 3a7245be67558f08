#pragma once

#include <QSaveFile>
#include <QString>
#include <QStringEncoder>

// Writes a log file as a whole, in the log files' text (log_line.h). The text goes to a temporary
// file beside the target, which replaces the old file only when everything was written; a failure
// throws std::runtime_error and leaves the old file as it was.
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

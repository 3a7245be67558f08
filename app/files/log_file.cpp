/*
 * Encodes lines into a buffer and writes it out in large blocks. writeLine fills the buffer;
 * commit writes the rest and makes QSaveFile put the file in place, so without commit the target
 * is not replaced.
 */
#include "log_file.h"

#include <stdexcept>

#include "log_line.h"

namespace {

constexpr qsizetype kFlushSize = 1 << 20;

}  // namespace

LogFileWriter::LogFileWriter(const QString& path) : file_(path), encoder_(kLogCodePage) {
  if (!file_.open(QIODevice::WriteOnly)) fail("Anlegen");
  buffer_.reserve(kFlushSize + 4096);
  buffer_.append(logFileHeader());
}

void LogFileWriter::writeLine(QStringView line) {
  appendLogLine(encoder_, buffer_, line);
  if (buffer_.size() >= kFlushSize) flushBuffer();
}

void LogFileWriter::commit() {
  flushBuffer();
  if (!file_.commit()) fail("Schreiben");
}

void LogFileWriter::flushBuffer() {
  if (file_.write(buffer_) != buffer_.size()) fail("Schreiben");
  buffer_.clear();
}

void LogFileWriter::fail(const char* what) {
  // Built before cancelWriting, so the text carries the error of the step that failed.
  const QString text = QStringLiteral("%1 von %2 fehlgeschlagen: %3")
                           .arg(QString::fromLatin1(what), file_.fileName(), file_.errorString());
  file_.cancelWriting();
  throw std::runtime_error(text.toStdString());
}

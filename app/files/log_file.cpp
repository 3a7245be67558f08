#include "log_file.h"

#include <stdexcept>

namespace {

constexpr qsizetype kFlushSize = 1 << 20;

bool systemCodePageIsUtf8() {
  QStringEncoder encoder(QStringConverter::System);
  const QByteArray probe = encoder.encode(u"\u00e4");
  return probe == QByteArray("\xc3\xa4");
}

}  // namespace

QByteArray logFileHeader() {
  return systemCodePageIsUtf8() ? QByteArray("\xEF\xBB\xBF") : QByteArray();
}

LogFileWriter::LogFileWriter(const QString& path)
    : file_(path), encoder_(QStringConverter::System) {
  if (!file_.open(QIODevice::WriteOnly)) fail("Anlegen");
  buffer_.reserve(kFlushSize + 4096);
  buffer_.append(logFileHeader());
}

void LogFileWriter::writeLine(QStringView line) {
  // Encoded straight into the buffer: no temporary array per line.
  const qsizetype used = buffer_.size();
  buffer_.resize(used + encoder_.requiredSpace(line.size()) + 2);
  char* end = encoder_.appendToBuffer(buffer_.data() + used, line);
  *end++ = '\r';
  *end++ = '\n';
  buffer_.resize(end - buffer_.data());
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
  const QString text = QStringLiteral("%1 von %2 fehlgeschlagen: %3")
                           .arg(QString::fromLatin1(what), file_.fileName(), file_.errorString());
  file_.cancelWriting();
  throw std::runtime_error(text.toStdString());
}

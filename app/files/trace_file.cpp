/*
 * Appends each trace entry as one formatted line and rotates the file by size. write drives the
 * rest: it opens the file on first use, moves a full one aside through keepAsPrevious and opens a
 * fresh one. Any failure on the way goes through fail, after which write returns at once.
 * traceSinkOf wraps the object as a callback that shares its ownership and supplies the time.
 */
#include "trace_file.h"

#include "byte_order_mark.h"
#include "local_time_text.h"
#include "previous_file.h"
#include "program_files.h"

namespace {

constexpr int kStepWidth = 19;

}  // namespace

TraceFile::TraceFile(const QString& programDir, std::function<void(const QString&)> report,
                     qint64 maxBytes)
    : file_(programFilePath(programDir, kTraceFileName)),
      previousPath_(programFilePath(programDir, kPreviousTraceFileName)),
      report_(std::move(report)),
      maxBytes_(maxBytes) {}

bool TraceFile::openForAppend() {
  // Unbuffered: each line is one write, so a killed program loses no line it has traced.
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
    fail(QStringLiteral("Öffnen von %1 fehlgeschlagen: %2")
             .arg(file_.fileName(), file_.errorString()));
    return false;
  }
  // Only an empty file gets the mark; one continued from an earlier run already has content, and a
  // mark in its middle would be a stray character.
  if (file_.size() == 0 && file_.write(kUtf8ByteOrderMark) != kUtf8ByteOrderMark.size()) {
    fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2")
             .arg(file_.fileName(), file_.errorString()));
    return false;
  }
  return true;
}

void TraceFile::write(std::chrono::system_clock::time_point when,
                      const opcua::transport::TraceEntry& entry) {
  if (failed_) return;
  const QByteArray line = traceLine(when, entry).toUtf8() + "\r\n";
  // Opened by the first entry, so a run that traces nothing creates no file.
  if (!file_.isOpen() && !openForAppend()) return;
  // With a limit of 1000 and 950 bytes in the file, a line of 50 still fits and one of 51 rotates.
  // A file holding no more than the mark is not rotated, so a line longer than the limit is still
  // written and the previous trace is not replaced by an empty one.
  if (file_.size() + line.size() > maxBytes_ && file_.size() > kUtf8ByteOrderMark.size()) {
    // Closed first because the rename goes by path and openForAppend needs a closed file to open
    // the new one.
    file_.close();
    if (const QString failure = keepAsPrevious(file_.fileName(), previousPath_);
        !failure.isEmpty()) {
      return fail(failure);
    }
    if (!openForAppend()) return;
  }
  if (file_.write(line) != line.size()) {
    fail(QStringLiteral("Schreiben von %1 fehlgeschlagen: %2")
             .arg(file_.fileName(), file_.errorString()));
  }
}

void TraceFile::fail(const QString& what) {
  failed_ = true;
  file_.close();
  if (report_) report_(QStringLiteral("TraceFile - Fehler #: ") + what);
}

opcua::transport::TraceSink traceSinkOf(std::shared_ptr<TraceFile> file) {
  return [file = std::move(file)](const opcua::transport::TraceEntry& entry) {
    file->write(std::chrono::system_clock::now(), entry);
  };
}

QString traceLine(std::chrono::system_clock::time_point when,
                  const opcua::transport::TraceEntry& entry) {
  char time[32];
  writeLocalTimeText(time, sizeof time, when, ' ');
  QString took = QStringLiteral("-");
  if (entry.took) {
    // Converted to fractional milliseconds, so 300 µs reads "0.3 ms" instead of being cut to 0.
    took = QString::number(std::chrono::duration<double, std::milli>(*entry.took).count(), 'f', 1) +
           QStringLiteral(" ms");
  }
  // Columns that a longer value widens, always one blank apart.
  return QLatin1StringView(time) + QStringLiteral("  ") +
         (u'#' + QString::number(entry.connection)).leftJustified(5) + u' ' +
         QString::fromUtf8(entry.step.data(), static_cast<qsizetype>(entry.step.size()))
             .leftJustified(kStepWidth) +
         u' ' + took.rightJustified(9) + QStringLiteral("  ") +
         QString::fromUtf8(entry.text.data(), static_cast<qsizetype>(entry.text.size()));
}

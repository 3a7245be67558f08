#include "trace_file.h"

#include <cstdio>
#include <ctime>

#include "ini_file.h"
#include "program_files.h"
#include "program_settings.h"

namespace {

const QByteArray kByteOrderMark("\xEF\xBB\xBF");
constexpr int kStepWidth = 19;

}  // namespace

bool traceRequested(const IniFile& ini) {
  return ini.readString(kIniSection, kProtokollKey, QString()) == QStringLiteral("1");
}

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
  if (file_.size() == 0 && file_.write(kByteOrderMark) != kByteOrderMark.size()) {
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
  if (!file_.isOpen() && !openForAppend()) return;
  if (file_.size() + line.size() > maxBytes_ && file_.size() > kByteOrderMark.size()) {
    file_.close();
    QFile::remove(previousPath_);
    if (!QFile::rename(file_.fileName(), previousPath_)) {
      return fail(QStringLiteral("Umbenennen von %1 in %2 fehlgeschlagen")
                      .arg(file_.fileName(), previousPath_));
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
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  const auto seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(ms).count());
  std::tm local{};
  localtime_r(&seconds, &local);
  char time[96];
  std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms.count() - seconds * 1000LL));
  QString took = QStringLiteral("-");
  if (entry.took) {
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

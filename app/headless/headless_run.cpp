#include "headless_run.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

#include "headless_message_boxes.h"
#include "program_files.h"
#include "program_settings.h"
#include "read_time_chart.h"
#include "read_time_panel.h"
#include "stop_signals.h"
#include "text_format.h"

namespace {

constexpr int kProgressEverySeconds = 10;

void printTo(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

}  // namespace

HeadlessRun::HeadlessRun(const CommandLine& options, const QString& programDir,
                         OpenWindow openWindow)
    : options_(options),
      programDir_(programDir),
      openWindow_(std::move(openWindow)),
      terminal_(::isatty(STDERR_FILENO) == 1) {
  progressTimer_.setInterval(1000);
  QObject::connect(&progressTimer_, &QTimer::timeout, [this] { progress(); });
  endTimer_.setSingleShot(true);
  endTimer_.setInterval(options_.seconds * 1000);
  QObject::connect(&endTimer_, &QTimer::timeout,
                   [this] { finish(QStringLiteral("nach %1 s").arg(options_.seconds)); });
}

HeadlessRun::~HeadlessRun() = default;

int HeadlessRun::exec() {
  const HeadlessMessageBoxes boxes;
  const StopSignals signals([this](const char* name) {
    finish(QStringLiteral("durch %1 nach %2 s")
               .arg(QString::fromLatin1(name))
               .arg(elapsed_.elapsed() / 1000));
  });
  elapsed_.start();
  window_ = openWindow_(programDir_);
  // As at a start whose creation failed before showing: the window shows now.
  window_->showIfHidden();
  QTimer::singleShot(0, [this] { start(); });
  QCoreApplication::exec();

  if (terminal_) printTo(stderr, QStringLiteral("\n"));
  const bool pictureWritten = savePicture();
  const ReadTimeStatistics& s = window_->readTimes().statistics();
  int code = s.failedReads() + s.failedWrites() > 0 ? 1 : 0;
  if (!logsWritten_ || !pictureWritten) code = 3;
  printSummary(logsWritten_, pictureWritten, code);
  return code;
}

void HeadlessRun::start() {
  if (finished_) return;
  window_->startTicks(options_.intervalMs, options_.write);
  endTimer_.start();
  progressTimer_.start();
}

QString HeadlessRun::progressLine() const {
  const ReadTimeStatistics& s = window_->readTimes().statistics();
  return QStringLiteral(
             "%1 s von %2 s: %3 Lesungen, %4 Schreibvorgänge, %5 Fehler, "
             "DT Median %6, P99 %7")
      .arg(elapsed_.elapsed() / 1000)
      .arg(options_.seconds)
      .arg(window_->readTicks())
      .arg(window_->writeTicks())
      .arg(s.failedReads() + s.failedWrites())
      .arg(millisecondsText(s.percentile(50)), millisecondsText(s.percentile(99)));
}

void HeadlessRun::progress() {
  const auto second = static_cast<int>(elapsed_.elapsed() / 1000);
  if (terminal_) {
    // One line, rewritten in place.
    printTo(stderr, QStringLiteral("\r") + progressLine() + QStringLiteral("\x1b[K"));
  } else if (second / kProgressEverySeconds > lastReportedSecond_ / kProgressEverySeconds) {
    printTo(stderr, progressLine() + QStringLiteral("\n"));
  }
  lastReportedSecond_ = second;
}

void HeadlessRun::finish(const QString& why) {
  if (finished_) return;
  finished_ = true;
  endReason_ = why;
  endTimer_.stop();
  progressTimer_.stop();
  logsWritten_ = window_->saveAndExit();
  QCoreApplication::exit(0);
}

bool HeadlessRun::savePicture() const {
  const ReadTimePanel& panel = window_->readTimes();
  const QString title = QStringLiteral("%1: %2, Intervall %3 ms, %4")
                            .arg(QLatin1StringView(kProgramName), window_->url(),
                                 QString::number(options_.intervalMs),
                                 QDateTime::currentDateTime().toString(Qt::ISODate));
  const QImage image =
      read_time_chart::reportImage(title, panel.statistics(), panel.recentTicks(), panel.font());
  QSaveFile file(programFilePath(programDir_, kPictureFileName));
  const bool saved = file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
  if (!saved) {
    printTo(
        stderr,
        QStringLiteral("Bild %1 nicht geschrieben: %2\n").arg(file.fileName(), file.errorString()));
  }
  return saved;
}

namespace {

// A call that went through on its second attempt did not fail, so it leaves the exit code alone.
QString retriedLine(const ReadTimeStatistics& s) {
  if (s.retried() == 0) return QStringLiteral("Wiederholt: 0\n");
  return QStringLiteral("Wiederholt: %1 (Lesen %2, Schreiben %3)\n")
      .arg(s.retried())
      .arg(s.retriedReads())
      .arg(s.retriedWrites());
}

// Only a run that met any, so that a clean run's summary shows nothing new but "Wiederholt: 0".
QString refusedLine(const ReadTimeStatistics& s) {
  if (s.refusedAnswers() == 0) return {};
  using opcua::channel::RefusalKind;
  QString kinds;
  for (const RefusalKind kind : {RefusalKind::Security, RefusalKind::SequenceNumber,
                                 RefusalKind::RequestId, RefusalKind::Decoding}) {
    kinds += QStringLiteral("%1%2 %3")
                 .arg(kinds.isEmpty() ? QString() : QStringLiteral(", "),
                      QString::fromUtf8(opcua::channel::refusalKindName(kind)))
                 .arg(s.refused(kind));
  }
  return QStringLiteral("Verworfene Antworten: %1 (%2)\n").arg(s.refusedAnswers()).arg(kinds);
}

}  // namespace

void HeadlessRun::printSummary(bool logsWritten, bool pictureWritten, int exitCode) const {
  const ReadTimeStatistics& s = window_->readTimes().statistics();
  const auto file = [this](const QString& name) { return programFilePath(programDir_, name); };
  QString out;
  out += QStringLiteral("Lauf ohne Fenster beendet %1, Lese-Intervall %2 ms, Schreiben %3\n")
             .arg(endReason_)
             .arg(options_.intervalMs)
             .arg(options_.write ? QStringLiteral("ein") : QStringLiteral("aus"));
  out += QStringLiteral("Endpunkt: %1\n").arg(window_->url());
  out += QStringLiteral("Lesungen: %1, davon fehlgeschlagen: %2\n")
             .arg(window_->readTicks())
             .arg(s.failedReads());
  out += QStringLiteral("Schreibvorgänge: %1, davon fehlgeschlagen: %2\n")
             .arg(window_->writeTicks())
             .arg(s.failedWrites());
  out += QStringLiteral("DT: Min %1, Median %2, P99 %3, Max %4\n")
             .arg(millisecondsText(s.minimum()), millisecondsText(s.percentile(50)),
                  millisecondsText(s.percentile(99)), millisecondsText(s.maximum()));
  if (options_.write) {
    const WriteLag& lag = window_->readTimes().writeLag();
    out += lag.lags().reads() == 0
               ? QStringLiteral("Nachlauf: -, veraltet: %1\n").arg(lag.staleReads())
               : QStringLiteral("Nachlauf: Median %1, Max %2, veraltet: %3\n")
                     .arg(millisecondsText(lag.lags().percentile(50)),
                          millisecondsText(lag.lags().maximum()))
                     .arg(lag.staleReads());
  }
  out += retriedLine(s) + refusedLine(s);
  out += QStringLiteral("Meldungen: %1\n").arg(window_->messageCount());
  if (const qint64 dropped = window_->droppedPaneLines(); dropped > 0) {
    out += QStringLiteral("Verworfene Zeilen: %1 (die Datei der Zeilen war nicht zu schreiben)\n")
               .arg(dropped);
  }
  out += QStringLiteral("Log-Dateien: %1, %2%3\n")
             .arg(file(kLogFileName), file(kErrorLogFileName),
                  logsWritten ? QString() : QStringLiteral(" (nicht geschrieben)"));
  out += QStringLiteral("Aufzeichnung: %1\n").arg(window_->tickRecordPath());
  if (options_.trace) out += QStringLiteral("Protokoll: %1\n").arg(file(kTraceFileName));
  out += QStringLiteral("Bild: %1%2\n")
             .arg(file(kPictureFileName),
                  pictureWritten ? QString() : QStringLiteral(" (nicht geschrieben)"));
  out += QStringLiteral("Exit-Code: %1\n").arg(exitCode);
  printTo(stdout, out);
}

void selectHeadlessPlatform() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

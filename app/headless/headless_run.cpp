#include "headless_run.h"

#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QListWidget>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

#include "UnitMain.h"
#include "application.h"
#include "headless_message_boxes.h"
#include "program_settings.h"
#include "read_time_chart.h"
#include "read_time_panel.h"
#include "spin_edit.h"
#include "stop_signals.h"
#include "tick_record.h"

namespace {

constexpr int kProgressEverySeconds = 10;

void printTo(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

QString msText(std::uint32_t value) { return QString::number(value) + QStringLiteral(" ms"); }

}  // namespace

HeadlessRun::HeadlessRun(const CommandLine& options, const QString& programDir)
    : options_(options), programDir_(programDir), terminal_(::isatty(STDERR_FILENO) == 1) {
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
  window_ = std::make_unique<TFrmMain>(programDir_);
  // As at a start whose creation failed before showing: the window shows now.
  if (!window_->isVisible()) window_->show();
  QTimer::singleShot(0, [this] { start(); });
  QCoreApplication::exec();

  if (terminal_) printTo(stderr, QStringLiteral("\n"));
  const bool pictureWritten = savePicture();
  const ReadTimeStatistics& s = window_->ReadTimePanel1->statistics();
  int code = s.failedReads() + s.failedWrites() > 0 ? 1 : 0;
  if (!logsWritten_ || !pictureWritten) code = 3;
  printSummary(logsWritten_, pictureWritten, code);
  return code;
}

void HeadlessRun::start() {
  if (finished_) return;
  // The interval field and the boxes, as a user sets and ticks them.
  window_->TimerRead_SpinEdit1->setValue(options_.intervalMs);
  window_->Cbx_TimerRead->click();
  if (options_.write) window_->Cbx_TimerWrite->click();
  endTimer_.start();
  progressTimer_.start();
}

QString HeadlessRun::progressLine() const {
  const ReadTimeStatistics& s = window_->ReadTimePanel1->statistics();
  return QStringLiteral(
             "%1 s von %2 s: %3 Lesungen, %4 Schreibvorgänge, %5 Fehler, "
             "DT Median %6, P99 %7")
      .arg(elapsed_.elapsed() / 1000)
      .arg(options_.seconds)
      .arg(window_->zaehler_timer)
      .arg(window_->zaehler_timer2)
      .arg(s.failedReads() + s.failedWrites())
      .arg(msText(s.percentile(50)), msText(s.percentile(99)));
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
  window_->Btn_BeendenClick();
  // "B&eenden" closes the window only when both log files were written.
  logsWritten_ = !window_->isVisible();
  window_->tickRecord->flush();
  QCoreApplication::exit(0);
}

bool HeadlessRun::savePicture() const {
  const ReadTimePanel& panel = *window_->ReadTimePanel1;
  const QString title = QStringLiteral("TervaloOPCClient: %1, Intervall %2 ms, %3")
                            .arg(window_->Url_String, QString::number(options_.intervalMs),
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

void HeadlessRun::printSummary(bool logsWritten, bool pictureWritten, int exitCode) const {
  const ReadTimeStatistics& s = window_->ReadTimePanel1->statistics();
  const auto file = [this](const QString& name) { return programFilePath(programDir_, name); };
  QString out;
  out += QStringLiteral("Lauf ohne Fenster beendet %1, Lese-Intervall %2 ms, Schreiben %3\n")
             .arg(endReason_)
             .arg(options_.intervalMs)
             .arg(options_.write ? QStringLiteral("ein") : QStringLiteral("aus"));
  out += QStringLiteral("Endpunkt: %1\n").arg(window_->Url_String);
  out += QStringLiteral("Lesungen: %1, davon fehlgeschlagen: %2\n")
             .arg(window_->zaehler_timer)
             .arg(s.failedReads());
  out += QStringLiteral("Schreibvorgänge: %1, davon fehlgeschlagen: %2\n")
             .arg(window_->zaehler_timer2)
             .arg(s.failedWrites());
  out += QStringLiteral("DT: Min %1, Median %2, P99 %3, Max %4\n")
             .arg(msText(s.minimum()), msText(s.percentile(50)), msText(s.percentile(99)),
                  msText(s.maximum()));
  out += QStringLiteral("Meldungen: %1\n").arg(window_->LBlog->count());
  out += QStringLiteral("Log-Dateien: %1, %2%3\n")
             .arg(file(QStringLiteral("TervaloOPCClient.log")),
                  file(QStringLiteral("TervaloOPCClient_Error.log")),
                  logsWritten ? QString() : QStringLiteral(" (nicht geschrieben)"));
  out += QStringLiteral("Aufzeichnung: %1\n").arg(window_->tickRecord->path());
  out += QStringLiteral("Bild: %1%2\n")
             .arg(file(kPictureFileName),
                  pictureWritten ? QString() : QStringLiteral(" (nicht geschrieben)"));
  out += QStringLiteral("Exit-Code: %1\n").arg(exitCode);
  printTo(stdout, out);
}

int runHeadless(char* programName, const CommandLine& options) {
  // No display needed, whatever the environment names.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char* argv[] = {programName, nullptr};
  TervaloApplication app(argc, argv);
  HeadlessRun run(options, GetProgramDir());
  return run.exec();
}

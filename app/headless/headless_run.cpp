#include "headless_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

#include "headless_message_boxes.h"
#include "program_files.h"
#include "program_settings.h"
#include "read_time_chart.h"
#include "read_time_panel.h"
#include "stop_signals.h"
#include "subscription_report.h"

namespace {

constexpr int kProgressEverySeconds = 10;

void printTo(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

// Whole seconds, rounded: the summary's run time.
qint64 secondsOf(qint64 milliseconds) { return (milliseconds + 500) / 1000; }

}  // namespace

// Once the run's time is up, the next timer event of any timer ends the run instead of being
// delivered: a tick that waited for a silent server does not make way for another tick of the
// other timer, but for "B&eenden".
class HeadlessRun::Deadline : public QObject {
 public:
  explicit Deadline(HeadlessRun& run) : run_(run) { qApp->installEventFilter(this); }
  ~Deadline() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Timer || run_.finished_ || !run_.timeIsUp()) return false;
    run_.finish({});
    return true;
  }

 private:
  HeadlessRun& run_;
};

HeadlessRun::HeadlessRun(const CommandLine& options, const QString& programDir,
                         OpenWindow openWindow)
    : options_(options),
      programDir_(programDir),
      openWindow_(std::move(openWindow)),
      terminal_(::isatty(STDERR_FILENO) == 1) {
  progressTimer_.setInterval(1000);
  QObject::connect(&progressTimer_, &QTimer::timeout, [this] { progress(); });
  endTimer_.setSingleShot(true);
  QObject::connect(&endTimer_, &QTimer::timeout, [this] { finish({}); });
}

HeadlessRun::~HeadlessRun() = default;

int HeadlessRun::exec() {
  const HeadlessMessageBoxes boxes;
  const StopSignals signals([this](const char* name) { finish(QString::fromLatin1(name)); });
  const Deadline deadline(*this);
  elapsed_.start();
  window_ = openWindow_(programDir_);
  // As at a start whose creation failed before showing: the window shows now.
  window_->showIfHidden();
  QTimer::singleShot(0, [this] { start(); });
  QCoreApplication::exec();

  if (terminal_) printTo(stderr, QStringLiteral("\n"));
  const bool pictureWritten = savePicture();
  const ReadTimeStatistics& s = window_->readTimes().statistics();
  // A change the subscription lost or missed, or its silence, fails the run as a failed tick.
  const SubscriptionReport* subscription = window_->subscription();
  const bool subscriptionFailed = subscription != nullptr && subscription->figures().lostOrSilent();
  int code = s.failedReads() + s.failedWrites() > 0 || subscriptionFailed ? 1 : 0;
  if (!logsWritten_ || !pictureWritten) code = 3;
  printSummary(logsWritten_, pictureWritten, code);
  return code;
}

void HeadlessRun::start() {
  if (finished_) return;
  // The run's time counts from the first tick on, as the window's preparation may take long.
  elapsed_.start();
  window_->startTicks(options_.intervalMs, options_.write);
  endTimer_.start(static_cast<int>(runMs()));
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
      .arg(s.reads() == 0 ? QStringLiteral("-") : durationText(s.percentile(50)),
           s.reads() == 0 ? QStringLiteral("-") : durationText(s.percentile(99)));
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

bool HeadlessRun::timeIsUp() const { return elapsed_.elapsed() >= runMs(); }

void HeadlessRun::finish(const QString& signal) {
  if (finished_) return;
  finished_ = true;
  ranMs_ = elapsed_.elapsed();
  endSignal_ = signal;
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

// The panel's subscription figures, then what the server granted beside what was asked.
QString subscriptionLines(const SubscriptionReport& report) {
  const SubscriptionFigures& f = report.figures();
  QString out = QStringLiteral(
                    "Abonnement: Meldungen %1, Nachlauf %2, verpasst %3, Lücken %4 (nachgeholt "
                    "%5, verloren %6), stumm %7\n")
                    .arg(f.notifications())
                    .arg(f.lags().reads() == 0 ? QStringLiteral("-")
                                               : QStringLiteral("Median %1, Max %2")
                                                     .arg(durationText(f.lags().percentile(50)),
                                                          durationText(f.lags().maximum())))
                    .arg(f.missed())
                    .arg(f.gaps())
                    .arg(f.recovered())
                    .arg(f.lost())
                    .arg(f.silences());
  const auto& g = report.grant();
  if (!g) return out + QStringLiteral("Abonnement gewährt: -\n");
  const auto ms = [](double v) { return QString::number(v, 'g', 10); };
  return out + QStringLiteral(
                   "Abonnement gewährt (verlangt): Sendeintervall %1 ms (%2), Abtastintervall "
                   "%3 ms (%4), Keep-Alive %5 (%6), Lebensdauer %7 (%8), Warteschlange %9 "
                   "(%10)\n")
                   .arg(ms(g->revisedPublishingIntervalMs), ms(g->requestedPublishingIntervalMs),
                        ms(g->revisedSamplingIntervalMs), ms(g->requestedSamplingIntervalMs))
                   .arg(g->revisedMaxKeepAliveCount)
                   .arg(g->requestedMaxKeepAliveCount)
                   .arg(g->revisedLifetimeCount)
                   .arg(g->requestedLifetimeCount)
                   .arg(g->revisedQueueSize)
                   .arg(g->requestedQueueSize);
}

}  // namespace

void HeadlessRun::printSummary(bool logsWritten, bool pictureWritten, int exitCode) const {
  const ReadTimeStatistics& s = window_->readTimes().statistics();
  const auto file = [this](const QString& name) { return programFilePath(programDir_, name); };
  const auto unwritten = [](bool written) {
    return written ? QString() : QStringLiteral(" (nicht geschrieben)");
  };
  QString out;
  out +=
      QStringLiteral("Lauf ohne Fenster beendet %1nach %2 s, Lese-Intervall %3 ms, Schreiben %4\n")
          .arg(endSignal_.isEmpty() ? QString() : QStringLiteral("durch %1 ").arg(endSignal_))
          .arg(secondsOf(ranMs_))
          .arg(options_.intervalMs)
          .arg(options_.write ? QStringLiteral("ein") : QStringLiteral("aus"));
  out += QStringLiteral("Endpunkt: %1\n").arg(window_->url());
  out += QStringLiteral("Lesungen: %1, davon fehlgeschlagen: %2\n")
             .arg(window_->readTicks())
             .arg(s.failedReads());
  out += QStringLiteral("Schreibvorgänge: %1, davon fehlgeschlagen: %2\n")
             .arg(window_->writeTicks())
             .arg(s.failedWrites());
  // Without a successful read there is no duration to show, as for the "Nachlauf".
  out += s.reads() == 0 ? QStringLiteral("DT: -\n")
                        : QStringLiteral("DT: Min %1, Median %2, P99 %3, Max %4\n")
                              .arg(durationText(s.minimum()), durationText(s.percentile(50)),
                                   durationText(s.percentile(99)), durationText(s.maximum()));
  if (options_.write) {
    const WriteLag& lag = window_->readTimes().writeLag();
    out +=
        lag.lags().reads() == 0
            ? QStringLiteral("Nachlauf: -, veraltet: %1\n").arg(lag.staleReads())
            : QStringLiteral("Nachlauf: Median %1, Max %2, veraltet: %3\n")
                  .arg(durationText(lag.lags().percentile(50)), durationText(lag.lags().maximum()))
                  .arg(lag.staleReads());
  }
  if (const SubscriptionReport* subscription = window_->subscription()) {
    out += subscriptionLines(*subscription);
  }
  out += retriedLine(s) + refusedLine(s);
  out += QStringLiteral("Meldungen: %1\n").arg(window_->messageCount());
  if (const qint64 dropped = window_->droppedPaneLines(); dropped > 0) {
    out += QStringLiteral("Verworfene Zeilen: %1 (die Datei der Zeilen war nicht zu schreiben)\n")
               .arg(dropped);
  }
  out += QStringLiteral("Log-Dateien: %1, %2%3\n")
             .arg(file(kLogFileName), file(kErrorLogFileName), unwritten(logsWritten));
  out += QStringLiteral("Aufzeichnung: %1%2\n")
             .arg(window_->tickRecordPath(), unwritten(window_->tickRecordWritten()));
  if (const QString trace = window_->tracePath(); !trace.isEmpty() && QFile::exists(trace)) {
    out += QStringLiteral("Protokoll: %1\n").arg(trace);
  }
  out += QStringLiteral("Bild: %1%2\n").arg(file(kPictureFileName), unwritten(pictureWritten));
  out += QStringLiteral("Exit-Code: %1\n").arg(exitCode);
  printTo(stdout, out);
  // The message list's file is missing: its entries are shown nowhere else.
  if (!logsWritten && window_->messageCount() > 0) {
    printTo(stderr, QStringLiteral("Meldungen, nicht gespeichert:\n") +
                        window_->messages().join(u'\n') + u'\n');
  }
}

void selectHeadlessPlatform() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt looks into the user's runtime directory as it starts. A run from a service or cron has
  // none named; Qt would then warn and fall back to a folder in the temporary directory. This
  // run names such a folder itself, private to the user as the XDG base directory rules ask; one
  // that is not (another owner, other rights) is left for Qt to report.
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  const QByteArray dir =
      QFile::encodeName(QDir::tempPath() + QStringLiteral("/runtime-%1").arg(::geteuid()));
  ::mkdir(dir.constData(), 0700);
  struct stat info {};
  if (::lstat(dir.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 0777) == 0700) {
    qputenv("XDG_RUNTIME_DIR", dir);
  }
}

// The window under load, without a server: the read tick's own work (the seven result lines) on
// an empty pane beside a pane of LINES lines, and the repaint that follows (for information: the
// emptied pane paints seven lines, the full one a whole view), the heap each pane line costs and
// the resident memory the full pane holds above the empty one (the lines are in the spool file),
// and that after a hundred million lines through the pane's own code (PaneLines),
// and "B&eenden" with that pane (a sync and a rename of the spool) beside a synced copy of a file
// of the same size. First, in a child process, the pane's own code at a 10 ms tick killed with
// SIGKILL after kKillAfterMs: how many ms of lines before the kill its spool lacks.
//   pane_benchmark [TICKS [LINES]]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "UnitMain.h"
#include "application.h"
#include "figures.h"
#include "memo.h"
#include "pane_lines.h"
#include "platform.h"
#include "program_files.h"
#include "window_fixture.h"

namespace {

using bench::microsOf;
using bench::tick;

constexpr int kExitRounds = 5;
constexpr int kLinesPerTick = 7;
constexpr int kTicksBetweenEvents = 1000;

// Resident memory of this process, after handing freed heap back.
double residentBytes() {
  malloc_trim(0);
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read /proc/self/status");
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() * 1024;
  }
  throw std::runtime_error("no VmRSS in /proc/self/status");
}

double heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}

// One write of all bytes; with sync also fdatasync, as the log writer's atomic replace does.
void plainWrite(const QString& path, const QByteArray& bytes, bool sync) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool written = fd >= 0 && ::write(fd, bytes.constData(),
                                          static_cast<std::size_t>(bytes.size())) == bytes.size();
  const bool synced = written && (!sync || ::fdatasync(fd) == 0);
  if (fd >= 0) ::close(fd);
  if (!synced) throw std::runtime_error("plain write of " + path.toStdString() + " failed");
}

constexpr int kKillAfterMs = 2000;

// The lines a 10 ms tick appends, each beginning with the wall clock's ms when it was appended.
[[noreturn]] void tickIntoSpool(const QString& spool, int argc, char** argv) {
  QCoreApplication app(argc, argv);
  PaneLines lines;
  if (!lines.spoolTo(spool, {})) ::_exit(2);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&lines] {
    const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
    for (int i = 0; i < kLinesPerTick; ++i) lines.append(now + QStringLiteral(" Zeile"));
  });
  tick.start(10);
  app.exec();
  ::_exit(0);
}

// Kills the ticking child after kKillAfterMs; the ms between the kill and the newest line the
// spool holds.
double killLossMs(const QString& dir, int argc, char** argv) {
  const QString spool = QDir(dir).filePath(QStringLiteral("kill.spool"));
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) tickIntoSpool(spool, argc, argv);
  ::usleep(kKillAfterMs * 1000);
  const qint64 killed = QDateTime::currentMSecsSinceEpoch();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const QList<QByteArray> rows = readFile(spool).trimmed().split('\n');
  const qint64 newest = rows.last().split(' ').first().toLongLong();
  if (rows.size() < 2 || newest <= 0) throw std::runtime_error("the killed child spooled nothing");
  return static_cast<double>(killed - newest);
}

constexpr qsizetype kOwnCodeLines = 100'000'000;

// Resident memory above an empty pane after kOwnCodeLines short lines through the pane's own
// code, spooled in dir, and the time an append took.
std::pair<double, double> ownCodeResidentAbove(const QString& dir) {
  PaneLines lines;
  if (!lines.spoolTo(QDir(dir).filePath(QStringLiteral("own.spool")), {}))
    throw std::runtime_error("cannot spool into " + dir.toStdString());
  const double empty = residentBytes();
  QString line;
  const double us = microsOf([&] {
    for (qsizetype i = 0; i < kOwnCodeLines; ++i) {
      line = QString::number(i, 36);
      lines.append(line);
    }
  });
  const double above = residentBytes() - empty;
  lines.discardSpool();
  return {above, us / static_cast<double>(kOwnCodeLines)};
}

}  // namespace

int main(int argc, char** argv) {
  bench::offscreenUnlessNamed();
  const QTemporaryDir killDir;
  const double lostMs = killLossMs(killDir.path(), argc, argv);
  const int ticks = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 1'000'000) : 2000;
  const int lines =
      argc > 2 ? std::clamp(std::atoi(argv[2]), kLinesPerTick, 100'000'000) : 1'000'000;
  TervaloApplication app(argc, argv);
  try {
    const QTemporaryDir ownDir;
    const auto [ownAbove, ownAppendUs] = ownCodeResidentAbove(ownDir.path());
    const QTemporaryDir emptyDir;
    const QTemporaryDir fullDir;
    if (!emptyDir.isValid() || !fullDir.isValid())
      throw std::runtime_error("no temporary directory");
    bench::writeLoopbackIni(emptyDir.path());
    bench::writeLoopbackIni(fullDir.path());
    TFrmMain empty(emptyDir.path());
    TFrmMain full(fullDir.path());
    bench::setReadResult(empty);
    bench::setReadResult(full);
    processPendingEvents();

    full.Memo1->clear();
    const double residentBefore = residentBytes();
    const double heapBefore = heapInUse();
    // The event loop runs between ticks in the program, so events the appends post are handled
    // before the heap is counted.
    const double fillUs = microsOf([&] {
      for (int i = 1; full.Memo1->lineCount() + kLinesPerTick <= lines; ++i) {
        tick(full);
        if (i % kTicksBetweenEvents == 0) processPendingEvents();
      }
      processPendingEvents();
    });
    const double heapPerLine =
        (heapInUse() - heapBefore) / static_cast<double>(full.Memo1->lineCount());
    const double residentAbove = residentBytes() - residentBefore;

    std::vector<double> emptyTick, fullTick, emptyPaint, fullPaint;
    for (int i = 0; i < ticks; ++i) {
      empty.Memo1->clear();
      processPendingEvents();
      emptyTick.push_back(microsOf([&] { tick(empty); }));
      emptyPaint.push_back(microsOf(processPendingEvents));
      fullTick.push_back(microsOf([&] { tick(full); }));
      fullPaint.push_back(microsOf(processPendingEvents));
    }

    const QString paneLog = QDir(fullDir.path()).filePath(kLogFileName);
    const QString errorLog = QDir(fullDir.path()).filePath(kErrorLogFileName);
    const QString plainFile = QDir(fullDir.path()).filePath(QStringLiteral("plain.bin"));
    // A run ends once: the first "B&eenden" syncs and renames the spool, and the pane's file is
    // the log file from then on.
    bool saved = false;
    const double exitUs = microsOf([&] { saved = full.saveAndExit(); });
    if (!saved) throw std::runtime_error("B&eenden did not write both log files");
    const QByteArray bytes = readFile(paneLog) + readFile(errorLog);
    std::vector<double> plainUs, syncedUs;
    for (int round = 0; round < kExitRounds; ++round) {
      plainUs.push_back(microsOf([&] { plainWrite(plainFile, bytes, false); }));
      syncedUs.push_back(microsOf([&] { plainWrite(plainFile, bytes, true); }));
    }

    bench::printFigure("pane_lines", static_cast<double>(full.Memo1->lineCount()), "lines");
    bench::printFigure("pane_fill_us_per_tick", fillUs / (lines / kLinesPerTick), "us");
    bench::printFigure("tick_empty_us", bench::median(emptyTick), "us");
    bench::printFigure("tick_full_us", bench::median(fullTick), "us");
    bool holds =
        bench::printRatio("tick_ratio", bench::median(fullTick), bench::median(emptyTick), 1.1);
    bench::printFigure("tick_paint_empty_us", bench::median(emptyPaint), "us");
    bench::printFigure("tick_paint_full_us", bench::median(fullPaint), "us");
    holds &= bench::printAtMost("pane_bytes_per_line", heapPerLine, 200, "B");
    holds &= bench::printAtMost("pane_resident_above_empty_mb", residentAbove / 1e6, 30, "MB");
    bench::printFigure("pane_own_code_lines", static_cast<double>(kOwnCodeLines), "lines");
    bench::printFigure("pane_own_code_append_us", ownAppendUs, "us");
    holds &= bench::printAtMost("pane_own_code_resident_above_empty_mb", ownAbove / 1e6, 30, "MB");
    bench::printFigure("exit_bytes", static_cast<double>(bytes.size()), "B");
    bench::printFigure("exit_beenden_us", exitUs, "us");
    bench::printFigure("exit_plain_write_us", bench::median(plainUs), "us");
    bench::printFigure("exit_plain_write_fdatasync_us", bench::median(syncedUs), "us");
    holds &= bench::printRatio("exit_ratio", exitUs, bench::median(syncedUs), 1.2);
    holds &= bench::printAtMost("kill_lost_ms", lostMs, 250, "ms");
    return holds ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pane_benchmark failed: %s\n", e.what());
    return 1;
  }
}

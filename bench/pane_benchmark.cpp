// The window under load, without a server: the read tick's own work (the seven result lines) on
// an empty pane beside a pane of LINES lines, and the repaint that follows (for information: the
// emptied pane paints seven lines, the full one a whole view), the heap each pane line
// costs, and "B&eenden" with that pane beside writing the same bytes with one plain write.
//   pane_benchmark [TICKS [LINES]]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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
#include "platform.h"
#include "program_files.h"
#include "window_fixture.h"

namespace {

using bench::microsOf;
using bench::tick;

constexpr int kExitRounds = 5;
constexpr int kLinesPerTick = 7;
constexpr int kTicksBetweenEvents = 1000;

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

}  // namespace

int main(int argc, char** argv) {
  bench::offscreenUnlessNamed();
  const int ticks = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 1'000'000) : 2000;
  const int lines =
      argc > 2 ? std::clamp(std::atoi(argv[2]), kLinesPerTick, 100'000'000) : 1'000'000;
  TervaloApplication app(argc, argv);
  try {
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
    std::vector<double> exitUs, plainUs, syncedUs;
    QByteArray bytes;
    for (int round = 0; round < kExitRounds; ++round) {
      bool saved = false;
      exitUs.push_back(microsOf([&] { saved = full.saveAndExit(); }));
      if (!saved) throw std::runtime_error("B&eenden did not write both log files");
      if (bytes.isEmpty()) bytes = readFile(paneLog) + readFile(errorLog);
      plainUs.push_back(microsOf([&] { plainWrite(plainFile, bytes, false); }));
      syncedUs.push_back(microsOf([&] { plainWrite(plainFile, bytes, true); }));
    }

    bench::printFigure("pane_lines", static_cast<double>(full.Memo1->lineCount()), "lines");
    bench::printFigure("pane_fill_us_per_tick", fillUs / (lines / kLinesPerTick), "us");
    bench::printFigure("tick_empty_us", bench::median(emptyTick), "us");
    bench::printFigure("tick_full_us", bench::median(fullTick), "us");
    bool holds =
        bench::printRatio("tick_ratio", bench::median(fullTick), bench::median(emptyTick), 1.2);
    bench::printFigure("tick_paint_empty_us", bench::median(emptyPaint), "us");
    bench::printFigure("tick_paint_full_us", bench::median(fullPaint), "us");
    holds &= bench::printAtMost("pane_bytes_per_line", heapPerLine, 200, "B");
    bench::printFigure("exit_bytes", static_cast<double>(bytes.size()), "B");
    bench::printFigure("exit_beenden_us", bench::median(exitUs), "us");
    bench::printFigure("exit_plain_write_us", bench::median(plainUs), "us");
    bench::printFigure("exit_plain_write_fdatasync_us", bench::median(syncedUs), "us");
    holds &= bench::printRatio("exit_ratio", bench::median(exitUs), bench::median(plainUs), 3.0);
    return holds ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pane_benchmark failed: %s\n", e.what());
    return 1;
  }
}

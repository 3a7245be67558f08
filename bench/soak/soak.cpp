// Soak run: the window with both timers on, the read timer at its 10 ms minimum, against the
// node-opcua test server on 127.0.0.1 for a given time (default 600 s). Prints ticks, failures
// and how the heap grew beyond what the received-data pane holds, as "name: value unit" lines.
// Usage: soak_run [seconds]
#include <malloc.h>

#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "UnitMain.h"
#include "application.h"
#include "memo.h"
#include "server_window.h"
#include "test_server.h"
#include "window_fixture.h"

namespace {

constexpr int kWarmUpMs = 10000;

// Bytes the allocator has handed out and not got back.
double heapInUseKb() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

double residentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

void print(const char* name, double value, const char* unit) {
  std::printf("%s: %.10g %s\n", name, value, unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::stoi(argv[1]) : 600;
  bench::offscreenUnlessNamed();
  TervaloApplication app(argc, argv);
  testsupport::TestServer server({.localItemsOnly = true});
  server.start();
  QTemporaryDir dir;
  writeLoopbackIni(dir.path(), server.port());
  TFrmMain w(dir.path());
  w.startTicks(10, true);

  double heapStart = 0;
  double rssStart = 0;
  qsizetype paneStart = 0;
  std::uint32_t readsStart = 0;
  QTimer::singleShot(kWarmUpMs, [&] {
    heapStart = heapInUseKb();
    rssStart = residentKb();
    paneStart = w.Memo1->lineCount();
    readsStart = w.readTicks();
  });
  QElapsedTimer run;
  run.start();
  QTimer::singleShot(kWarmUpMs + seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();
  w.TimerRead->stop();
  w.TimerWrite->stop();
  const double ranS = static_cast<double>(run.elapsed() - kWarmUpMs) / 1000.0;

  int readFailures = 0;
  int writeFailures = 0;
  for (int i = 0; i < w.LBlog->count(); ++i) {
    const QString e = w.LBlog->item(i)->text();
    if (e.contains(" - TimerReadTimer(")) ++readFailures;
    if (e.contains(" - TimerWriteTimer ")) ++writeFailures;
  }
  const double heapEnd = heapInUseKb();
  const double rssEnd = residentKb();
  const qsizetype paneLines = w.Memo1->lineCount();
  w.Memo1->clear();
  const double heapCleared = heapInUseKb();

  print("soak_duration", ranS, "s");
  print("read_ticks", w.readTicks() - readsStart, "ticks");
  print("read_ticks_per_second", (w.readTicks() - readsStart) / ranS, "1/s");
  print("write_ticks", w.writeTicks(), "ticks");
  print("read_failures", readFailures, "lines");
  print("write_failures", writeFailures, "lines");
  print("pane_lines_added", static_cast<double>(paneLines - paneStart), "lines");
  print("heap_growth", heapEnd - heapStart, "KiB");
  print("heap_held_by_pane", heapEnd - heapCleared, "KiB");
  print("heap_growth_beyond_pane", heapCleared - heapStart, "KiB");
  print("rss_start", rssStart, "KiB");
  print("rss_end", rssEnd, "KiB");
  return readFailures + writeFailures == 0 ? 0 : 1;
}

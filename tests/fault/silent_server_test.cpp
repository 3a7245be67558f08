// A server that accepts and never answers, with the read timer at its 10 ms minimum: each call
// ends by its timeout, the hold-off gives the event loop room between the blocked calls (each
// one twice as long as the one before while the server stays silent), and the first call after
// a real server took the port again, once the last hold-off ran out, works. The engine's clock
// runs five times as fast while the server is silent, so its timeouts and hold-offs take a fifth
// of their time; one case keeps the real clock, to show a socket's deadline ends a real wait.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <iostream>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "opcua/com/shared_parameters.h"
#include "server_window.h"
#include "silent_server.h"
#include "skipping_clock.h"
#include "spin_edit.h"

namespace {

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// Watches the event loop with a 1 ms timer: the longest gap between two of its runs and the
// time lost in gaps longer than 50 ms.
class LoopWatch {
 public:
  LoopWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.restart();
      longest_ = std::max(longest_, gap);
      if (gap > 50) blocked_ += gap;
    });
    clock_.start();
    timer_.start();
  }
  qint64 longestMs() const { return longest_; }
  qint64 blockedMs() const { return blocked_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  qint64 blocked_ = 0;
};

}  // namespace

class SilentServerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() { opcua::com::sharedParameters().clock = {}; }
  void aCallEndsByItsTimeoutInRealTime();
  void readTimerAtTenMillisecondsAgainstASilentServer();
};

constexpr int kCallTimeoutMs = 5000;
constexpr int kHoldOffMs = 5000;

void SilentServerTest::readTimerAtTenMillisecondsAgainstASilentServer() {
  constexpr int kPace = 5;
  // Engine time; the test waits a fifth of it.
  constexpr int kRunMs = 30000;
  testsupport::SkippingClock clock(kPace);
  opcua::com::sharedParameters().clock = clock.engineClock();
  MessageBoxCatcher boxes;
  auto silent = std::make_unique<testsupport::SilentServer>();
  const std::uint16_t port = silent->port();
  ServerWindow sw(port);
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(10);
  click(w.Cbx_TimerRead);
  QCOMPARE(w.TimerRead->interval(), 10);

  QElapsedTimer run;
  run.start();
  LoopWatch watch;
  QTest::qWait(kRunMs / kPace);
  const qint64 ranMs = run.elapsed();
  std::cout << "[ measured ] over " << ranMs << " ms: longest event-loop gap " << watch.longestMs()
            << " ms, blocked " << watch.blockedMs() << " ms in gaps over 50 ms, " << w.zaehler_timer
            << " read ticks, " << silent->acceptedCount() << " connections\n";

  // One blocked call at a time, each ended by its timeout, then a hold-off the window lives in.
  QVERIFY2(watch.longestMs() <= kCallTimeoutMs / kPace + 500,
           qPrintable(QString::number(watch.longestMs())));
  QVERIFY2(watch.blockedMs() <= ranMs * 6 / 10, qPrintable(QString::number(watch.blockedMs())));
  const int timedOutCalls = silent->acceptedCount();
  QVERIFY2(timedOutCalls >= 2 && timedOutCalls <= ranMs * kPace / kHoldOffMs + 1,
           qPrintable(QString::number(timedOutCalls)));
  // The hold-off after the n-th timeout in a row: 5 s, 10 s, 20 s, ...
  const int lastHoldOffMs = std::min(kHoldOffMs << (timedOutCalls - 1), 60000);
  QVERIFY2(w.zaehler_timer > 100, "the read timer hardly ran during the hold-offs");
  // Every tick failed with its line; the list keeps the last 1000.
  QCOMPARE(qsizetype(w.LBlog->count()), std::min<qsizetype>(w.zaehler_timer, 1000));
  const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
  for (int i = 0; i < w.LBlog->count(); ++i) {
    const QString e = w.LBlog->item(i)->text();
    QVERIFY2(e.contains(" - TimerReadTimer(Step12) - Fehler #: ") && e.contains(endpoint) &&
                 e.contains("Zeitüberschreitung"),
             qPrintable(e));
  }
  QCOMPARE(paneLines(w, 1), QStringList());

  // A real server takes the port; once the hold-off has run out the next call works. Its
  // opening gets the real clock's time.
  w.TimerRead->stop();
  clock.setPace(1);
  silent.reset();
  testsupport::TestServer server({.port = port, .localItemsOnly = true});
  server.start();
  // The last failure, whether the last tick waited for its timeout or was held off after one.
  const QString lastFailure = w.LBlog->item(w.LBlog->count() - 1)
                                  ->text()
                                  .section(" - ", 1)
                                  .remove(QRegularExpression(R"( \(kein neuer Versuch bis .*\)$)"));
  w.LBlog->clear();
  // All but the last seconds of the hold-off pass at once; the ticks in those still fail.
  constexpr int kLeftOfHoldOffMs = 2000;
  clock.skip(std::chrono::milliseconds(lastHoldOffMs - kLeftOfHoldOffMs));
  QElapsedTimer back;
  back.start();
  w.TimerRead->start();
  QTRY_VERIFY_WITH_TIMEOUT(w.Memo1->lineCount() >= 8, kLeftOfHoldOffMs + 5000);
  w.TimerRead->stop();
  QVERIFY2(back.elapsed() <= kLeftOfHoldOffMs + 2000, qPrintable(QString::number(back.elapsed())));
  // Until the hold-off ran out the ticks failed at once with the text of the last timeout and
  // that they made no new attempt.
  const QRegularExpression held('^' + QRegularExpression::escape(lastFailure) +
                                R"( \(kein neuer Versuch bis \d\d:\d\d:\d\d\)$)");
  for (int i = 0; i < w.LBlog->count(); ++i) {
    const QString e = w.LBlog->item(i)->text();
    QVERIFY2(held.match(e.section(" - ", 1)).hasMatch(), qPrintable(e));
  }
  QCOMPARE(paneLines(w, 1).first(), QString("Read OPC-Item1: ") + w.NodeId_ExpandedText1);
  QCOMPARE(boxes.texts, QStringList());
}

// On the system's clock the socket's deadline is a real wait: the first tick fails after the
// call timeout, no sooner and not much later, and says so.
void SilentServerTest::aCallEndsByItsTimeoutInRealTime() {
  MessageBoxCatcher boxes;
  testsupport::SilentServer silent;
  ServerWindow sw(silent.port());
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(10);
  QElapsedTimer run;
  run.start();
  click(w.Cbx_TimerRead);
  QTRY_VERIFY_WITH_TIMEOUT(w.LBlog->count() >= 1, kCallTimeoutMs + 3000);
  const qint64 failedAfterMs = run.elapsed();
  w.TimerRead->stop();
  std::cout << "[ measured ] first tick failed after " << failedAfterMs << " ms\n";
  QVERIFY2(failedAfterMs >= kCallTimeoutMs && failedAfterMs <= kCallTimeoutMs + 1500,
           qPrintable(QString::number(failedAfterMs)));
  const QString e = w.LBlog->item(0)->text();
  QVERIFY2(e.contains("Zeitüberschreitung"), qPrintable(e));
  QCOMPARE(silent.acceptedCount(), 1);
  QCOMPARE(boxes.texts, QStringList());
}

TERVALO_GUI_TEST_MAIN(SilentServerTest)
#include "silent_server_test.moc"

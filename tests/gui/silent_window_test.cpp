// The window against a server that accepts and never answers, as a user meets a hung server:
// both timers on, reads every 100 ms, two and a half minutes of engine time. A 10 ms probe timer
// measures how long the event loop could not run: at most a third of the first minute (four
// calls of 5 s in it, each followed by a hold-off twice the one before), at most a tenth after
// it. Then "B&eenden", clicked while a call waits, is handled once that call's timeout is over.
// The engine's clock runs four times as fast for the two and a half minutes, so its timeouts and
// hold-offs take a quarter of their time; "B&eenden" meets a call on the real clock.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "UnitMain.h"
#include "gui_main.h"
#include "message_box_catcher.h"
#include "opcua/com/shared_parameters.h"
#include "program_files.h"
#include "server_window.h"
#include "silent_server.h"
#include "skipping_clock.h"
#include "spin_edit.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

qint64 millisSince(Steady::time_point start, Steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
}

// A timer every 10 ms that notes each time it ran late by more than a user notices: the stretch
// from when it was due to when it ran is a stretch the event loop was blocked.
class StallProbe {
 public:
  static constexpr qint64 kIntervalMs = 10;
  // A tenth of a second, which a user notices; shorter lateness is mostly the scheduler of a
  // loaded machine.
  static constexpr qint64 kNoticedMs = 100;

  struct Stall {
    qint64 fromMs;
    qint64 toMs;
  };

  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(int(kIntervalMs));
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      const qint64 due = last_ + kIntervalMs;
      if (now - due > kNoticedMs) stalls_.push_back({due, now});
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }

  qint64 elapsedMs() const { return clock_.elapsed(); }
  // The blocked time within [from, to) of the probe's own clock, in stalls of at least minMs.
  qint64 blockedMs(qint64 from, qint64 to, qint64 minMs) const {
    qint64 sum = 0;
    for (const Stall& s : stalls_) {
      if (s.toMs - s.fromMs >= minMs) {
        sum += std::max<qint64>(0, std::min(s.toMs, to) - std::max(s.fromMs, from));
      }
    }
    return sum;
  }
  // The stalls of at least minMs that began within [from, to).
  int stallsIn(qint64 from, qint64 to, qint64 minMs) const {
    return int(std::count_if(stalls_.begin(), stalls_.end(), [&](const Stall& s) {
      return s.fromMs >= from && s.fromMs < to && s.toMs - s.fromMs >= minMs;
    }));
  }
  qint64 longestMs() const {
    qint64 longest = 0;
    for (const Stall& s : stalls_) longest = std::max(longest, s.toMs - s.fromMs);
    return longest;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  std::vector<Stall> stalls_;
};

QString shareText(qint64 blocked, qint64 of) {
  return QStringLiteral("%1 of %2 ms (%3 %)")
      .arg(blocked)
      .arg(of)
      .arg(100.0 * double(blocked) / double(of), 0, 'f', 1);
}

constexpr int kCallTimeoutMs = 5000;

}  // namespace

class SilentWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() { opcua::com::sharedParameters().clock = {}; }
  void bothTimersAgainstASilentServer();
};

void SilentWindowTest::bothTimersAgainstASilentServer() {
  constexpr int kPace = 4;
  // Engine time: the first minute, then up to just before the sixth call (five calls of 5 s and
  // hold-offs of 5, 10, 20, 40 and 60 s begin at 0, 10, 25, 50, 95 and 160 s).
  constexpr qint64 kMinuteMs = 60000 / kPace;
  constexpr qint64 kRunMs = 155000 / kPace;
  testsupport::SkippingClock clock(kPace);
  opcua::com::sharedParameters().clock = clock.engineClock();
  MessageBoxCatcher boxes;
  testsupport::SilentServer silent;
  ServerWindow sw(silent.port());
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(100);

  StallProbe probe;
  click(w.Cbx_TimerRead);
  click(w.Cbx_TimerWrite);
  QVERIFY(w.TimerRead->isActive() && w.TimerWrite->isActive());
  QTest::qWait(int(kRunMs));
  const qint64 ranMs = probe.elapsedMs();
  // A call's wait, as against a loaded machine's hiccup.
  constexpr qint64 kCallStallMs = kCallTimeoutMs / kPace / 2;
#ifdef __SANITIZE_ADDRESS__
  // Under the sanitizers the repaint after each failed tick takes tens of ms (every allocation,
  // Qt's too, is filled and its stack recorded; a held-off tick itself takes under 2 ms): that
  // is their cost, not a blocked window's, so only the calls' waits are judged there.
  constexpr qint64 kJudgedStallMs = kCallStallMs;
#else
  constexpr qint64 kJudgedStallMs = StallProbe::kNoticedMs;
#endif
  const qint64 firstMinute = probe.blockedMs(0, kMinuteMs, kJudgedStallMs);
  const qint64 afterIt = probe.blockedMs(kMinuteMs, ranMs, kJudgedStallMs);
  const int stallsInMinute = probe.stallsIn(0, kMinuteMs, kCallStallMs);
  const int stallsAfter = probe.stallsIn(kMinuteMs, ranMs, kCallStallMs);
  std::cout << "[ measured ] blocked in the first minute "
            << qPrintable(shareText(firstMinute, kMinuteMs)) << " in " << stallsInMinute
            << " stalls, after it " << qPrintable(shareText(afterIt, ranMs - kMinuteMs)) << " in "
            << stallsAfter << " stalls; longest " << probe.longestMs() << " ms; " << w.zaehler_timer
            << " reads, " << w.zaehler_timer2 << " writes, " << silent.acceptedCount()
            << " connections (real ms, engine clock " << kPace << " times as fast)\n";

  // Four calls of one timeout each in the first minute make exactly a third; the margin is each
  // tick's own work around its wait (under a point in our runs, on this clock and the real one)
  // and a loaded machine.
  QVERIFY2(firstMinute <= kMinuteMs / 3 + kMinuteMs * 3 / 100,
           qPrintable(shareText(firstMinute, kMinuteMs)));
  QVERIFY2(stallsInMinute <= 4, qPrintable(QString::number(stallsInMinute)));
  QVERIFY2(afterIt <= (ranMs - kMinuteMs) / 10, qPrintable(shareText(afterIt, ranMs - kMinuteMs)));
  QVERIFY2(stallsAfter <= 1, qPrintable(QString::number(stallsAfter)));
  // No stall is longer than one call's timeout: a held-off call touches no socket, and a call
  // that waits is never followed at once by the other timer's.
  QVERIFY2(probe.longestMs() <= kCallTimeoutMs / kPace + 500,
           qPrintable(QString::number(probe.longestMs())));
  // Each call that waited opened one connection; every other tick was turned away unsent.
  QCOMPARE(silent.acceptedCount(), 5);
  // Both timers ran on through the hold-offs, and each failed tick says why.
  QVERIFY2(w.zaehler_timer > kRunMs / 100 / 2, qPrintable(QString::number(w.zaehler_timer)));
  QVERIFY2(w.zaehler_timer2 > kRunMs / 1000 / 2, qPrintable(QString::number(w.zaehler_timer2)));
  const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(silent.port());
  // Each waited call's line, then the held-off ticks' lines repeating it with until when.
  const QRegularExpression failure(
      R"(^[^-]+ - (TimerReadTimer\(Step12\) - Fehler #: |TimerWriteTimer - Fehler#: )Zeitüberschreit)"
      R"(ung bei der Verbindung zu opc\.tcp://127\.0\.0\.1:\d+/\S+ \(HEL\) nach 5000 ms, .*?)"
      R"(( \(kein neuer Versuch bis \d\d:\d\d:\d\d\))?$)");
  int reads = 0;
  int writes = 0;
  int waited = 0;
  for (int i = 0; i < w.LBlog->count(); ++i) {
    const QString e = w.LBlog->item(i)->text();
    const auto m = failure.match(e);
    QVERIFY2(m.hasMatch() && e.contains(endpoint), qPrintable(e));
    (m.captured(1).startsWith("TimerRead") ? reads : writes) += 1;
    if (m.captured(2).isEmpty()) ++waited;
  }
  QCOMPARE(reads + writes, int(w.zaehler_timer + w.zaehler_timer2));
  QVERIFY2(writes > 0, "no write tick failed");
  QCOMPARE(waited, silent.acceptedCount());

  // "B&eenden" on the real clock, clicked while a call waits: the click waits in the event queue
  // for that call's timeout, then the exit runs without another wait.
  clock.setPace(1);
  const int before = silent.acceptedCount();
  Steady::time_point handledAt{};
  connect(w.Btn_Beenden, &QPushButton::clicked, this, [&] { handledAt = Steady::now(); });
  std::atomic<Steady::rep> clickedAt{0};
  const std::jthread user([&] {
    const auto giveUp = Steady::now() + 10s;
    while (silent.acceptedCount() == before && Steady::now() < giveUp) {
      std::this_thread::sleep_for(1ms);
    }
    clickedAt = Steady::now().time_since_epoch().count();
    QMetaObject::invokeMethod(w.Btn_Beenden, "click", Qt::QueuedConnection);
  });
  // The last hold-off ends now; the next tick calls.
  clock.skip(60s);
  QTRY_VERIFY_WITH_TIMEOUT(handledAt != Steady::time_point{}, 20000);
  QCOMPARE(silent.acceptedCount(), before + 1);
  const Steady::time_point clicked{Steady::duration(clickedAt.load())};
  const qint64 handledAfter = millisSince(clicked, handledAt);
  std::cout << "[ measured ] \"Beenden\" clicked during a call, done after " << handledAfter
            << " ms\n";
  QVERIFY2(handledAfter <= kCallTimeoutMs + 1000, qPrintable(QString::number(handledAfter)));
  QVERIFY(!w.isVisible());
  QVERIFY(QFile::exists(sw.filePath(kLogFileName)));
  QVERIFY(QFile::exists(sw.filePath(kErrorLogFileName)));
  QCOMPARE(boxes.texts, QStringList());
}

TERVALO_GUI_TEST_MAIN(SilentWindowTest)
#include "silent_window_test.moc"

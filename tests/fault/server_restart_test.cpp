// The node-opcua test server killed in the middle of a run with both timers on, then started
// again on the same port: the window lists one error line per failed tick and goes on where it
// was, with the first tick after the restart.
#include <QCheckBox>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <iostream>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"
#include "spin_edit.h"

namespace {

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

QStringList entries(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// The numbers after prefix in the lines that start with it.
QList<quint32> numbersAfter(const QStringList& lines, const QString& prefix) {
  QList<quint32> out;
  for (const QString& l : lines) {
    if (l.startsWith(prefix)) out << l.mid(prefix.size()).section(' ', 0, 0).toUInt();
  }
  return out;
}

}  // namespace

class ServerRestartTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void killedAndRestartedServerWithBothTimersOn();
};

void ServerRestartTest::killedAndRestartedServerWithBothTimersOn() {
  testsupport::TestServer server({.localItemsOnly = true});
  server.start();
  MessageBoxCatcher boxes;
  ServerWindow sw(server.port());
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(100);
  click(w.Cbx_TimerRead);
  click(w.Cbx_TimerWrite);
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer2 >= 2 && w.zaehler_timer >= 5, 10000);
  QCOMPARE(w.LBlog->count(), 0);
  const QList<quint32> countersBeforeKill = numbersAfter(paneLines(w), "Timer-Zähler: ");

  server.kill();
  QTest::qWait(3000);
  QVERIFY2(w.LBlog->count() >= 10, "the ticks did not fail while the server was gone");
  server.start();
  // start() blocked the window's thread: no tick ran since the server came back.
  const int failuresBeforeRestart = w.LBlog->count();
  const quint32 readsAtRestart = w.zaehler_timer;
  const quint32 writesAtRestart = w.zaehler_timer2;
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer2 >= writesAtRestart + 2, 5000);
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= readsAtRestart + 5, 5000);
  w.TimerRead->stop();
  w.TimerWrite->stop();

  // Nothing failed from the first tick after the restart on.
  QCOMPARE(w.LBlog->count(), failuresBeforeRestart);
  QCOMPARE(boxes.texts, QStringList());

  // Each failed tick left one line naming its handler, its step, the endpoint and a status.
  const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(server.port());
  const QRegularExpression readLine(R"(^.+ - TimerReadTimer\(Step12\) - Fehler #: (.+)$)");
  const QRegularExpression writeLine(R"(^.+ - TimerWriteTimer - Fehler#: (.+)$)");
  const QRegularExpression status(R"([A-Z][A-Za-z]+ \(0x[0-9A-F]{8}\))");
  int readFailures = 0;
  int writeFailures = 0;
  for (const QString& e : entries(w.LBlog)) {
    const auto r = readLine.match(e);
    const auto wr = writeLine.match(e);
    QVERIFY2(r.hasMatch() || wr.hasMatch(), qPrintable(e));
    (r.hasMatch() ? readFailures : writeFailures) += 1;
    const QString message = (r.hasMatch() ? r : wr).captured(1);
    QVERIFY2(message.contains(endpoint), qPrintable(e));
    QVERIFY2(status.match(message).hasMatch(), qPrintable(e));
  }
  QVERIFY(writeFailures >= 2);
  std::cout << "[ measured ] " << readFailures << " failed read ticks, " << writeFailures
            << " failed write ticks while the server was down; first line: "
            << qPrintable(w.LBlog->item(0)->text()) << "\n";

  // Every read tick either succeeded with its block or failed with its line; the counters
  // went on through the outage without a gap or a reset.
  const QStringList pane = paneLines(w);
  const QList<quint32> counters = numbersAfter(pane, "Timer-Zähler: ");
  QCOMPARE(counters.size() + readFailures, qsizetype(w.zaehler_timer));
  QVERIFY(std::is_sorted(counters.begin(), counters.end()));
  QVERIFY(counters.first() == 1 && countersBeforeKill.last() >= 5);
  QVERIFY2(counters.contains(readsAtRestart + 1), "the first read after the restart failed");
  const QList<quint32> written = numbersAfter(pane, "WriteValue: ");
  QCOMPARE(written.size(), qsizetype(w.zaehler_timer2));
  for (qsizetype i = 0; i < written.size(); ++i) QCOMPARE(written[i], quint32(i + 1));
  // The restarted server began at 0 again; the reads show the counter written since.
  const QList<quint32> values = numbersAfter(pane, "Value1 : ");
  QVERIFY2(values.last() > writesAtRestart, qPrintable(QString::number(values.last())));
  QVERIFY(w.isVisible());
}

TERVALO_GUI_TEST_MAIN(ServerRestartTest)
#include "server_restart_test.moc"

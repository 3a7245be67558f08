// The window's face for a driver: it ticks the boxes as a user does, reports the window's own
// counters and figures, and says whether "B&eenden" wrote both log files.
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include "UnitMain.h"
#include "gui_main.h"
#include "read_time_panel.h"
#include "server_window.h"
#include "spin_edit.h"
#include "test_files.h"

// Both tests use one server but open a new window for each row, so counters and log files start
// afresh.
class DrivenWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void startTicksAsAUserDoes_data();
  void startTicksAsAUserDoes();
  void saveAndExitSaysWhetherBothLogsWereWritten_data();
  void saveAndExitSaysWhetherBothLogsWereWritten();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

// Runs once before the first row; the windows need the port of a server that is already started.
void DrivenWindowTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true});
  server_->start();
}

void DrivenWindowTest::startTicksAsAUserDoes_data() {
  QTest::addColumn<int>("intervalMs");
  QTest::addColumn<bool>("write");
  QTest::newRow("read and write every 30 ms") << 30 << true;
  QTest::newRow("read only every 20 ms") << 20 << false;
}

// Calls go through the DrivenWindow reference and are checked against the members of the same
// window, so a figure the interface got wrong would differ.
void DrivenWindowTest::startTicksAsAUserDoes() {
  QFETCH(int, intervalMs);
  QFETCH(bool, write);
  ServerWindow sw(server_->port());
  TFrmMain& w = *sw.window;
  DrivenWindow& face = w;
  face.startTicks(intervalMs, write);
  QCOMPARE(w.TimerRead_SpinEdit1->value(), intervalMs);
  QVERIFY(w.Cbx_TimerRead->isChecked());
  QVERIFY(w.TimerRead->isActive());
  QCOMPARE(w.TimerRead->interval(), intervalMs);
  QCOMPARE(w.Cbx_TimerWrite->isChecked(), write);
  QCOMPARE(w.TimerWrite->isActive(), write);

  // Without writing, the second condition is true at once and only read ticks are awaited. The
  // macro runs the event loop while it waits; without it no timer would fire.
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= 5 && (!write || w.zaehler_timer2 >= 2), 20000);
  // Both timers stop first, so the counters cannot move between the comparisons below.
  w.TimerRead->stop();
  w.TimerWrite->stop();
  QCOMPARE(face.readTicks(), w.zaehler_timer);
  QCOMPARE(face.writeTicks(), w.zaehler_timer2);
  // A read-only run must not have counted a single write tick.
  QCOMPARE(write, face.writeTicks() > 0);
  // Compares addresses: the caller gets the window's own panel, not another one.
  QCOMPARE(&face.readTimes(), w.ReadTimePanel1);
  // Every read tick must have added exactly one read to the statistics.
  QCOMPARE(face.readTimes().statistics().reads(), std::uint64_t{w.zaehler_timer});
  QCOMPARE(face.url(), w.Url_String);
  QVERIFY(face.url().startsWith("opc.tcp://127.0.0.1:"));
  QCOMPARE(face.tickRecordPath(), sw.filePath("TervaloOPCClient_Ticks.csv"));
  QCOMPARE(face.messageCount(), 0);
  // One entry added by hand shows that messageCount follows the message list and is not simply
  // zero.
  w.Meldung(w.LBlog, QStringLiteral("Prüfeintrag"));
  QCOMPARE(face.messageCount(), 1);
}

// An empty name blocks nothing. The last row expects the pane log although the other file fails,
// so one failure must not keep the other file from being written.
void DrivenWindowTest::saveAndExitSaysWhetherBothLogsWereWritten_data() {
  QTest::addColumn<QString>("blocked");
  QTest::addColumn<bool>("paneWritten");
  QTest::newRow("both written") << QString() << true;
  QTest::newRow("pane log blocked") << "TervaloOPCClient.log" << false;
  QTest::newRow("message list log blocked") << "TervaloOPCClient_Error.log" << true;
}

void DrivenWindowTest::saveAndExitSaysWhetherBothLogsWereWritten() {
  QFETCH(QString, blocked);
  QFETCH(bool, paneWritten);
  ServerWindow sw(server_->port());
  TFrmMain& w = *sw.window;
  DrivenWindow& face = w;
  face.startTicks(20, true);
  // Waits for ticks of both kinds, so the record has rows of each to count later.
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= 3 && w.zaehler_timer2 >= 1, 20000);
  // A folder in a log file's place: its replacement fails, for root too.
  if (!blocked.isEmpty()) QVERIFY(QDir(sw.dir.path()).mkpath(blocked + "/inside"));

  const bool saved = face.saveAndExit();
  QCOMPARE(saved, blocked.isEmpty());
  // The window closes only after a full success; otherwise it stays open so that the exit can be
  // tried again.
  QCOMPARE(w.isVisible(), !saved);
  // The timers stop in either case, so no tick adds rows after the exit was asked for.
  QVERIFY(!w.TimerRead->isActive() && !w.TimerWrite->isActive());
  // The isFile check is needed because the blocking folder exists under the same name.
  QCOMPARE(QFile::exists(sw.filePath("TervaloOPCClient.log")) &&
               QFileInfo(sw.filePath("TervaloOPCClient.log")).isFile(),
           paneWritten);
  // The record holds every tick at once, without waiting for its flush timer.
  const QList<QByteArray> rows = readFile(face.tickRecordPath()).trimmed().split('\n');
  // One header line plus a row per tick: 3 reads and 1 write make 5 lines. The trim above removes
  // the final line feed, which would otherwise count as an extra empty row.
  QCOMPARE(rows.size(), 1 + qsizetype(w.zaehler_timer) + qsizetype(w.zaehler_timer2));

  // What follows applies to the blocked rows alone, as a successful exit has already closed the
  // window.
  if (saved) return;
  // The window works on: with the folder gone, the next exit writes both files.
  QVERIFY(QDir(sw.filePath(blocked)).removeRecursively());
  QVERIFY(face.saveAndExit());
  QVERIFY(!w.isVisible());
  QVERIFY(QFileInfo(sw.filePath("TervaloOPCClient_Error.log")).isFile());
}

TERVALO_GUI_TEST_MAIN(DrivenWindowTest)
#include "driven_window_test.moc"

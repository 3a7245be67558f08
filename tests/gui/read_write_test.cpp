// The cyclic read and write against the node-opcua test server on 127.0.0.1.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"
#include "spin_edit.h"

namespace {

const QString kNode1 = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
// The time part is optional, so a bare date passes as well as a date with hours, minutes and
// seconds; fractions of a second do not.
const QRegularExpression kTimestamp(R"(^\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)?$)");

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// The value of node 1 read by a client of its own.
std::int64_t readNode1(const std::string& url) {
  // A separate client asks the server itself, so a test can tell that a write arrived there and
  // not just that the window logged it.
  opcua::com::TEasyUAClient client;
  // Copying char by char widens correctly only while the URL is plain ASCII.
  const std::u16string u16url(url.begin(), url.end());
  return client.ReadValue(u16url, kNode1.toStdU16String()).toInt64();
}

}  // namespace

// All tests share one server process, while each test and each data row gets a window of its own.
// Qt Test runs the slots in the order declared here, and firstReadTick expects the node to hold 0,
// so it has to stay ahead of the tests that write.
class ReadWriteTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
  void firstReadTick();
  void failedReadsCountAndAddOnlyTheirLine();
  void interval_data();
  void interval();
  void intervalChangeWaitsForUntickAndTick();
  void firstWriteTickAndFollowingReads();
  void failedWriteKeepsItsLineAndGoesOn();
  void clearWhileReading();

 private:
  // Declared before the window, so it is destroyed after it.
  std::unique_ptr<testsupport::TestServer> server_;
  std::unique_ptr<ServerWindow> sw_;
  TFrmMain& window() { return *sw_->window; }
  // The window must be active, not just visible, because interval() checks hasFocus() and types
  // into the field.
  void startWindow() {
    sw_ = std::make_unique<ServerWindow>(server_->port());
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(sw_->window.get()));
  }
};

void ReadWriteTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true});
  server_->start();
}

// Runs after every test and data row, failed ones included. The window goes first, so it is gone
// before a server that the test stopped comes up again for the next one.
void ReadWriteTest::cleanup() {
  sw_.reset();
  if (!server_->running()) server_->start();
}

void ReadWriteTest::firstReadTick() {
  startWindow();
  TFrmMain& w = window();
  w.TimerRead_SpinEdit1->setValue(50);
  click(w.Cbx_TimerRead);
  QVERIFY(w.TimerRead->isActive());
  QTRY_VERIFY_WITH_TIMEOUT(w.Memo1->lineCount() >= 8, 10000);
  // No further tick may run from here, since delta_t is compared below with the DT printed in the
  // first block.
  w.TimerRead->stop();
  const QStringList lines = paneLines(w, 1);
  QCOMPARE(lines[0], "Read OPC-Item1: " + kNode1);
  QCOMPARE(lines[1], QString("Value1 : 0"));
  QVERIFY2(lines[2].startsWith("ServerTimestamp1: "), qPrintable(lines[2]));
  // Both timestamp labels take 18 characters including colon and blank, so mid(18) leaves the bare
  // timestamp.
  QVERIFY2(kTimestamp.match(lines[2].mid(18)).hasMatch(), qPrintable(lines[2]));
  QVERIFY2(lines[3].startsWith("SourceTimestamp1: "), qPrintable(lines[3]));
  QVERIFY2(kTimestamp.match(lines[3].mid(18)).hasMatch(), qPrintable(lines[3]));
  QCOMPARE(lines[4], QString("StatusCode1: Good"));
  QCOMPARE(lines[5], QString("Value1B: 0"));
  const QRegularExpression counter(R"(^Timer-Zähler: 1   DT: (\d+)$)");
  const auto m = counter.match(lines[6]);
  QVERIFY2(m.hasMatch(), qPrintable(lines[6]));
  QVERIFY(m.captured(1).toUInt() < 5000);
  QCOMPARE(w.delta_t, m.captured(1).toUInt());
  QCOMPARE(w.c_marke, QString("Step15"));
  QCOMPARE(w.LBlog->count(), 0);
}

void ReadWriteTest::failedReadsCountAndAddOnlyTheirLine() {
  startWindow();
  TFrmMain& w = window();
  server_->stop();
  w.TimerRead_SpinEdit1->setValue(50);
  click(w.Cbx_TimerRead);
  QTRY_VERIFY_WITH_TIMEOUT(w.LBlog->count() >= 2, 10000);
  w.TimerRead->stop();
  QCOMPARE(paneLines(w, 1), QStringList());
  const QString entry = w.LBlog->item(0)->text();
  QVERIFY2(entry.contains(" - TimerReadTimer(Step12) - Fehler #: "), qPrintable(entry));
  QVERIFY2(entry.contains("127.0.0.1"), qPrintable(entry));
  QVERIFY(w.zaehler_timer >= 2);
  const std::uint32_t failed = w.zaehler_timer;
  // The counter advances on failed ticks too, and each of them leaves exactly one entry.
  QCOMPARE(static_cast<std::uint32_t>(w.LBlog->count()), failed);

  server_->start();
  // Started directly, because the checkbox is still ticked and a click would untick it.
  w.TimerRead->start();
  QTRY_VERIFY_WITH_TIMEOUT(w.Memo1->lineCount() >= 8, 15000);
  w.TimerRead->stop();
  // Every tick before the first success failed and left one entry; the counter counted them.
  QCOMPARE(paneLines(w, 7).first().section("   ", 0, 0),
           QString("Timer-Zähler: %1").arg(w.LBlog->count() + 1));
  QVERIFY(static_cast<std::uint32_t>(w.LBlog->count()) >= failed);
}

// The rows pin a range of 10 to 2000 ms. Numbers outside it are corrected in the field as well,
// whereas text that is no number stays as typed and the timer falls back to 10.
void ReadWriteTest::interval_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("interval");
  QTest::addColumn<QString>("shown");
  QTest::newRow("in range") << "250" << 250 << "250";
  QTest::newRow("above the maximum") << "5000" << 2000 << "2000";
  QTest::newRow("below the minimum") << "3" << 10 << "10";
  QTest::newRow("negative") << "-40" << 10 << "10";
  QTest::newRow("not an integer") << "abc" << 10 << "abc";
  QTest::newRow("empty") << "" << 10 << "";
}

void ReadWriteTest::interval() {
  QFETCH(QString, typed);
  QFETCH(int, interval);
  QFETCH(QString, shown);
  startWindow();
  TFrmMain& w = window();
  w.TimerRead_SpinEdit1->setFocus();
  QTRY_VERIFY(w.TimerRead_SpinEdit1->hasFocus());
  QTest::keyClick(w.TimerRead_SpinEdit1, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w.TimerRead_SpinEdit1, Qt::Key_Backspace);
  QTest::keyClicks(w.TimerRead_SpinEdit1, typed);
  // Typing alone corrects nothing: "5000" still stands here and turns into "2000" only with the
  // click below.
  QCOMPARE(w.TimerRead_SpinEdit1->text(), typed);
  click(w.Cbx_TimerRead);
  QVERIFY(w.TimerRead->isActive());
  QCOMPARE(w.TimerRead->interval(), interval);
  QCOMPARE(w.TimerRead_SpinEdit1->text(), shown);
  click(w.Cbx_TimerRead);
  QVERIFY(!w.TimerRead->isActive());
}

void ReadWriteTest::intervalChangeWaitsForUntickAndTick() {
  startWindow();
  TFrmMain& w = window();
  w.TimerRead_SpinEdit1->setValue(700);
  click(w.Cbx_TimerRead);
  QCOMPARE(w.TimerRead->interval(), 700);
  // The arrows step by ten; the running timer keeps its interval.
  w.TimerRead_SpinEdit1->setFocus();
  QTest::keyClick(w.TimerRead_SpinEdit1, Qt::Key_Up);
  QTest::keyClick(w.TimerRead_SpinEdit1, Qt::Key_Up);
  QCOMPARE(w.TimerRead_SpinEdit1->value(), 720);
  click(w.Cbx_TimerWrite);  // moves the focus away from the field
  click(w.Cbx_TimerWrite);
  QCOMPARE(w.TimerRead->interval(), 700);
  click(w.Cbx_TimerRead);
  QVERIFY(!w.TimerRead->isActive());
  click(w.Cbx_TimerRead);
  QCOMPARE(w.TimerRead->interval(), 720);
  w.TimerRead->stop();
}

void ReadWriteTest::firstWriteTickAndFollowingReads() {
  startWindow();
  TFrmMain& w = window();
  click(w.Cbx_TimerWrite);
  QVERIFY(w.TimerWrite->isActive());
  QCOMPARE(w.TimerWrite->interval(), 1000);
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer2 >= 1, 5000);
  QCOMPARE(paneLines(w, 1).first(), "WriteValue: 1  #Item: " + kNode1);
  // Writes come a second apart, which leaves this client time to read the 1 before the writer
  // moves on to 2.
  QCOMPARE(readNode1(server_->url()), 1);

  w.TimerRead_SpinEdit1->setValue(100);
  click(w.Cbx_TimerRead);
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer2 >= 4, 8000);
  w.TimerRead->stop();
  w.TimerWrite->stop();
  QCOMPARE(w.LBlog->count(), 0);
  // Every value read is one the writer had written by then, and they rise with it.
  std::uint32_t written = 0;
  // Below any written value, so the first read passes the order check.
  std::int64_t lastRead = -1;
  QSet<std::int64_t> seen;
  for (const QString& line : paneLines(w, 1)) {
    // Pane order stands in for time: after "WriteValue: 3  #Item: ..." the number cut out is 3,
    // and reads listed below it may show at most 3 until the next write line.
    if (line.startsWith("WriteValue: ")) written = line.mid(12).section(' ', 0, 0).toUInt();
    if (line.startsWith("Value1 : ")) {
      const std::int64_t v = line.mid(9).toLongLong();
      QVERIFY2(v <= written && v >= lastRead, qPrintable(line));
      lastRead = v;
      seen.insert(v);
    }
  }
  // Rising order alone would also accept one value repeated throughout; three different ones show
  // that the reads keep up with the writer.
  QVERIFY2(seen.size() >= 3, "the read values did not follow the writes");
}

void ReadWriteTest::failedWriteKeepsItsLineAndGoesOn() {
  startWindow();
  TFrmMain& w = window();
  server_->stop();
  click(w.Cbx_TimerWrite);
  QTRY_VERIFY_WITH_TIMEOUT(w.LBlog->count() >= 1, 5000);
  // The write line appears even though the write fails, and its number is used up: the next
  // attempt writes 2, not 1 again.
  QCOMPARE(paneLines(w, 1), QStringList{"WriteValue: 1  #Item: " + kNode1});
  const QString entry = w.LBlog->item(0)->text();
  QVERIFY2(entry.contains(" - TimerWriteTimer - Fehler#: "), qPrintable(entry));
  server_->start();
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer2 >= 2, 5000);
  w.TimerWrite->stop();
  QCOMPARE(paneLines(w, 2).first(), "WriteValue: 2  #Item: " + kNode1);
  // The read is repeated until the node holds the last number counted, as the server may show it a
  // little later.
  QTRY_COMPARE_WITH_TIMEOUT(readNode1(server_->url()), std::int64_t{w.zaehler_timer2}, 5000);
}

void ReadWriteTest::clearWhileReading() {
  startWindow();
  TFrmMain& w = window();
  w.TimerRead_SpinEdit1->setValue(200);
  click(w.Cbx_TimerRead);
  QTRY_VERIFY_WITH_TIMEOUT(w.Memo1->lineCount() >= 8, 10000);
  click(w.Button1);
  QVERIFY(w.Memo1->lineCount() % 7 == 0 || w.Memo1->lineCount() == 0);
  QTRY_VERIFY_WITH_TIMEOUT(w.Memo1->lineCount() >= 7, 5000);
  w.TimerRead->stop();
  // The first line after clearing must open a block, so no tail of an earlier read was left
  // behind.
  QVERIFY2(w.Memo1->line(0).startsWith(QStringLiteral("Read OPC-Item1: ")),
           qPrintable(w.Memo1->line(0).toString()));
  QVERIFY(w.LBlog->count() == 0);
}

TERVALO_GUI_TEST_MAIN(ReadWriteTest)
#include "read_write_test.moc"

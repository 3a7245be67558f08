// The write tick writes its counter as the type of the node key NodeId= names, against the
// node-opcua test server's node of each built-in type; the window's own read tick reads it back.
#include <QListWidget>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"

// Both tests share one server, started once before the first of them, so a node keeps the value an
// earlier row left. That does no harm, because a round writes before it reads.
class TypedWriteTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void writesInTheNodesType_data();
  void writesInTheNodesType();
  void otherTypesGetInt32AsBefore();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

void TypedWriteTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>();
  server_->start();
}

void TypedWriteTest::writesInTheNodesType_data() {
  QTest::addColumn<QString>("node");
  // The write tick adds one before it writes.
  QTest::addColumn<quint32>("counterBefore");
  // The values the first and the second write leave.
  QTest::addColumn<QString>("readBack");
  // The second value shows that the counter goes on by one and is converted anew: for SByte, 199
  // becomes 200, which is -56 in eight signed bits, then 201, which is -55.
  QTest::addColumn<QString>("readBackNext");

  const QString scalar = "nsu=urn://node-opcua-simulator;s=Static_Scalar_";
  QTest::newRow("the fixed node, Int32")
      << "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4" << 2147483647u << "-2147483648"
      << "-2147483647";
  // An odd counter is written as True and an even one as False: 6 becomes 7, then 8.
  QTest::newRow("Boolean, odd") << scalar + "Boolean" << 6u << "True"
                                << "False";
  QTest::newRow("Boolean, even") << scalar + "Boolean" << 7u << "False"
                                 << "True";
  QTest::newRow("SByte, wrapped") << scalar + "SByte" << 199u << "-56"
                                  << "-55";
  QTest::newRow("Byte, wrapped") << scalar + "Byte" << 299u << "44"
                                 << "45";
  // 40000 does not fit 16 signed bits and wraps to 40000 - 65536 = -25536.
  QTest::newRow("Int16, wrapped") << scalar + "Int16" << 39999u << "-25536"
                                  << "-25535";
  // 70001 - 65536 = 4465.
  QTest::newRow("UInt16, wrapped") << scalar + "UInt16" << 70000u << "4465"
                                   << "4466";
  QTest::newRow("Int32") << scalar + "Int32" << 41u << "42"
                         << "43";
  QTest::newRow("UInt32") << scalar + "UInt32" << 4000000000u << "4000000001"
                          << "4000000002";
  QTest::newRow("Int64") << scalar + "Int64" << 4000000000u << "4000000001"
                         << "4000000002";
  // The counter itself has 32 bits, so after 4294967295 it returns to 0 even though the node could
  // hold more.
  QTest::newRow("UInt64") << scalar + "UInt64" << 4294967294u << "4294967295"
                          << "0";
  QTest::newRow("Float") << scalar + "Float" << 41u << "42"
                         << "43";
  QTest::newRow("Double") << scalar + "Double" << 4000000000u << "4000000001"
                          << "4000000002";
  QTest::newRow("String") << scalar + "String" << 122u << "123"
                          << "124";
}

void TypedWriteTest::writesInTheNodesType() {
  QFETCH(QString, node);
  QFETCH(quint32, counterBefore);
  QFETCH(QString, readBack);
  QFETCH(QString, readBackNext);
  // Declared before the window, so that a box opened during its construction is caught as well.
  MessageBoxCatcher boxes;
  ServerWindow sw(server_->port(), "NodeId=" + node + "\r\n");
  TFrmMain& w = *sw.window;
  w.zaehler_timer2 = counterBefore;
  // Twice: the second write takes the type the first one read.
  for (int round = 0; round < 2; ++round) {
    // The ticks are called directly, so no timer has to run and the write is sure to come before
    // the read that checks it.
    w.TimerWriteTimer();
    w.TimerReadTimer();
    // item(0) is null on an empty list, so the text is taken just when there is an entry.
    QVERIFY2(w.LBlog->count() == 0, qPrintable(w.LBlog->count() ? w.LBlog->item(0)->text() : ""));
    const QStringList lines = paneLines(w, 1 + round * 8);
    // The sum is unsigned and wraps like the counter: in the UInt64 row the second round expects
    // 0.
    QCOMPARE(lines[0],
             QString("WriteValue: %1  #Item: %2").arg(counterBefore + 1 + round).arg(node));
    QCOMPARE(lines[1], "Read OPC-Item1: " + node);
    QCOMPARE(lines[2], "Value1 : " + (round == 0 ? readBack : readBackNext));
    // The time differs from run to run, so the comparison stops after the 18 characters of the
    // label.
    QCOMPARE(lines[3].left(18), QString("ServerTimestamp1: "));
  }
  QCOMPARE(boxes.texts, QStringList());
}

// DateTime is not among the types of the table above. The server refuses the value, which must
// leave one log entry with the node and the status code.
void TypedWriteTest::otherTypesGetInt32AsBefore() {
  ServerWindow sw(server_->port(), "NodeId=ns=3;s=Static_Scalar_DateTime\r\n");
  TFrmMain& w = *sw.window;
  w.TimerWriteTimer();
  QCOMPARE(w.LBlog->count(), 1);
  const QString entry = w.LBlog->item(0)->text();
  QVERIFY2(
      entry.contains(" - TimerWriteTimer - Fehler#: Schreiben von ns=3;s=Static_Scalar_DateTime"),
      qPrintable(entry));
  QVERIFY2(entry.contains("BadTypeMismatch (0x80740000)"), qPrintable(entry));
  // The pane line is there although the write failed, with the counter already raised from 0 to 1.
  QCOMPARE(paneLines(w, 1), QStringList{"WriteValue: 1  #Item: ns=3;s=Static_Scalar_DateTime"});
}

TERVALO_GUI_TEST_MAIN(TypedWriteTest)
#include "typed_write_test.moc"

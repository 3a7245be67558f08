// The read tick shows a node of every built-in type, arrays, a matrix and the server's own
// status structure as text, against the node-opcua test server; none of them fails the tick.
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"
#include "spin_edit.h"

namespace {

// The namespace is given by its URI, not by an index, so the node ids do not depend on the
// server's namespace order. A row appends the type name to one of the three prefixes.
const QString kScalar = "nsu=urn://node-opcua-simulator;s=Static_Scalar_";
const QString kArray = "nsu=urn://node-opcua-simulator;s=Static_Array_";
const QString kMatrix = "nsu=urn://node-opcua-simulator;s=Static_MultiDimensional_Array_";
// The time is optional, so both 29.02.2024 12:34:56 and a bare 29.02.2024 match.
const QString kTimestamp = R"(\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)?)";

}  // namespace

// One server serves all rows, while each row or case opens its own window for the node it reads.
class EveryValueTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void shownAsText_data();
  void shownAsText();
  void serverNodesReadWithoutFailedTick();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

// Started with the default options, because the static nodes of the simulator are needed here.
void EveryValueTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>();
  server_->start();
}

// The expected texts are patterns, so dots, braces, brackets and plus signs meant literally carry
// a backslash; raw strings keep that readable.
void EveryValueTest::shownAsText_data() {
  QTest::addColumn<QString>("node");
  // A regular expression the whole value text must match (both reads show the same).
  QTest::addColumn<QString>("value");

  // The values tests/server/lib/known_values.js gives the nodes, as a German desktop shows them.
  QTest::newRow("Boolean") << kScalar + "Boolean"
                           << "True";
  QTest::newRow("SByte") << kScalar + "SByte"
                         << "-100";
  QTest::newRow("Byte") << kScalar + "Byte"
                        << "200";
  QTest::newRow("Int16") << kScalar + "Int16"
                         << "-30000";
  QTest::newRow("UInt16") << kScalar + "UInt16"
                          << "60000";
  QTest::newRow("Int32") << kScalar + "Int32"
                         << "-2000000000";
  QTest::newRow("UInt32") << kScalar + "UInt32"
                          << "4000000000";
  QTest::newRow("Int64") << kScalar + "Int64"
                         << "-2";
  QTest::newRow("UInt64") << kScalar + "UInt64"
                          << "4294967301";
  // The decimal sign is a comma, as in all the fractional numbers below.
  QTest::newRow("Float") << kScalar + "Float"
                         << "-1,5";
  // Shown with 15 significant digits, one before the comma and 14 after it.
  QTest::newRow("Double") << kScalar + "Double"
                          << "3,14159265358979";
  QTest::newRow("String") << kScalar + "String"
                          << "Grüße aus Tervalo";
  QTest::newRow("DateTime") << kScalar + "DateTime"
                            << R"(29\.02\.2024 12:34:56)";
  QTest::newRow("Guid") << kScalar + "Guid"
                        << "72962B91-FA75-4AE6-8D28-B404DC7DAF63";
  // Bytes appear as two-digit hexadecimal numbers with spaces between them, unlike the Byte array
  // further down.
  QTest::newRow("ByteString") << kScalar + "ByteString"
                              << "00 01 7F 80 FF";
  QTest::newRow("XmlElement") << kScalar + "XmlElement"
                              << "<a>Tervalo</a>";
  QTest::newRow("NodeId") << kScalar + "NodeId"
                          << R"(ns=2;s=Local Items\.QMR_Test1)";
  QTest::newRow("LocalizedText") << kScalar + "LocalizedText"
                                 << "Prüfwert";
  QTest::newRow("QualifiedName") << kScalar + "QualifiedName"
                                 << "2:QMR_Test1";
  QTest::newRow("Variant") << kScalar + "BaseDataType"
                           << "0";
  // The pattern is matched against the whole text, so an empty one accepts nothing but an empty
  // value.
  QTest::newRow("null ExtensionObject") << kScalar + "Structure"
                                        << "";
  // Further fields may follow the value, but the value itself must come first and be 0.
  QTest::newRow("DataValue") << kScalar + "DataValue"
                             << R"(DataValue \{Value: 0(, .*)?\})";
  QTest::newRow("DiagnosticInfo") << kScalar + "DiagnosticInfo"
                                  << R"(DiagnosticInfo \{\})";
  // Eight fixed bytes and 24 free ones make the 32 that are shown; the ellipsis and the total size
  // stand for the rest.
  QTest::newRow("a large ByteString, capped")
      << kScalar + "ImagePNG"
      << R"(89 50 4E 47 0D 0A 1A 0A( [0-9A-F]{2}){24} … \(\d+ Bytes\))";

  QTest::newRow("Boolean[]") << kArray + "Boolean"
                             << R"(\{True, False, True\})";
  // An array of Byte is shown as decimal numbers in braces, so it can be told from a ByteString.
  QTest::newRow("Byte[] as numbers") << kArray + "Byte"
                                     << R"(\{0, 1, 127, 128, 255\})";
  QTest::newRow("Int32[]") << kArray + "Int32"
                           << R"(\{-2147483648, -1, 0, 1, 2147483647\})";
  // The comma is both decimal sign and separator, and only the space after it marks a new element:
  // these are the four values -0.5, 0, 1E+300 and 2.5.
  QTest::newRow("Double[]") << kArray + "Double"
                            << R"(\{-0,5, 0, 1E\+300, 2,5\})";
  // The empty string in the middle leaves nothing between its separators but still keeps its
  // place.
  QTest::newRow("String[]") << kArray + "String"
                            << R"(\{eins, , drei\})";
  // One element and nine repeats, so ten in all; the Guid and DateTime rows count the same way.
  QTest::newRow("ByteString[]") << kArray + "ByteString"
                                << R"(\{4F 50 43 55 41(, 4F 50 43 55 41){9}\})";
  QTest::newRow("Guid[]")
      << kArray + "Guid"
      << R"(\{00000000-0000-0000-0000-000000000000(, 0{8}(-0{4}){3}-0{12}){9}\})";
  // Nine separators with nothing around them stand for ten empty texts.
  QTest::newRow("LocalizedText[]") << kArray + "LocalizedText"
                                   << R"(\{(, ){9}\})";
  // Only the form of the ten timestamps is checked, not their values.
  QTest::newRow("DateTime[]") << kArray + "DateTime"
                              << R"(\{)" + kTimestamp + "(, " + kTimestamp + R"(){9}\})";
  // The dimensions come first, then all 2 × 3 = 6 elements in one flat list.
  QTest::newRow("Int32 matrix") << kMatrix + "Int32"
                                << R"(\[2×3\] \{0, 0, 0, 0, 0, 0\})";
  QTest::newRow("String matrix") << kMatrix + "String"
                                 << R"(\[2×3\] \{OPCUA(, OPCUA){5}\})";
}

// Reads one node in a single tick and compares the text of both reads with the pattern of the row.
void EveryValueTest::shownAsText() {
  QFETCH(QString, node);
  QFETCH(QString, value);
  MessageBoxCatcher boxes;
  ServerWindow sw(server_->port(), "NodeId=" + node + "\r\n");
  TFrmMain& w = *sw.window;
  // Calls the tick's handler directly, so exactly one tick runs and no timer has to be waited for.
  w.TimerReadTimer();
  // Checked first, so a failed tick is reported with its own message. The count is asked again for
  // the text because an empty list has no item 0 to take it from.
  QVERIFY2(w.LBlog->count() == 0, qPrintable(w.LBlog->count() ? w.LBlog->item(0)->text() : ""));
  const QStringList lines = paneLines(w, 1);
  // One tick writes seven lines; index 1 holds the value of the first read and index 5 that of the
  // second.
  QCOMPARE(lines.size(), 7);
  // Anchored at both ends, as the pattern 200 would otherwise also accept 1200.
  const QRegularExpression expected(QRegularExpression::anchoredPattern(value));
  // Both labels, "Value1 : " and "Value1B: ", are nine characters long, so the value starts at
  // index 9 in either line.
  QVERIFY2(expected.match(lines[1].mid(9)).hasMatch(), qPrintable(lines[1]));
  QCOMPARE(lines[1].left(9), QString("Value1 : "));
  QCOMPARE(lines[5], "Value1B: " + lines[1].mid(9));
  QCOMPARE(boxes.texts, QStringList());
}

// The namespace array and the server status, read by the timer: every tick succeeds. The
// window with the server status in its pane is saved as a picture for a person to look at.
void EveryValueTest::serverNodesReadWithoutFailedTick() {
  struct Case {
    QString node;
    QString value;
  };
  // Names and dates that depend on the server's build or start stay open in the patterns. In the
  // first one Local Items must come third, which is index 2 and fits the ns=2 in the NodeId row
  // above.
  const Case cases[] = {
      {"i=2255",
       R"(\{http://opcfoundation\.org/UA/, [^,]+, Local Items, urn://node-opcua-simulator(, [^,]+)*\})"},
      {"i=2256", "ServerStatusDataType \\{StartTime: " + kTimestamp +
                     ", CurrentTime: " + kTimestamp +
                     ", State: Running, BuildInfo: BuildInfo \\{ProductUri: .*, "
                     "ManufacturerName: .*, ProductName: .*, SoftwareVersion: .*, "
                     "BuildNumber: .*, BuildDate: " +
                     kTimestamp + "\\}, SecondsTillShutdown: 0, ShutdownReason: \\}"},
  };
  for (const Case& c : cases) {
    MessageBoxCatcher boxes;
    ServerWindow sw(server_->port(), "NodeId=" + c.node + "\r\n");
    TFrmMain& w = *sw.window;
    // Set before the click, so the timer starts with 50 ms.
    w.TimerRead_SpinEdit1->setValue(50);
    w.Cbx_TimerRead->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= 3, 10000);
    // Stopped before the pane is read, so that the line count and the tick counter belong
    // together.
    w.TimerRead->stop();
    QVERIFY2(w.LBlog->count() == 0, qPrintable(w.LBlog->count() ? w.LBlog->item(0)->text() : ""));
    const QStringList lines = paneLines(w, 1);
    // Three ticks make 21 lines. This also keeps the loop below in range: it starts at index 1 of
    // each block of seven and looks four lines ahead.
    QCOMPARE(lines.size(), static_cast<qsizetype>(7 * w.zaehler_timer));
    const QRegularExpression expected(QRegularExpression::anchoredPattern(c.value));
    // The server's current time may move on between the two reads of a tick.
    for (qsizetype i = 1; i < lines.size(); i += 7) {
      QVERIFY2(lines[i].startsWith("Value1 : "), qPrintable(lines[i]));
      QVERIFY2(expected.match(lines[i].mid(9)).hasMatch(), qPrintable(lines[i]));
      QVERIFY2(lines[i + 4].startsWith("Value1B: "), qPrintable(lines[i + 4]));
      QVERIFY2(expected.match(lines[i + 4].mid(9)).hasMatch(), qPrintable(lines[i + 4]));
    }
    QCOMPARE(boxes.texts, QStringList());
    if (c.node == "i=2256") {
      // A fixed name in the system's temporary folder, so the picture outlives the test and the
      // next run replaces it.
      const QString picture = QDir::temp().filePath("tervalo_server_status.png");
      QVERIFY(w.grab().save(picture));
    }
  }
}

TERVALO_GUI_TEST_MAIN(EveryValueTest)
#include "every_value_test.moc"

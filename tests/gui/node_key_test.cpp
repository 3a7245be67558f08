// Key NodeId= of section COMM: every standard text form names the node the ticks read and
// write; a text that is not a node id is named with the key at start, and a file without the key
// keeps the fixed node.
#include <QListWidget>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"

namespace {

// Expected both without the key and with an empty value, so an empty entry counts as absent rather
// than as a bad node id.
const QString kFixedNode = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";
// Nothing listens there: the bad-node tick fails before it connects.
constexpr std::uint16_t kUnusedPort = 9;

}  // namespace

// Each row starts a window on an INI file holding its lines. Rows without a problem end after the
// start checks; the others also call both ticks directly, so no timer has to run.
class NodeKeyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void keyGivesTheNode_data();
  void keyGivesTheNode();
};

void NodeKeyTest::keyGivesTheNode_data() {
  QTest::addColumn<QString>("lines");
  QTest::addColumn<QString>("node");
  // The start's message-list entry after its timestamp, "%1" for the INI file's path; empty:
  // none.
  QTest::addColumn<QString>("problem");

  // The three-argument arg() fills all markers in one pass and does not rescan what it inserts.
  // The "%1" put in for %3 therefore survives, and keyGivesTheNode later replaces it with the INI
  // path, known only once the window's folder exists.
  const auto bad = [](const QString& text, const QString& reason) {
    return QStringLiteral(
               "INI-Datei %3: ungültiger Wert NodeId=\"%1\" (%2 - BadNodeIdInvalid "
               "(0x80330000)); der Text wird so verwendet, und jedes Lesen und Schreiben "
               "scheitert an ihm")
        .arg(text, reason, QStringLiteral("%1"));
  };
  QTest::newRow("absent") << "" << kFixedNode << "";
  QTest::newRow("empty") << "NodeId=\r\n" << kFixedNode << "";
  // The key's name matches in any case, and only the first "=" separates it from the value, which
  // holds one itself.
  QTest::newRow("other key case") << "nodeid=ns=2;i=5\r\n"
                                  << "ns=2;i=5"
                                  << "";
  QTest::newRow("nsu= and s=") << "NodeId=nsu=urn:plant;s=Line 4.Press=1\r\n"
                               << "nsu=urn:plant;s=Line 4.Press=1"
                               << "";
  QTest::newRow("ns= and s=") << "NodeId=ns=3;s=Static_Scalar_Double\r\n"
                              << "ns=3;s=Static_Scalar_Double"
                              << "";
  QTest::newRow("i= alone") << "NodeId=i=2258\r\n"
                            << "i=2258"
                            << "";
  // The surrounding quotes are stripped, and the semicolon after s= belongs to the identifier
  // instead of ending it.
  QTest::newRow("s= alone, quoted") << "NodeId=\"s=Kessel;Temperatur\"\r\n"
                                    << "s=Kessel;Temperatur"
                                    << "";
  QTest::newRow("g=") << "NodeId=ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63\r\n"
                      << "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63"
                      << "";
  // The trailing "=" is base64 padding and has to stay in the value.
  QTest::newRow("b=") << "NodeId=ns=1;b=AAF/gP8=\r\n"
                      << "ns=1;b=AAF/gP8="
                      << "";
  QTest::newRow("svr=0 and nsu=") << "NodeId=svr=0;nsu=Local Items;i=7\r\n"
                                  << "svr=0;nsu=Local Items;i=7"
                                  << "";
  QTest::newRow("no form") << "NodeId=Local Items.QMR_Test1\r\n"
                           << "Local Items.QMR_Test1"
                           << bad("Local Items.QMR_Test1", "i=, s=, g= oder b= erwartet");
  QTest::newRow("i= not a number")
      << "NodeId=ns=2;i=zwölf\r\n"
      << "ns=2;i=zwölf"
      << bad("ns=2;i=zwölf", "numerischer Bezeichner ist keine Zahl im zulässigen Bereich");
  // 4294967296 is 2^32, one more than the largest UInt32, 4294967295.
  QTest::newRow("i= too large")
      << "NodeId=i=4294967296\r\n"
      << "i=4294967296"
      << bad("i=4294967296", "numerischer Bezeichner ist keine Zahl im zulässigen Bereich");
  QTest::newRow("g= not a GUID") << "NodeId=g=1234\r\n"
                                 << "g=1234" << bad("g=1234", "fehlerhafte GUID");
  QTest::newRow("b= not base64") << "NodeId=b=**\r\n"
                                 << "b=**" << bad("b=**", "fehlerhaftes Base64");
  // Without the semicolon nothing marks where the namespace URI ends and the identifier begins.
  QTest::newRow("nsu= without ;") << "NodeId=nsu=Local Items\r\n"
                                  << "nsu=Local Items"
                                  << bad("nsu=Local Items", "nsu= ohne abschließendes ';'");
}

void NodeKeyTest::keyGivesTheNode() {
  QFETCH(QString, lines);
  QFETCH(QString, node);
  QFETCH(QString, problem);
  MessageBoxCatcher boxes;
  ServerWindow sw(kUnusedPort, lines);
  TFrmMain& w = *sw.window;
  // The one key sets the node for reading and for writing; the second value's node keeps its fixed
  // text in every row.
  QCOMPARE(w.NodeId_ExpandedText1, node);
  QCOMPARE(w.NodeId_ExpandedText1w, node);
  QCOMPARE(w.NodeId_ExpandedText2, "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert2_I4");
  QCOMPARE(boxes.texts, QStringList());
  if (problem.isEmpty()) {
    QCOMPARE(w.LBlog->count(), 0);
    return;
  }
  QCOMPARE(w.LBlog->count(), 1);
  // section(" - ", 1) drops the timestamp before the first separator but keeps later ones, such as
  // the one ahead of BadNodeIdInvalid.
  QCOMPARE(w.LBlog->item(0)->text().section(" - ", 1),
           problem.arg(sw.filePath("TervaloOPCClient.INI")));
  // The ticks use the text as given: each fails with the component's verdict on it.
  w.TimerReadTimer();
  w.TimerWriteTimer();
  // One entry from the start and one from each tick make three; the loop below skips index 0, the
  // start's.
  QCOMPARE(w.LBlog->count(), 3);
  for (int i : {1, 2}) {
    const QString entry = w.LBlog->item(i)->text();
    QVERIFY2(entry.contains("Ungültige Node-Id \"" + node + "\""), qPrintable(entry));
    QVERIFY2(entry.contains("BadNodeIdInvalid"), qPrintable(entry));
  }
  // The write tick's line stands in the pane although the write failed, while the failed read adds
  // none.
  QCOMPARE(paneLines(w, 1), QStringList{"WriteValue: 1  #Item: " + node});
}

TERVALO_GUI_TEST_MAIN(NodeKeyTest)
#include "node_key_test.moc"

// --endpoints and --browse as the user runs them, the program as a child process without a
// display: against the node-opcua test server their tables (tab-separated, as stdout is no
// terminal), the exit codes for a refused port and for bad arguments, and that they leave
// the program's folder as it was.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "gui_main.h"
#include "loopback_socket.h"
#include "server_window.h"
#include "test_files.h"
#include "test_server.h"

namespace {

// Runs the command-line program once per test or data row and compares what it leaves behind. The
// constructor of Run does all the work: it prepares the folder, starts the child, waits for it and
// fills the result fields, so the tests only read them. The test server is started once in
// initTestCase and shared by the slots after it; the refused-port test takes a port of its own
// instead. Each _data slot supplies the rows that the slot of the same name fetches.
constexpr char kItem1[] = "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";

// The program copied into a folder of its own with an INI for 127.0.0.1:port, run to its end.
struct Run {
  Run(std::uint16_t port, const QStringList& args) {
    const QString program = dir.filePath("TervaloOPCClient");
    if (!QFile::copy(TERVALO_PROGRAM, program)) qFatal("cannot copy the program");
    writeLoopbackIni(dir.path(), port);
    // Taken after the copy and the INI are in place, so a later difference to entries() can only
    // come from the run itself.
    before = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.start(program, args);
    // On a timeout qFatal aborts the whole test program, not just the current test.
    if (!process.waitForFinished(60000)) qFatal("the program did not end");
    // A crash becomes -1, which matches none of the expected codes 0, 1 and 2.
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Skipping empty parts drops the piece after the last newline, so out.size() is the number of
    // non-blank lines and no output gives an empty list.
    out = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    err = QString::fromUtf8(process.readAllStandardError());
  }
  // The row whose field column is text.
  QStringList row(int column, const QString& text) const {
    for (const QString& line : out) {
      const QStringList fields = line.split('\t');
      // The size is checked first because short lines would make the index invalid. The match is
      // exact, and the first one wins.
      if (fields.size() > column && fields[column] == text) return fields;
    }
    // With no match, value(n) on the empty list yields an empty string, so the caller's comparison
    // fails instead of crashing.
    return {};
  }
  QStringList entries() const {
    return QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  }

  // The folder is deleted together with the Run, so entries() must be called while the Run is
  // alive.
  QTemporaryDir dir;
  QStringList before;
  int exitCode = -1;
  QStringList out;
  QString err;
};

}  // namespace

class FindCommandsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void browseTwoLevels();
  void browseFromANode();
  void endpoints();
  void refusedPortFailsAsATick_data();
  void refusedPortFailsAsATick();
  void badArguments_data();
  void badArguments();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

void FindCommandsTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true});
  server_->start();
}

void FindCommandsTest::browseTwoLevels() {
  const Run run(server_->port(), {"--browse", "--depth", "2"});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out.value(0), QString("Ebene\tAnzeigename\tBrowseName\tKlasse\tNodeId\tDatentyp\t"
                                     "Form\tZugriff\tWert\tFür die INI / Hinweis"));
  QCOMPARE(run.row(4, "i=85").mid(0, 4), (QStringList{"0", "Objects", "Objects", "Objekt"}));
  // Objects is level 0 and this item level 2, so --depth 2 just reaches it.
  QCOMPARE(run.row(4, kItem1),
           (QStringList{"2", "QMR_Testwert1_I4", "2:QMR_Testwert1_I4", "Variable", kItem1, "Int32",
                        "Skalar", "lesen, schreiben", "0", QString("NodeId=") + kItem1}));
  // A float with the locale's decimal separator, as the pane shows it.
  const QStringList real = run.row(4, "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert3_R4");
  QCOMPARE(real.value(5), QString("Float"));
  QVERIFY2(real.value(8) == "3,5" || real.value(8) == "3.5", qPrintable(real.join('|')));
  // The summary goes beside the table, so that the table stays rows only.
  QVERIFY2(run.err.contains(QRegularExpression("^\\d+ Knoten, \\d+ Anfragen an den Server\n$")),
           qPrintable(run.err));
  QCOMPARE(run.entries(), run.before);
}

void FindCommandsTest::browseFromANode() {
  const Run run(server_->port(), {"--browse", "nsu=Local Items;s=Local Items.QMR_Test1"});
  QCOMPARE(run.exitCode, 0);
  // The header, the start node and four rows below it.
  QCOMPARE(run.out.size(), 1 + 1 + 4);
  QCOMPARE(run.out.value(1).section('\t', 0, 1), QString("0\tQMR_Test1"));
  // Levels count from the node given: the item at level 2 below Objects is at level 1 here.
  QCOMPARE(run.row(4, kItem1).value(0), QString("1"));
}

void FindCommandsTest::endpoints() {
  const Run run(server_->port(), {"--endpoints"});
  QCOMPARE(run.exitCode, 0);
  // The header and a single endpoint.
  QCOMPARE(run.out.size(), 2);
  const QStringList fields = run.out.value(1).split('\t');
  QCOMPARE(fields.value(0), QString("*"));
  QCOMPARE(fields.value(2), server_->url().c_str());
  QCOMPARE(fields.value(3), QString("None"));
  QCOMPARE(fields.value(6), QString("Anonym"));
  QCOMPARE(fields.value(11), QString("Sicherheit=None"));
  QCOMPARE(fields.value(12), QString("gewählt"));
  QCOMPARE(run.entries(), run.before);
}

void FindCommandsTest::refusedPortFailsAsATick_data() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("browse") << QStringList{"--browse"};
  QTest::newRow("endpoints") << QStringList{"--endpoints"};
}

void FindCommandsTest::refusedPortFailsAsATick() {
  QFETCH(QStringList, args);
  const testsupport::RefusedPort refused;
  const std::uint16_t port = refused.port();
  const Run run(port, args);
  QCOMPARE(run.exitCode, 1);
  // Not even the header row is printed when the connection fails.
  QVERIFY(run.out.isEmpty());
  QVERIFY2(run.err.contains(QString("Verbindung zu opc.tcp://127.0.0.1:%1/").arg(port)) &&
               run.err.contains("fehlgeschlagen (TCP connect)"),
           qPrintable(run.err));
}

void FindCommandsTest::badArguments_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("says");
  QTest::newRow("depth 0") << QStringList{"--browse", "--depth", "0"} << "--depth erwartet";
  QTest::newRow("depth alone") << QStringList{"--depth", "2"} << "--depth gilt nur mit --browse";
  QTest::newRow("both") << QStringList{"--endpoints", "--browse"} << "schließen einander aus";
  QTest::newRow("with seconds") << QStringList{"--endpoints", "--seconds", "5"}
                                << "gelten nur mit --headless";
  QTest::newRow("with --subscribe")
      << QStringList{"--browse", "--subscribe"} << "gelten nur mit --headless";
  QTest::newRow("no node id") << QStringList{"--browse", "Kessel.Temp"} << "BadNodeIdInvalid";
}

void FindCommandsTest::badArguments() {
  QFETCH(QStringList, args);
  QFETCH(QString, says);
  // The port is the running server's, so code 2 cannot stem from a refused connection.
  const Run run(server_->port(), args);
  QCOMPARE(run.exitCode, 2);
  QVERIFY2(run.err.contains(says), qPrintable(run.err));
  QVERIFY(run.out.isEmpty());
}

// Supplies main; the moc include after it is needed because the Q_OBJECT class is defined in a
// source file.
TERVALO_GUI_TEST_MAIN(FindCommandsTest)
#include "find_commands_test.moc"

// The connection trace as the user turns it on: Protokoll=1 in the INI file writes
// TervaloOPCClient_Trace.log next to the program, without the key nothing is written; a run
// without a window takes --trace; a warning of the connection shows in the URL tooltip. The
// password shows in no trace.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "security_settings.h"
#include "server_window.h"
#include "spin_edit.h"
#include "test_files.h"
#include "trace_secrets.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QString kPassword = QStringLiteral("Spur-Geheim-2718");
const QString kSecuredIni = QStringLiteral(
    "Sicherheit=SignAndEncrypt\r\nSecurityPolicy=Basic256Sha256\r\nBenutzer=operator\r\n");

// The steps of the trace's lines, in order, each once however often it came.
QStringList stepsOf(const QByteArray& trace) {
  QStringList steps;
  const QRegularExpression line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  #\d+ +(.{19}) ( *\d+\.\d ms| +-)  .+$)");
  for (const QString& text : QString::fromUtf8(trace.mid(kBom.size())).split("\r\n")) {
    if (text.isEmpty()) continue;
    const auto m = line.match(text);
    if (!m.hasMatch()) return {"unreadable line: " + text};
    const QString step = m.captured(1).trimmed();
    if (!steps.contains(step)) steps << step;
  }
  return steps;
}

// What the trace of a program in programDir shows of the password and of the private key in
// its PKI folder, one finding a line; empty when nothing.
QString secretsIn(const QByteArray& trace, const QString& programDir) {
  const testsupport::TraceSecrets secrets{
      {kPassword.toStdString()}, {std::filesystem::path((programDir + "/pki").toStdString())}, {}};
  QStringList found;
  for (const std::string& finding : testsupport::secretsShownIn(trace.toStdString(), secrets)) {
    found << QString::fromStdString(finding);
  }
  return found.join('\n');
}

}  // namespace

class TraceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void protokollKey_data();
  void protokollKey();
  void headlessTraceOption();
  void traceThatCannotBeWritten();
  void warningShowsInTheUrlTooltip();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

void TraceTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(testsupport::TestServerOptions{
      .localItemsOnly = true, .security = "all", .users = {{"operator", kPassword.toStdString()}}});
  server_->start();
}

void TraceTest::protokollKey_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("traced");
  QTest::newRow("Protokoll=1") << "Protokoll=1\r\n" << true;
  QTest::newRow("Protokoll=0") << "Protokoll=0\r\n" << false;
  QTest::newRow("without the key") << "" << false;
}

void TraceTest::protokollKey() {
  QFETCH(QString, line);
  QFETCH(bool, traced);
  ServerWindow sw(server_->port(), kSecuredIni + "Passwort=" + kPassword + "\r\n" + line);
  trustServerCertificate(sw.dir.path(), *server_);
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(50);
  w.Cbx_TimerRead->click();
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= 2 || w.LBlog->count() > 0, 30000);
  QVERIFY2(w.LBlog->count() == 0, qPrintable(w.LBlog->count() ? w.LBlog->item(0)->text() : ""));
  w.Btn_BeendenClick();
  const QString path = sw.filePath("TervaloOPCClient_Trace.log");
  QCOMPARE(QFile::exists(path), traced);
  QVERIFY(!QFile::exists(sw.filePath("TervaloOPCClient_Trace.prev.log")));
  if (!traced) return;
  const QByteArray trace = readFile(path);
  QVERIFY(trace.startsWith(kBom));
  QCOMPARE(stepsOf(trace),
           QStringList({"Verbindung", "TCP connect", "HEL/ACK", "OpenSecureChannel", "GetEndpoints",
                        "Endpunkt", "Zertifikatsprüfung", "CloseSecureChannel", "CreateSession",
                        "ActivateSession", "Namensraumtabelle", "CloseSession"}));
  QVERIFY(QString::fromUtf8(trace).contains(QRegularExpression(
      "  OpenSecureChannel +\\d+\\.\\d ms  Basic256Sha256, SignAndEncrypt, Kanal \\d+, ")));
  const QString secrets = secretsIn(trace, sw.dir.path());
  QVERIFY2(secrets.isEmpty(), qPrintable(secrets));
}

void TraceTest::headlessTraceOption() {
  QTemporaryDir dir;
  const QString program = dir.filePath("TervaloOPCClient");
  QVERIFY(QFile::copy(TERVALO_PROGRAM, program));
  writeLoopbackIni(dir.path(), server_->port(), kSecuredIni);
  trustServerCertificate(dir.path(), *server_);
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kPasswortVariable), kPassword);
  run.setProcessEnvironment(env);
  run.start(program, {"--headless", "--seconds", "2", "--interval", "100", "--trace"});
  QVERIFY(run.waitForFinished(120000));
  const QString out = QString::fromUtf8(run.readAllStandardOutput());
  QVERIFY2(run.exitCode() == 0, qPrintable(out + QString::fromUtf8(run.readAllStandardError())));
  const QString path = dir.filePath("TervaloOPCClient_Trace.log");
  QVERIFY2(out.contains("\nProtokoll: " + path + "\n"), qPrintable(out));
  const QByteArray trace = readFile(path);
  // Two client objects, reading and writing: two connections, each from start to CloseSession.
  QCOMPARE(trace.count("  Verbindung  "), 2);
  QCOMPARE(QString::fromUtf8(trace).count(QRegularExpression(" CloseSession +\\d+\\.\\d ms  ")), 2);
  const QString secrets = secretsIn(trace, dir.path());
  QVERIFY2(secrets.isEmpty(), qPrintable(secrets));
}

void TraceTest::traceThatCannotBeWritten() {
  ServerWindow sw(server_->port(), kSecuredIni + "Passwort=" + kPassword + "\r\nProtokoll=1\r\n");
  trustServerCertificate(sw.dir.path(), *server_);
  // The trace's name is taken by a folder.
  const QString path = sw.filePath("TervaloOPCClient_Trace.log");
  QVERIFY(QDir().mkpath(path + "/inside"));
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(50);
  w.Cbx_TimerRead->click();
  // The reads go on after the failure, each one good: the one line stays the only one.
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= 5 || w.LBlog->count() > 1, 30000);
  w.Btn_BeendenClick();
  QCOMPARE(w.LBlog->count(), 1);
  const QString line = w.LBlog->item(0)->text();
  QVERIFY2(line.contains("TraceFile - Fehler #: Öffnen von " + path + " fehlgeschlagen: "),
           qPrintable(line));
  QVERIFY(QFileInfo(path).isDir());
}

void TraceTest::warningShowsInTheUrlTooltip() {
  QTemporaryDir pki;
  testsupport::TestServer gateway(
      testsupport::TestServerOptions{.localItemsOnly = true,
                                     .pki = std::filesystem::path(pki.path().toStdString()),
                                     .extraArgs = {"--advertised-host", "tervalo-gateway"}});
  gateway.start();
  ServerWindow sw(gateway.port());
  TFrmMain& w = *sw.window;
  w.Cbx_TimerRead->click();
  QTRY_VERIFY_WITH_TIMEOUT(!w.Edt_Url->toolTip().isEmpty() || w.LBlog->count() > 0, 30000);
  QCOMPARE(w.LBlog->count(), 0);
  QCOMPARE(w.Edt_Url->toolTip(),
           QString("None, None, Anonym\nServer nennt in GetEndpoints die Endpunkt-URL "
                   "opc.tcp://tervalo-gateway:%1/Tervalo_Vornex_OPC_Suite_Server_Configuration1, "
                   "verbunden wird weiter mit %2")
               .arg(gateway.port())
               .arg(w.Url_String));
  w.Btn_BeendenClick();
  // No Protokoll=1: the warning goes to the tooltip, no trace is written.
  QVERIFY(!QFile::exists(sw.filePath("TervaloOPCClient_Trace.log")));
}

TERVALO_GUI_TEST_MAIN(TraceTest)
#include "trace_test.moc"

// The main job over a signed and encrypted channel with a user login: the window reads and
// writes a server that offers secured endpoints only, both log files show the job and no
// failure, the password shows nowhere; the run without a window takes the same settings.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <span>

#include <unistd.h>

#include "UnitMain.h"
#include "environment_variable.h"
#include "gui_main.h"
#include "memo.h"
#include "opcua/crypto/certificate.h"
#include "security_settings.h"
#include "server_window.h"
#include "spin_edit.h"
#include "test_files.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QString kUser = QStringLiteral("operator");
const QString kPassword = QStringLiteral("Geheim-Job-3141");
const QString kSecuredIni = QStringLiteral(
    "Sicherheit=SignAndEncrypt\r\nSecurityPolicy=Basic256Sha256\r\nBenutzer=operator\r\n");
const QString kWrittenLine =
    "WriteValue: 2  #Item: nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";

// True once a read after pane line `from` shows a value of at least 2, so the reads follow
// the writes.
bool readShowsTheWrites(const TFrmMain& w, qsizetype from) {
  const QRegularExpression value("^Value1B: (\\d+)$");
  for (const QString& line : paneLines(w, from)) {
    const auto m = value.match(line);
    if (m.hasMatch() && m.captured(1).toInt() >= 2) return true;
  }
  return false;
}

// The permission bits of a file beyond its owner's read and write (none for a private key).
QFile::Permissions otherThanOwner(const QString& path) {
  return QFile::permissions(path) &
         ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

}  // namespace

class SecuredJobTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void windowJob_data();
  void windowJob();
  void headlessJob();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

void SecuredJobTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true,
                                     .security = "secured",
                                     .users = {{kUser.toStdString(), kPassword.toStdString()}},
                                     .noAnonymous = true});
  server_->start();
}

void SecuredJobTest::windowJob_data() {
  QTest::addColumn<bool>("fromVariable");
  QTest::newRow("Passwort in the INI file") << false;
  QTest::newRow("TERVALO_OPC_PASSWORT") << true;
}

void SecuredJobTest::windowJob() {
  QFETCH(bool, fromVariable);
  const testsupport::EnvironmentVariable variable(
      kPasswortVariable, fromVariable ? std::optional(kPassword.toStdString()) : std::nullopt);
  const QString extra = kSecuredIni + (fromVariable ? QString() : "Passwort=" + kPassword + "\r\n");
  ServerWindow sw(server_->port(), extra);
  trustServerCertificate(sw.dir.path(), *server_);
  const QByteArray ini = readFile(sw.filePath("TervaloOPCClient.INI"));
  TFrmMain& w = *sw.window;
  QCOMPARE(w.Edt_Url->toolTip(), QString());

  w.TimerRead_SpinEdit1->setValue(50);
  w.Cbx_TimerRead->click();
  w.Cbx_TimerWrite->click();
  // Two writes, and a read after them that shows the second; or the first failure.
  const auto writtenAndReadBack = [&w] {
    const qsizetype written = paneLines(w).indexOf(kWrittenLine);
    return written >= 0 && readShowsTheWrites(w, written);
  };
  QTRY_VERIFY_WITH_TIMEOUT(writtenAndReadBack() || w.LBlog->count() > 0, 30000);
  QVERIFY2(w.LBlog->count() == 0, qPrintable(w.LBlog->count() ? w.LBlog->item(0)->text() : ""));
  QCOMPARE(w.Edt_Url->toolTip(), QString("SignAndEncrypt, Basic256Sha256, Benutzer operator"));
  w.Btn_BeendenClick();
  QVERIFY(!w.isVisible());

  const QByteArray pane = readFile(sw.filePath("TervaloOPCClient.log"));
  const QByteArray errors = readFile(sw.filePath("TervaloOPCClient_Error.log"));
  QCOMPARE(errors, kBom);
  QVERIFY(pane.contains("\r\nStatusCode1: Good\r\n"));
  QVERIFY(pane.contains("\r\n" + kWrittenLine.toUtf8() + "\r\n"));
  QVERIFY(QRegularExpression("\r\nTimer-Zähler: \\d+   DT: \\d+\r\n")
              .match(QString::fromUtf8(pane))
              .hasMatch());
  for (const QByteArray& log : {pane, errors}) QVERIFY(!log.contains(kPassword.toUtf8()));

  // The program made its own certificate, kept its key to itself, and left the INI alone.
  // Its application URI names this host.
  const QByteArray own = readFile(sw.filePath("pki/own/certs/TervaloOPCClient.der"));
  char host[256] = {};
  QCOMPARE(::gethostname(host, sizeof host - 1), 0);
  const auto certificate = opcua::crypto::Certificate::fromDer(
      std::span(reinterpret_cast<const std::uint8_t*>(own.constData()), own.size()));
  QCOMPARE(certificate.applicationUri().value_or(""),
           std::string("urn:") + host + ":TervaloOPCClient");
  const QString key = sw.filePath("pki/own/private/TervaloOPCClient.pem");
  QVERIFY(QFile::exists(key));
  QCOMPARE(otherThanOwner(key), QFile::Permissions());
  QVERIFY(QDir(sw.filePath("pki/rejected/certs")).isEmpty());
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient.INI")), ini);
}

void SecuredJobTest::headlessJob() {
  QTemporaryDir dir;
  const QString program = dir.filePath("TervaloOPCClient");
  QVERIFY(QFile::copy(TERVALO_PROGRAM, program));
  writeLoopbackIni(dir.path(), server_->port(), kSecuredIni);
  trustServerCertificate(dir.path(), *server_);
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kPasswortVariable), kPassword);
  run.setProcessEnvironment(env);
  run.start(program, {"--headless", "--seconds", "4", "--interval", "50"});
  QVERIFY(run.waitForFinished(120000));
  const QString out = QString::fromUtf8(run.readAllStandardOutput());
  const QString err = QString::fromUtf8(run.readAllStandardError());
  QVERIFY2(run.exitCode() == 0, qPrintable(out + err));
  QCOMPARE(readFile(dir.filePath("TervaloOPCClient_Error.log")), kBom);
  const QByteArray pane = readFile(dir.filePath("TervaloOPCClient.log"));
  QVERIFY(pane.contains("\r\nStatusCode1: Good\r\n"));
  QVERIFY(pane.contains("\r\nWriteValue: 1  #Item: "));
  for (const QString& text : {out, err, QString::fromUtf8(pane)}) {
    QVERIFY(!text.contains(kPassword));
  }
}

TERVALO_GUI_TEST_MAIN(SecuredJobTest)
#include "secured_job_test.moc"

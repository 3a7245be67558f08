// The main job against a server that offers only the older policies, Basic256 and
// Basic128Rsa15, each in Sign and SignAndEncrypt, with a user login: the window reads and
// writes, the tooltip of the URL field names the endpoint and says the policy is deprecated,
// and the password shows nowhere. Node 20 decrypts RSA PKCS#1 v1.5 (Basic128Rsa15) only when
// started with --security-revert=CVE-2023-46809; this server, and no other, is started so.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "node_script.h"
#include "server_window.h"
#include "spin_edit.h"
#include "test_files.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QString kUser = QStringLiteral("operator");
const QString kPassword = QStringLiteral("Alt-aber-geheim-2718");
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

}  // namespace

class OlderJobTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void windowJob_data();
  void windowJob();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

void OlderJobTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true,
                                     .securityPolicies = {"Basic256", "Basic128Rsa15"},
                                     .securityModes = {"Sign", "SignAndEncrypt"},
                                     .users = {{kUser.toStdString(), kPassword.toStdString()}},
                                     .noAnonymous = true,
                                     .nodeOptions = {testsupport::kNodePkcs1v15Decryption}});
  server_->start();
}

void OlderJobTest::windowJob_data() {
  QTest::addColumn<QString>("policy");
  QTest::addColumn<QString>("mode");
  for (const char* policy : {"Basic256", "Basic128Rsa15"}) {
    for (const char* mode : {"Sign", "SignAndEncrypt"}) {
      QTest::addRow("%s %s", policy, mode) << QString(policy) << QString(mode);
    }
  }
}

void OlderJobTest::windowJob() {
  QFETCH(QString, policy);
  QFETCH(QString, mode);
  ServerWindow sw(server_->port(), "Sicherheit=" + mode + "\r\nSecurityPolicy=" + policy +
                                       "\r\nBenutzer=operator\r\nPasswort=" + kPassword + "\r\n");
  trustServerCertificate(sw.dir.path(), *server_);
  TFrmMain& w = *sw.window;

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
  QCOMPARE(w.Edt_Url->toolTip(), mode + ", " + policy + ", Benutzer operator\nKanal mit " +
                                     "Sicherheitsrichtlinie " + policy + " (veraltet)");
  w.Btn_BeendenClick();

  const QByteArray pane = readFile(sw.filePath("TervaloOPCClient.log"));
  const QByteArray errors = readFile(sw.filePath("TervaloOPCClient_Error.log"));
  QCOMPARE(errors, kBom);
  QVERIFY(pane.contains("\r\nStatusCode1: Good\r\n"));
  QVERIFY(pane.contains("\r\n" + kWrittenLine.toUtf8() + "\r\n"));
  for (const QByteArray& log : {pane, errors}) QVERIFY(!log.contains(kPassword.toUtf8()));
}

TERVALO_GUI_TEST_MAIN(OlderJobTest)
#include "older_job_test.moc"

// The security keys of the INI file and the password variable, as the window hands them to the
// component; the URL field's tooltip; and a password that no list, pane or log ever shows.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>
#include <optional>

#include "UnitMain.h"
#include "environment_variable.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "security_settings.h"
#include "server_window.h"
#include "test_files.h"
#include "tick_record.h"

namespace {

const QString kUser = QStringLiteral("operator");
const QString kRightPassword = QStringLiteral("Richtig-4711");

// Every text the window shows or saves, in one list, to look for a secret in.
QStringList everythingShown(const TFrmMain& w, const QString& programDir) {
  QStringList out = paneLines(w);
  for (int i = 0; i < w.LBlog->count(); ++i) out << w.LBlog->item(i)->text();
  out << w.StatusBar1->currentMessage() << w.Edt_Url->toolTip() << w.Edt_Url->text();
  for (const char* file :
       {"TervaloOPCClient.log", "TervaloOPCClient_Error.log", "TervaloOPCClient_Ticks.csv"}) {
    out << QString::fromUtf8(readFile(programDir + '/' + file));
  }
  return out;
}

}  // namespace

class SecurityTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void keysReachTheClientObjects();
  void tooltipNamesTheEndpointOnceConnected();
  void passwordReachesNoListPaneOrLog_data();
  void passwordReachesNoListPaneOrLog();

 private:
  std::unique_ptr<testsupport::TestServer> plain_;
  // A None endpoint that takes only a user name login, its password encrypted (Basic256Sha256).
  std::unique_ptr<testsupport::TestServer> usersOnly_;
};

void SecurityTest::initTestCase() {
  plain_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true});
  usersOnly_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true,
                                     .securityPolicies = {"None", "Basic256Sha256"},
                                     .securityModes = {"None"},
                                     .users = {{kUser.toStdString(), kRightPassword.toStdString()}},
                                     .noAnonymous = true});
  plain_->start();
  usersOnly_->start();
}

// The window reads the keys at creation and the client objects it prepares take them; a window
// whose file lacks them gives the component empty ones (the automatic choice, anonymous).
void SecurityTest::keysReachTheClientObjects() {
  const testsupport::EnvironmentVariable unset(kPasswortVariable, std::nullopt);
  const auto& security = opcua::com::sharedParameters().security;
  {
    ServerWindow sw(plain_->port(),
                    "Sicherheit=SignAndEncrypt\r\nSecurityPolicy=\"Aes256_Sha256_RsaPss\"\r\n"
                    "BENUTZER=operator\r\npasswort=aus-der-Datei\r\n");
    QCOMPARE(security.mode, std::string("SignAndEncrypt"));
    QCOMPARE(security.policy, std::string("Aes256_Sha256_RsaPss"));
    QCOMPARE(security.userName, std::string("operator"));
    QCOMPARE(security.password, std::string("aus-der-Datei"));
    QCOMPARE(QString::fromStdString(security.pkiDirectory.string()), sw.filePath("pki"));
  }
  {
    const testsupport::EnvironmentVariable variable(kPasswortVariable, "aus-der-Umgebung");
    ServerWindow sw(plain_->port(), "Benutzer=operator\r\nPasswort=aus-der-Datei\r\n");
    QCOMPARE(security.password, std::string("aus-der-Umgebung"));
  }
  ServerWindow sw(plain_->port());
  QCOMPARE(security.mode, std::string());
  QCOMPARE(security.policy, std::string());
  QCOMPARE(security.userName, std::string());
  QCOMPARE(security.password, std::string());
  QCOMPARE(QString::fromStdString(security.pkiDirectory.string()), sw.filePath("pki"));
  // Reading and writing as before; nothing is made in the program directory for it.
  sw.window->TimerReadTimer();
  sw.window->TimerWriteTimer();
  QCOMPARE(sw.window->LBlog->count(), 0);
  QVERIFY(!QFile::exists(sw.filePath("pki")));
}

void SecurityTest::tooltipNamesTheEndpointOnceConnected() {
  const testsupport::EnvironmentVariable unset(kPasswortVariable, std::nullopt);
  const QString none = QStringLiteral("None, None, Anonym");
  {
    ServerWindow sw(plain_->port());
    TFrmMain& w = *sw.window;
    QCOMPARE(w.Edt_Url->toolTip(), QString());
    w.TimerReadTimer();
    QCOMPARE(w.LBlog->count(), 0);
    QCOMPARE(w.Edt_Url->toolTip(), none);
    // A failed tick leaves it as it was.
    plain_->stop();
    w.TimerReadTimer();
    QCOMPARE(w.LBlog->count(), 1);
    QCOMPARE(w.Edt_Url->toolTip(), none);
    plain_->start();
  }
  {
    // The write tick alone connects the writing client.
    ServerWindow sw(plain_->port());
    sw.window->TimerWriteTimer();
    QCOMPARE(sw.window->Edt_Url->toolTip(), none);
  }
  {
    // No server: the tooltip stays empty.
    ServerWindow sw(usersOnly_->port());
    usersOnly_->stop();
    sw.window->TimerReadTimer();
    QCOMPARE(sw.window->LBlog->count(), 1);
    QCOMPARE(sw.window->Edt_Url->toolTip(), QString());
    usersOnly_->start();
  }
}

void SecurityTest::passwordReachesNoListPaneOrLog_data() {
  QTest::addColumn<QString>("iniPassword");
  QTest::addColumn<QString>("variable");  // empty: unset
  QTest::newRow("from the INI file") << "Falsch-Ini-93xq" << QString();
  QTest::newRow("from the variable") << "Anders-Ini-17kp"
                                     << "Falsch-Env-58zt";
}

// A refused login with a wrong password: the ticks fail, and neither password shows anywhere,
// nor does the right one.
void SecurityTest::passwordReachesNoListPaneOrLog() {
  QFETCH(QString, iniPassword);
  QFETCH(QString, variable);
  const testsupport::EnvironmentVariable env(
      kPasswortVariable, variable.isEmpty() ? std::nullopt : std::optional(variable.toStdString()));
  const MessageBoxCatcher boxes;
  ServerWindow sw(usersOnly_->port(), "Benutzer=" + kUser + "\r\nPasswort=" + iniPassword + "\r\n");
  trustServerCertificate(sw.dir.path(), *usersOnly_);
  TFrmMain& w = *sw.window;
  w.Cbx_TimerRead->click();
  w.Cbx_TimerWrite->click();
  w.TimerReadTimer();
  w.TimerWriteTimer();
  QCOMPARE(w.LBlog->count(), 2);
  QVERIFY2(w.LBlog->item(0)->text().contains(" - TimerReadTimer(Step12) - Fehler #: "),
           qPrintable(w.LBlog->item(0)->text()));
  QVERIFY2(w.LBlog->item(1)->text().contains(" - TimerWriteTimer - Fehler#: "),
           qPrintable(w.LBlog->item(1)->text()));
  w.Btn_BeendenClick();
  QVERIFY(!w.isVisible());
  QCOMPARE(w.Edt_Url->toolTip(), QString());

  const QStringList shown = everythingShown(w, sw.dir.path()) + boxes.texts;
  QVERIFY(shown.join('\n').contains("TimerReadTimer(Step12)"));
  for (const QString& secret : {iniPassword, variable, kRightPassword}) {
    if (secret.isEmpty()) continue;
    for (const QString& text : shown) {
      QVERIFY2(!text.contains(secret), qPrintable(secret + " shown in: " + text));
    }
  }
}

TERVALO_GUI_TEST_MAIN(SecurityTest)
#include "security_test.moc"

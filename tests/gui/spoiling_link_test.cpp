// The window and the run without a window over SignAndEncrypt with a user, through a link that
// replaces every 7th answer chunk of the server by an earlier one of its connection (validly
// signed, but out of sequence). No such answer becomes a value, and nothing of it is hidden: the
// read-time panel counts the calls that went through only on their second attempt
// ("Wiederholt"), the tick record marks their rows with the cause, and the summary of the run
// without a window counts them and the discarded answers by kind.
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "mitm_proxy.h"
#include "read_time_chart.h"
#include "read_time_panel.h"
#include "security_settings.h"
#include "server_window.h"
#include "spin_edit.h"
#include "test_files.h"
#include "tick_record.h"

namespace {

const QString kUser = QStringLiteral("tester");
const QString kPassword = QStringLiteral("Prüf-Kennwort 7");
const QString kSecuredIni = QStringLiteral(
    "Sicherheit=SignAndEncrypt\r\nSecurityPolicy=Basic256Sha256\r\nBenutzer=tester\r\n");
constexpr int kEvery = 7;
const QString kCause = QStringLiteral("Antwort verworfen (Sequenznummer)");

}  // namespace

class SpoilingLinkTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void windowShowsTheSecondAttempts();
  void headlessSummaryCountsThem();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

void SpoilingLinkTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true,
                                     .security = "secured",
                                     .users = {{kUser.toStdString(), kPassword.toStdString()}},
                                     .noAnonymous = true});
  server_->start();
}

void SpoilingLinkTest::windowShowsTheSecondAttempts() {
  testsupport::MitmProxy proxy(server_->port());
  proxy.spoil(testsupport::Tamper::Replay, kEvery);
  ServerWindow sw(proxy.port(), kSecuredIni + "Passwort=" + kPassword + "\r\n");
  trustServerCertificate(sw.dir.path(), *server_);
  TFrmMain& w = *sw.window;
  w.TimerRead_SpinEdit1->setValue(100);
  w.Cbx_TimerRead->click();
  w.Cbx_TimerWrite->click();
  QTRY_VERIFY_WITH_TIMEOUT(proxy.spoiled() >= 4 && w.zaehler_timer2 >= 3, 60000);
  w.Cbx_TimerRead->click();
  w.Cbx_TimerWrite->click();
  w.tickRecord->flush();

  const ReadTimeStatistics& s = w.ReadTimePanel1->statistics();
  QVERIFY(s.retried() > 0);
  QCOMPARE(s.retried(), s.retriedReads() + s.retriedWrites());
  // Every answer spoiled is refused and counted, save the last one when the proxy spoiled it
  // on its way as the timers stopped, so that no call read it.
  const auto spoiled = static_cast<std::uint64_t>(proxy.spoiled());
  QCOMPARE(s.refusedAnswers(), s.refused(opcua::channel::RefusalKind::SequenceNumber));
  QVERIFY2(s.refusedAnswers() <= spoiled && spoiled <= s.refusedAnswers() + 1,
           qPrintable(QString("%1 refused, %2 spoiled").arg(s.refusedAnswers()).arg(spoiled)));
  QCOMPARE(read_time_chart::retriedText(s), QStringLiteral("Wiederholt: %1").arg(s.retried()));
  // A failure (both attempts met a spoiled answer) names the refusal, never a refused login.
  for (int i = 0; i < w.LBlog->count(); ++i) {
    const QString line = w.LBlog->item(i)->text();
    QVERIFY2(line.contains("Antwort verworfen: Sequenznummer ") && !line.contains("abgelehnt"),
             qPrintable(line));
  }
  // Every value shown is one the writes wrote (or the node's first value), none a replayed one
  // of a later request.
  const QRegularExpression value("^Value1B: (\\d+)$");
  for (const QString& line : paneLines(w)) {
    const auto m = value.match(line);
    if (m.hasMatch()) QVERIFY2(m.captured(1).toUInt() <= w.zaehler_timer2, qPrintable(line));
  }
  // The rows of the ticks whose calls went through on their second attempt name the cause;
  // a tick holds two reads, so there may be fewer rows than second attempts.
  const QList<QByteArray> rows = readFile(w.tickRecord->path()).split('\n');
  qsizetype marked = 0;
  for (qsizetype i = 1; i + 1 < rows.size(); ++i) {
    const QString row = QString::fromUtf8(rows[i].chopped(1));
    QCOMPARE(row.count(';'), 7);
    const QString cause = row.section(';', 7, 7);
    if (cause.isEmpty()) continue;
    ++marked;
    QCOMPARE(cause, kCause);
    QCOMPARE(row.section(';', 5, 5), QString("Good"));
  }
  QVERIFY(marked > 0);
  QVERIFY(static_cast<std::uint64_t>(marked) <= s.retried());
}

void SpoilingLinkTest::headlessSummaryCountsThem() {
  testsupport::MitmProxy proxy(server_->port());
  proxy.spoil(testsupport::Tamper::Replay, kEvery);
  QTemporaryDir dir;
  const QString program = dir.filePath("TervaloOPCClient");
  QVERIFY(QFile::copy(TERVALO_PROGRAM, program));
  writeLoopbackIni(dir.path(), proxy.port(), kSecuredIni);
  trustServerCertificate(dir.path(), *server_);
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kPasswortVariable), kPassword);
  run.setProcessEnvironment(env);
  run.start(program, {"--headless", "--seconds", "6", "--interval", "200"});
  QVERIFY(run.waitForFinished(120000));
  const QString out = QString::fromUtf8(run.readAllStandardOutput());
  const QRegularExpression retried(R"(\nWiederholt: (\d+) \(Lesen (\d+), Schreiben (\d+)\)\n)");
  const auto r = retried.match(out);
  QVERIFY2(r.hasMatch(), qPrintable(out));
  QVERIFY(r.captured(1).toInt() > 0);
  QCOMPARE(r.captured(1).toInt(), r.captured(2).toInt() + r.captured(3).toInt());
  const QRegularExpression refused(
      R"(\nVerworfene Antworten: (\d+) \(Signatur/Entschlüsselung/Auffüllung 0, Sequenznummer (\d+), )"
      R"(Anfrage-Id 0, Dekodierung 0\)\n)");
  const auto f = refused.match(out);
  QVERIFY2(f.hasMatch(), qPrintable(out));
  QCOMPARE(f.captured(1), f.captured(2));
  // Each answer spoiled while the run went on is counted. The summary is printed before the
  // sessions close: an answer spoiled as one of them closes (at most one for the reads', one
  // for the writes') comes too late for it.
  const int counted = f.captured(1).toInt();
  QVERIFY2(counted > 0 && counted <= proxy.spoiled() && proxy.spoiled() <= counted + 2,
           qPrintable(QString("%1 counted, %2 spoiled").arg(counted).arg(proxy.spoiled())));
  // A tick that went through on its second attempt did not fail.
  const bool clean = out.contains("\nMeldungen: 0\n");
  QCOMPARE(run.exitCode(), clean ? 0 : 1);
  QVERIFY(!out.contains(kPassword));
}

TERVALO_GUI_TEST_MAIN(SpoilingLinkTest)
#include "spoiling_link_test.moc"

// The subscription beside the read timer on the real window, against the node-opcua test server:
// a write followed to its data change (pane line, panel figures and tooltips, tick record rows,
// what was granted), unticking and ticking again, a Subscribe that fails while the server is
// down and goes through once it is back, a server restart under a standing subscription, and the
// window unchanged while the key is off.
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "read_time_panel.h"
#include "server_window.h"
#include "spin_edit.h"
#include "subscription_report.h"
#include "subscription_watch.h"
#include "test_files.h"
#include "tick_record.h"

namespace {

const QRegularExpression kPaneLine(
    R"(^Abo Nr\. (\d+) - Value1 : (-?\d+)   SourceTimestamp1: \d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)?   StatusCode1: Good$)");

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// The values of the pane's data change lines, in their order.
QList<int> notifiedValues(const TFrmMain& w) {
  QList<int> values;
  for (const QString& line : paneLines(w)) {
    if (!line.startsWith("Abo ")) continue;
    const auto m = kPaneLine.match(line);
    if (!m.hasMatch()) qFatal("pane line of another form: %s", qPrintable(line));
    values << m.captured(2).toInt();
  }
  return values;
}

// The rows of the tick record of that kind.
QStringList recordRows(TFrmMain& w, const QString& kind) {
  w.tickRecord->flush();
  QStringList rows;
  for (const QString& row : QString::fromUtf8(readFile(w.tickRecordPath())).split("\r\n")) {
    if (row.section(';', 1, 1) == kind) rows << row;
  }
  return rows;
}

}  // namespace

class SubscriptionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
  void writeFollowedToItsDataChange_data();
  void writeFollowedToItsDataChange();
  void untickEndsItAndTickStartsItAgain();
  void failedSubscribeIsSaidOnceAndTriedAgain();
  void serverRestartIsSaidAndTheSubscriptionMadeAgain();
  void keyOffLeavesTheWindowAsItWas_data();
  void keyOffLeavesTheWindowAsItWas();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
  std::unique_ptr<ServerWindow> sw_;
  TFrmMain& start(const QString& ini) {
    sw_ = std::make_unique<ServerWindow>(server_->port(), ini);
    return *sw_->window;
  }
};

void SubscriptionTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true});
  server_->start();
}

void SubscriptionTest::cleanup() {
  sw_.reset();
  if (!server_->running()) server_->start();
}

void SubscriptionTest::writeFollowedToItsDataChange_data() {
  QTest::addColumn<QString>("ini");
  QTest::addColumn<double>("interval");
  QTest::newRow("default interval") << QString("Abonnement=1\r\n") << 100.0;
  QTest::newRow("Abonnement_Intervall=250")
      << QString("Abonnement=1\r\nAbonnement_Intervall=250\r\n") << 250.0;
}

void SubscriptionTest::writeFollowedToItsDataChange() {
  QFETCH(QString, ini);
  QFETCH(double, interval);
  TFrmMain& w = start(ini);
  QVERIFY(w.subscriptionReport != nullptr);
  // Reads seldom, so that what the pane shows of the writes comes from the subscription.
  w.TimerRead_SpinEdit1->setValue(2000);
  click(w.Cbx_TimerRead);
  click(w.Cbx_TimerWrite);
  // The node keeps the last run's value, so the written 3 is the one after the initial value.
  QTRY_VERIFY_WITH_TIMEOUT(notifiedValues(w).mid(1).contains(3), 15000);
  click(w.Cbx_TimerWrite);
  click(w.Cbx_TimerRead);
  QCOMPARE(w.LBlog->count(), 0);

  // The initial value, then each written one, rising.
  const QList<int> values = notifiedValues(w);
  const QList<int> written = values.mid(1);
  QVERIFY2(written.size() >= 3, qPrintable(paneLines(w).join('\n')));
  for (int v = 1; v <= 3; ++v) QVERIFY(written.contains(v));
  QVERIFY(std::is_sorted(written.begin(), written.end()));

  const SubscriptionReport& report = *w.subscriptionReport;
  const SubscriptionFigures& f = report.figures();
  QCOMPARE(f.notifications(), static_cast<std::uint64_t>(values.size()));
  QVERIFY(f.lags().reads() >= 3);
  // A write shows within its interval and a publishing interval on a server on this machine.
  QVERIFY2(f.lags().maximum() < 2'000'000, qPrintable(QString::number(f.lags().maximum())));
  QCOMPARE(f.missed(), 0u);
  QCOMPARE(f.gaps(), 0u);
  QCOMPARE(f.silences(), 0u);

  QVERIFY(report.grant().has_value());
  const auto& g = *report.grant();
  QCOMPARE(g.requestedPublishingIntervalMs, interval);
  QCOMPARE(g.requestedSamplingIntervalMs, interval);
  QCOMPARE(g.requestedQueueSize, 10u);
  QVERIFY(g.revisedPublishingIntervalMs > 0);
  QVERIFY(g.revisedLifetimeCount >= 3 * g.revisedMaxKeepAliveCount);

  // The panel shows the line above its figures, each figure with its tooltip.
  const ReadTimePanel& panel = *w.ReadTimePanel1;
  QCOMPARE(panel.shownLine(), &report.line());
  const QFontMetrics metrics = panel.fontMetrics();
  const QString shown = report.line().text(metrics, panel.width());
  QVERIFY2(shown == report.line().longText() || shown == report.line().shortText(),
           qPrintable(shown));
  QVERIFY2(shown.startsWith(QString("Abo: Meld")), qPrintable(shown));
  // Above the "Nachlauf" line and the figures line.
  const int y = panel.height() - 3 * metrics.height() + 2;
  for (const auto& [label, meaning] : {std::pair{"Meld", "Meldungen:"},
                                       {"Nachl", "Nachlauf:"},
                                       {"verp", "verpasst:"},
                                       {"Lück", "Lücken:"},
                                       {"nachg", "nachgeholt:"},
                                       {"stumm", "stumm:"}}) {
    const auto at = shown.indexOf(QString::fromUtf8(label));
    QVERIFY2(at >= 0, label);
    const int x = metrics.horizontalAdvance(shown.left(at)) + 1;
    QVERIFY2(panel.toolTipAt({x, y}).startsWith(QString::fromUtf8(meaning)),
             qPrintable(panel.toolTipAt({x, y}) + " at " + label));
  }

  // A row per data change, with the "Nachlauf" of those that showed a write first.
  const QStringList rows = recordRows(w, "datachange");
  QCOMPARE(rows.size(), values.size());
  int lags = 0;
  for (const QString& row : rows) {
    QCOMPARE(row.section(';', 5, 5), QString("Good"));
    if (!row.section(';', 6, 6).isEmpty()) ++lags;
  }
  QCOMPARE(static_cast<std::uint64_t>(lags), f.lags().reads());
  QCOMPARE(recordRows(w, "created").size(), 1);
}

void SubscriptionTest::untickEndsItAndTickStartsItAgain() {
  TFrmMain& w = start("Abonnement=1\r\n");
  w.TimerRead_SpinEdit1->setValue(2000);
  click(w.Cbx_TimerRead);
  click(w.Cbx_TimerWrite);
  QTRY_VERIFY_WITH_TIMEOUT(notifiedValues(w).mid(1).contains(1), 15000);
  QVERIFY(w.OPC_Client1->SubscriptionGranted().has_value());

  // Unticked: deleted, nothing arrives while the writes go on.
  click(w.Cbx_TimerRead);
  QVERIFY(!w.OPC_Client1->SubscriptionGranted().has_value());
  QCOMPARE(w.OPC_Client1->SubscriptionSocket(), -1);
  const qsizetype shown = notifiedValues(w).size();
  const std::uint64_t counted = w.subscriptionReport->figures().notifications();
  const std::uint32_t written = w.zaehler_timer2;
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer2 >= written + 2, 5000);
  QCOMPARE(notifiedValues(w).size(), shown);

  // Ticked again: a new subscription, whose initial value is the last one written; the figures
  // go on.
  click(w.Cbx_TimerRead);
  QVERIFY(w.OPC_Client1->SubscriptionGranted().has_value());
  const std::uint32_t now = w.zaehler_timer2;
  QTRY_VERIFY_WITH_TIMEOUT(notifiedValues(w).size() > shown + 1, 15000);
  click(w.Cbx_TimerWrite);
  QVERIFY(notifiedValues(w).at(shown) >= static_cast<int>(now));
  QVERIFY(w.subscriptionReport->figures().notifications() > counted + 1);
  QCOMPARE(recordRows(w, "created").size(), 2);
  QCOMPARE(w.LBlog->count(), 0);

  // "Beenden" deletes it before the clients go.
  w.Btn_Beenden->click();
  QVERIFY(!w.isVisible());
  QVERIFY(!w.OPC_Client1);
}

void SubscriptionTest::failedSubscribeIsSaidOnceAndTriedAgain() {
  TFrmMain& w = start("Abonnement=1\r\n");
  server_->stop();
  w.TimerRead_SpinEdit1->setValue(100);
  click(w.Cbx_TimerRead);
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= 5, 15000);
  const auto failures = [&w] {
    int n = 0;
    for (const QString& entry : w.messages()) n += entry.contains(" - Abonnement - Fehler #: ");
    return n;
  };
  QCOMPARE(failures(), 1);
  QVERIFY(!w.subscriptionWatch->standing());
  QCOMPARE(notifiedValues(w).size(), 0);

  server_->start();
  QTRY_VERIFY_WITH_TIMEOUT(notifiedValues(w).size() >= 1, 20000);
  click(w.Cbx_TimerRead);
  QCOMPARE(failures(), 1);
}

void SubscriptionTest::serverRestartIsSaidAndTheSubscriptionMadeAgain() {
  TFrmMain& w = start("Abonnement=1\r\n");
  w.TimerRead_SpinEdit1->setValue(200);
  click(w.Cbx_TimerRead);
  click(w.Cbx_TimerWrite);
  QTRY_VERIFY_WITH_TIMEOUT(notifiedValues(w).mid(1).contains(2), 15000);
  const std::uint64_t before = w.subscriptionReport->figures().notifications();

  // The new server knows neither the session nor the subscription: the window says that the
  // transfer was refused and that the subscription was made again, once each, and the data
  // changes go on in the same panel figures.
  server_->stop();
  server_->start();
  const auto said = [&w](const char* text) {
    int n = 0;
    for (const QString& entry : w.messages()) n += entry.contains(QString::fromUtf8(text));
    return n;
  };
  QTRY_VERIFY_WITH_TIMEOUT(said("Abonnement neu angelegt nach abgelehnter Übernahme") == 1, 30000);
  const std::uint32_t written = w.zaehler_timer2;
  QTRY_VERIFY_WITH_TIMEOUT(
      notifiedValues(w).size() > 0 && notifiedValues(w).last() >= static_cast<int>(written) + 1,
      15000);
  click(w.Cbx_TimerWrite);
  click(w.Cbx_TimerRead);
  QCOMPARE(said("Abonnement: Server lehnte die Übernahme des Abonnements in die neue Sitzung ab"),
           1);
  QCOMPARE(said("Abonnement neu angelegt nach abgelehnter Übernahme"), 1);
  QVERIFY(w.subscriptionReport->figures().notifications() > before + 1);
  QCOMPARE(recordRows(w, "created").size(), 2);
  QCOMPARE(recordRows(w, "transferrefused").size(), 1);
}

void SubscriptionTest::keyOffLeavesTheWindowAsItWas_data() {
  QTest::addColumn<QString>("ini");
  QTest::newRow("no key") << QString();
  QTest::newRow("Abonnement=0") << QString("Abonnement=0\r\nAbonnement_Intervall=50\r\n");
  QTest::newRow("Abonnement=ja") << QString("Abonnement=ja\r\n");
}

void SubscriptionTest::keyOffLeavesTheWindowAsItWas() {
  QFETCH(QString, ini);
  TFrmMain& w = start(ini);
  QVERIFY(w.subscriptionReport == nullptr);
  QVERIFY(w.subscriptionWatch == nullptr);
  QVERIFY(w.ReadTimePanel1->shownLine() == nullptr);
  w.TimerRead_SpinEdit1->setValue(200);
  click(w.Cbx_TimerRead);
  click(w.Cbx_TimerWrite);
  QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer2 >= 2, 10000);
  click(w.Cbx_TimerWrite);
  click(w.Cbx_TimerRead);
  QVERIFY(!w.OPC_Client1->SubscriptionGranted().has_value());
  QCOMPARE(w.OPC_Client1->SubscriptionSocket(), -1);
  QCOMPARE(notifiedValues(w).size(), 0);
  // Only reads and writes in the record.
  w.tickRecord->flush();
  for (const QString& row : QString::fromUtf8(readFile(w.tickRecordPath())).split("\r\n").mid(1)) {
    const QString kind = row.section(';', 1, 1);
    QVERIFY2(row.isEmpty() || kind == "read" || kind == "write", qPrintable(row));
  }
  // The bad value is named at start, as every key's is, and nothing else is said.
  QCOMPARE(w.LBlog->count(), ini.contains("ja") ? 1 : 0);
}

TERVALO_GUI_TEST_MAIN(SubscriptionTest)
#include "subscription_test.moc"

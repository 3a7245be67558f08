// Preparing the client objects at show, and "Leeren" and "B&eenden" with the log files.
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <iostream>
#include <vector>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"
#include "test_files.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QString kClassNotRegisteredLine =
    "FormShow(Step03) - Fehler #: Klasse nicht registriert, ClassID: "
    "{CDE1B34F-23EB-4664-913F-01B504828D77}";

// The bytes a log file of these lines must hold.
QByteArray logBytes(const QStringList& lines) {
  QByteArray out = kBom;
  for (const QString& l : lines) out += l.toUtf8() + "\r\n";
  return out;
}

QStringList listEntries(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// How long this disk takes now to write, sync and rename files of these sizes in the folder, one
// after the other, as the exit does with its files.
qint64 syncMs(const QString& folder, std::initializer_list<qint64> sizes) {
  QElapsedTimer t;
  t.start();
  for (const qint64 size : sizes) {
    QSaveFile file(folder + "/sync_probe");
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size ||
        !file.commit()) {
      qFatal("cannot write %s", qPrintable(file.fileName()));
    }
  }
  const qint64 ms = t.elapsed();
  QFile::remove(folder + "/sync_probe");
  return ms;
}

}  // namespace

class PreparationExitTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void missingReadArgumentsClass();
  void exitAfterRunWritesBothFiles();
  void exitReplacesOldFiles();
  void exitWithEmptyPane();
  void exitByAccessKey();
  void exitWithUnwritableDirectoryKeepsWindowAndOldFiles();
  void exitWhileTickingTakesLittleMoreThanTheSyncs();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

void PreparationExitTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true});
  server_->start();
}

void PreparationExitTest::missingReadArgumentsClass() {
  auto& registry = opcua::com::ClassRegistry::instance();
  registry.unregisterClass(opcua::com::CLSID_UAReadArguments);
  MessageBoxCatcher boxes;
  QTemporaryDir dir;
  writeLoopbackIni(dir.path(), server_->port());
  TFrmMain w(dir.path());
  registry.registerStandardClasses();

  QCOMPARE(w.c_marke, QString("Step03"));
  QCOMPARE(w.Errortext, kClassNotRegisteredLine);
  QCOMPARE(w.LBlog->count(), 1);
  QVERIFY2(w.LBlog->item(0)->text().endsWith(" - " + kClassNotRegisteredLine),
           qPrintable(w.LBlog->item(0)->text()));
  QCOMPARE(boxes.texts, QStringList{kClassNotRegisteredLine});
  QCOMPARE(boxes.titles, QStringList{"TervaloOPCClient"});
  QVERIFY(w.isVisible());
  QVERIFY(!w.OPC_Client1 && !w.OPC_Client2 && !w.ReadArguments1);
  QCOMPARE(w.Memo1->lineCount(), 0);

  // Every tick fails for want of a client object; the counters go on.
  w.TimerReadTimer();
  w.TimerWriteTimer();
  QCOMPARE(w.LBlog->count(), 3);
  QVERIFY2(w.LBlog->item(1)->text().contains(" - TimerReadTimer(Step12) - Fehler #: Kein Client"),
           qPrintable(w.LBlog->item(1)->text()));
  QVERIFY2(w.LBlog->item(2)->text().contains(" - TimerWriteTimer - Fehler#: Kein Client"),
           qPrintable(w.LBlog->item(2)->text()));
  QCOMPARE(w.zaehler_timer, 1u);
  QCOMPARE(w.zaehler_timer2, 1u);

  // Exit still writes both files and closes the window.
  click(w.Btn_Beenden);
  QVERIFY(!w.isVisible());
  QCOMPARE(
      readFile(dir.filePath("TervaloOPCClient.log")),
      logBytes({"WriteValue: 1  #Item: nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4"}));
  QCOMPARE(readFile(dir.filePath("TervaloOPCClient_Error.log")), logBytes(listEntries(w.LBlog)));
}

void PreparationExitTest::exitAfterRunWritesBothFiles() {
  ServerWindow sw(server_->port());
  TFrmMain& w = *sw.window;
  w.Meldung(w.LBlog, QStringLiteral("Prüfeintrag"));
  w.TimerReadTimer();
  w.TimerReadTimer();
  w.TimerWriteTimer();
  QCOMPARE(w.Memo1->lineCount(), 16);
  const QStringList pane = paneLines(w);
  const QStringList messages = listEntries(w.LBlog);
  w.Cbx_TimerRead->setChecked(true);
  w.TimerRead->start(10);
  click(w.Btn_Beenden);
  QVERIFY(!w.isVisible());
  QVERIFY(!w.TimerRead->isActive() && !w.TimerWrite->isActive());
  QVERIFY(w.Cbx_TimerRead->isChecked());
  QVERIFY(!w.OPC_Client1 && !w.OPC_Client2);

  const QByteArray log = readFile(sw.filePath("TervaloOPCClient.log"));
  QCOMPARE(log, logBytes(pane));
  QVERIFY(log.startsWith(
      kBom + "Create f\xC3\xBCr UA-Client-Objekte (Read & Write ...)\r\nRead OPC-Item1: "));
  QVERIFY(log.contains("\r\nTimer-Z\xC3\xA4hler: 2   DT: "));
  QVERIFY(log.endsWith(
      "\r\nWriteValue: 1  #Item: nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4\r\n"));
  const QByteArray errors = readFile(sw.filePath("TervaloOPCClient_Error.log"));
  QCOMPARE(errors, logBytes(messages));
  QVERIFY(
      errors.endsWith(" - Pr\xC3\xBC"
                      "feintrag\r\n"));
  QCOMPARE(
      QDir(sw.dir.path()).entryList(QDir::Files),
      (QStringList{"TervaloOPCClient.INI", "TervaloOPCClient.log", "TervaloOPCClient_Error.log"}));
}

void PreparationExitTest::exitReplacesOldFiles() {
  ServerWindow sw(server_->port());
  writeFile(sw.filePath("TervaloOPCClient.log"), QByteArray(100000, 'x'));
  writeFile(sw.filePath("TervaloOPCClient_Error.log"), "old\r\n");
  click(sw.window->Btn_Beenden);
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient.log")),
           logBytes({"Create für UA-Client-Objekte (Read & Write ...)"}));
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient_Error.log")), kBom);
}

void PreparationExitTest::exitWithEmptyPane() {
  ServerWindow sw(server_->port());
  click(sw.window->Button1);
  QCOMPARE(sw.window->Memo1->lineCount(), 0);
  click(sw.window->Btn_Beenden);
  QVERIFY(!sw.window->isVisible());
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient.log")), kBom);
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient_Error.log")), kBom);
}

void PreparationExitTest::exitByAccessKey() {
  ServerWindow sw(server_->port());
  sw.window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(sw.window.get()));
  QTest::keyClick(sw.window.get(), Qt::Key_E, Qt::AltModifier);
  QTRY_VERIFY(!sw.window->isVisible());
  QVERIFY(QFile::exists(sw.filePath("TervaloOPCClient.log")));
}

void PreparationExitTest::exitWithUnwritableDirectoryKeepsWindowAndOldFiles() {
  ServerWindow sw(server_->port());
  TFrmMain& w = *sw.window;
  writeFile(sw.filePath("TervaloOPCClient.log"), "old pane\r\n");
  writeFile(sw.filePath("TervaloOPCClient_Error.log"), "old list\r\n");
  w.TimerRead->start(1000);
  w.TimerWrite->start();
  {
    ReadOnlyDirectory readOnly(sw.dir.path());
    click(w.Btn_Beenden);
  }
  QVERIFY(w.isVisible());
  QVERIFY(!w.TimerRead->isActive() && !w.TimerWrite->isActive());
  QVERIFY(w.OPC_Client1 && w.OPC_Client2);
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient.log")), QByteArray("old pane\r\n"));
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient_Error.log")), QByteArray("old list\r\n"));
  // The pane's spool, which could not be renamed, still holds the pane.
  QCOMPARE(QDir(sw.dir.path()).entryList(QDir::Files),
           (QStringList{"TervaloOPCClient.INI", "TervaloOPCClient.log",
                        "TervaloOPCClient_Empfangen.spool", "TervaloOPCClient_Error.log",
                        "TervaloOPCClient_Meldungen.spool"}));
  // The window works on: a second exit, now that the directory takes files, succeeds.
  click(w.Btn_Beenden);
  QVERIFY(!w.isVisible());
  QVERIFY(readFile(sw.filePath("TervaloOPCClient.log")).startsWith(kBom + "Create f"));
  QVERIFY(!QFile::exists(sw.filePath("TervaloOPCClient_Empfangen.spool")));
}

// "B&eenden" while both timers tick against a healthy server: the click and the window's end take
// 200 ms at most beside what the disk needs to sync the log files, which is measured around it
// with files of the same sizes. Both clients close their sessions on the way. The median of three
// exits is judged, with a margin for a loaded machine: a close that waits out its deadline (half
// a second) or a sleep on the way does not pass.
void PreparationExitTest::exitWhileTickingTakesLittleMoreThanTheSyncs() {
  constexpr qint64 kBoundMs = 200;
  constexpr qint64 kLoadMarginMs = 150;
  std::vector<qint64> beyondSync;
  for (int round = 0; round < 3; ++round) {
    auto sw = std::make_unique<ServerWindow>(server_->port());
    TFrmMain& w = *sw->window;
    w.startTicks(100, true);
    QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer >= 20 && w.zaehler_timer2 >= 2, 10000);
    QVERIFY(w.OPC_Client1 && w.OPC_Client2);
    // Nothing runs between these and the click, so they are what the files must hold.
    const QStringList shown = paneLines(w);
    const QStringList listed = listEntries(w.LBlog);
    const qint64 pane = logBytes(shown).size();
    const qint64 messages = logBytes(listed).size();
    const qint64 syncBefore = syncMs(sw->dir.path(), {pane, messages});
    QElapsedTimer exit;
    exit.start();
    click(w.Btn_Beenden);
    sw->window.reset();
    const qint64 exitMs = exit.elapsed();

    const qint64 syncAfter = syncMs(sw->dir.path(), {pane, messages});
    const qint64 sync = std::max(syncBefore, syncAfter);
    std::cout << "[ measured ] exit " << exitMs << " ms, syncs of " << pane << " and " << messages
              << " bytes " << syncBefore << " and " << syncAfter << " ms\n";
    beyondSync.push_back(exitMs - sync);
    QCOMPARE(readFile(sw->filePath("TervaloOPCClient.log")), logBytes(shown));
    QCOMPARE(readFile(sw->filePath("TervaloOPCClient_Error.log")), logBytes(listed));
  }
  std::sort(beyondSync.begin(), beyondSync.end());
  QVERIFY2(beyondSync[1] <= kBoundMs + kLoadMarginMs, qPrintable(QString::number(beyondSync[1])));
}

TERVALO_GUI_TEST_MAIN(PreparationExitTest)
#include "preparation_exit_test.moc"

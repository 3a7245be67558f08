// The received-data pane kept on disk through the real window: the spool next to the program in
// the log file's format, scrolling and copying at the end of a million lines, "Leeren",
// "B&eenden" renaming it to the log file, closing without "B&eenden" removing it, and a spool that
// can no longer be written (a file-size limit) reported once while the pane goes on in memory.
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"
#include "test_files.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QString kSpool = "TervaloOPCClient_Empfangen.spool";
// Nothing listens there: these tests never tick.
constexpr std::uint16_t kUnusedPort = 9;

QString lineText(int i) { return QString("Zeile %1 äöü · Timer-Zähler: %1   DT: 3").arg(i); }

QByteArray logBytes(const QStringList& lines) {
  QByteArray out = kBom;
  for (const QString& l : lines) out += l.toUtf8() + "\r\n";
  return out;
}

// The soft limit on the size of files this process writes, for as long as it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // Past the limit a write fails with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit old_{};
};

}  // namespace

class PaneSpoolTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void scrollAndCopyAtTheEndOfAMillionLines();
  void leerenBeendenAndClosing();
  void aSpoolThatCannotBeWrittenIsReportedOnce();
};

void PaneSpoolTest::scrollAndCopyAtTheEndOfAMillionLines() {
  ServerWindow sw(kUnusedPort);
  TFrmMain& w = *sw.window;
  w.Button1->click();
  constexpr int kLines = 1'000'000;
  for (int i = 0; i < kLines; ++i) w.Memo1->appendLine(lineText(i));
  QCOMPARE(w.Memo1->lineCount(), kLines);
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  w.Memo1->setFocus();
  QScrollBar* bar = w.Memo1->verticalScrollBar();
  QCOMPARE(bar->value(), bar->maximum());
  QTest::keyClick(w.Memo1, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(w.Memo1, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(w.Memo1, Qt::Key_Up, Qt::ShiftModifier);
  QCOMPARE(w.Memo1->selectionFirst(), kLines - 3);
  QCOMPARE(w.Memo1->selectionLast(), kLines - 1);
  QTest::keyClick(w.Memo1, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(),
           lineText(kLines - 3) + "\n" + lineText(kLines - 2) + "\n" + lineText(kLines - 1) + "\n");
  // Scrolled up a page and back to the top: the lines shown are read back as written.
  QTest::keyClick(w.Memo1, Qt::Key_PageUp);
  QTest::keyClick(w.Memo1, Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(bar->value(), 0);
  QCOMPARE(w.Memo1->line(0).toString(), lineText(0));
  QCOMPARE(w.Memo1->line(kLines / 2).toString(), lineText(kLines / 2));
  QVERIFY(!w.Memo1->grab().isNull());
}

void PaneSpoolTest::leerenBeendenAndClosing() {
  MessageBoxCatcher boxes;
  QStringList lines;
  QString programDir;
  {
    ServerWindow sw(kUnusedPort);
    TFrmMain& w = *sw.window;
    const QString spool = sw.filePath(kSpool);
    QVERIFY(QFile::exists(spool));
    for (int i = 0; i < 100; ++i) w.Memo1->appendLine(lineText(i));
    w.Button1->click();
    // "Leeren" empties the spool at once.
    QCOMPARE(readFile(spool), kBom);
    for (int i = 0; i < 5; ++i) lines << lineText(i);
    lines << "mit\r\nZeilenende";
    for (const QString& l : lines) w.Memo1->appendLine(l);
    // The lines reach the file within a quarter second, with the event loop running.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(spool), logBytes(lines), 2000);
    // "B&eenden" renames the spool: the log file is the very file, nothing left behind.
    w.Btn_Beenden->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(readFile(sw.filePath("TervaloOPCClient.log")), logBytes(lines));
    QVERIFY(!QFile::exists(spool));
    QCOMPARE(QDir(sw.dir.path()).entryList(QDir::Files),
             (QStringList{"TervaloOPCClient.INI", "TervaloOPCClient.log",
                          "TervaloOPCClient_Error.log"}));
  }
  {
    // Closing the window any other way leaves neither log file nor spool.
    ServerWindow sw(kUnusedPort);
    sw.window->Memo1->appendLine(u"verworfen");
    QTRY_VERIFY_WITH_TIMEOUT(readFile(sw.filePath(kSpool)).contains("verworfen"), 2000);
    sw.window->close();
    sw.window.reset();
    QCOMPARE(QDir(sw.dir.path()).entryList(QDir::Files), QStringList{"TervaloOPCClient.INI"});
  }
  QCOMPARE(boxes.texts, QStringList());
}

void PaneSpoolTest::aSpoolThatCannotBeWrittenIsReportedOnce() {
  ServerWindow sw(kUnusedPort);
  TFrmMain& w = *sw.window;
  w.Button1->click();
  QStringList lines;
  {
    const FileSizeLimit limit(64 * 1024);
    for (int i = 0; i < 20000; ++i) {
      lines << lineText(i);
      w.Memo1->appendLine(lines.last());
      if (i % 1000 == 0) QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.LBlog->count(), 1, 2000);
  }
  const QString entry = w.LBlog->item(0)->text().section(" - ", 1);
  QVERIFY2(entry.startsWith("Memo1 - Fehler #: Schreiben von " + sw.filePath(kSpool) +
                            " fehlgeschlagen: ") &&
               entry.endsWith(" (die Zeilen bleiben im Speicher)"),
           qPrintable(entry));
  // Every line is still there, more go on in memory without a new report, and the spool went.
  QCOMPARE(paneLines(w), lines);
  w.Memo1->appendLine(u"danach");
  lines << "danach";
  QVERIFY(!QFile::exists(sw.filePath(kSpool)));
  QCOMPARE(paneLines(w), lines);
  QCOMPARE(w.LBlog->count(), 1);
  w.Btn_Beenden->click();
  QVERIFY(!w.isVisible());
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient.log")), logBytes(lines));
}

TERVALO_GUI_TEST_MAIN(PaneSpoolTest)
#include "pane_spool_test.moc"

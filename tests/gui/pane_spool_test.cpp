// The received-data pane kept on disk through the real window: the spool next to the program in
// the log file's format, scrolling and copying at the end of a million lines, lines written once
// they are a fifth of a second old, "Leeren", "B&eenden" renaming it to the log file, closing
// without "B&eenden" removing it, a spool a crashed run left kept under a name of its own or,
// where that fails, left as it is, and a spool that can no longer be written (a file-size limit)
// reported once while the pane goes on in memory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstring>
#include <optional>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "pane_spool.h"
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

ino_t inodeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_ino;
}

QStringList messages(const TFrmMain& w) {
  QStringList out;
  for (int i = 0; i < w.LBlog->count(); ++i) out << w.LBlog->item(i)->text().section(" - ", 1);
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
  void linesAFifthOfASecondOldAreWrittenAtTheNextLine();
  void leerenBeendenAndClosing();
  void aCrashedRunsSpool_data();
  void aCrashedRunsSpool();
  void aSpoolThatCannotBeWrittenIsReportedOnce();
};

void PaneSpoolTest::scrollAndCopyAtTheEndOfAMillionLines() {
  ServerWindow sw(kUnusedPort);
  TFrmMain& w = *sw.window;
  w.Button1->click();
  constexpr int kLines = 1'000'000;
  for (int i = 0; i < kLines; ++i) w.Memo1->appendLine(lineText(i));
  QCOMPARE(w.Memo1->lineCount(), kLines);
  // The lines are in the spool, not in memory.
  const QByteArray last = lineText(kLines - 1).toUtf8() + "\r\n";
  QTRY_VERIFY_WITH_TIMEOUT(readFile(sw.filePath(kSpool)).endsWith(last), 2000);
  const QByteArray spooled = readFile(sw.filePath(kSpool));
  QVERIFY(spooled.startsWith(kBom + lineText(0).toUtf8() + "\r\n"));
  QCOMPARE(spooled.count("\r\n"), kLines);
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

void PaneSpoolTest::linesAFifthOfASecondOldAreWrittenAtTheNextLine() {
  ServerWindow sw(kUnusedPort);
  TFrmMain& w = *sw.window;
  const QString spool = sw.filePath(kSpool);
  w.Button1->click();
  QCOMPARE(readFile(spool), kBom);
  // No event loop runs here, as while a long tick holds it: the timer cannot write the lines.
  w.Memo1->appendLine(u"erste");
  QThread::msleep(PaneSpool::kFlushIntervalMs + 20);
  QCOMPARE(readFile(spool), kBom);
  // The next line finds the first one old enough and writes both.
  w.Memo1->appendLine(u"zweite");
  QCOMPARE(readFile(spool), logBytes({"erste", "zweite"}));
  // A line that is not yet old waits: there is no write per line.
  w.Memo1->appendLine(u"dritte");
  QCOMPARE(readFile(spool), logBytes({"erste", "zweite"}));
  // The timer writes it once the event loop runs.
  QTRY_COMPARE_WITH_TIMEOUT(readFile(spool), logBytes({"erste", "zweite", "dritte"}), 2000);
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
    const ino_t spoolInode = inodeOf(spool);
    QVERIFY(spoolInode != 0);
    w.Btn_Beenden->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(readFile(sw.filePath("TervaloOPCClient.log")), logBytes(lines));
    QCOMPARE(inodeOf(sw.filePath("TervaloOPCClient.log")), spoolInode);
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

enum class CrashedSpool { Kept, NameTaken, FolderRefusesRename };

void PaneSpoolTest::aCrashedRunsSpool_data() {
  QTest::addColumn<int>("situation");
  QTest::newRow("kept") << int(CrashedSpool::Kept);
  QTest::newRow("a crash of the same second is kept already") << int(CrashedSpool::NameTaken);
  QTest::newRow("the folder refuses the rename") << int(CrashedSpool::FolderRefusesRename);
}

void PaneSpoolTest::aCrashedRunsSpool() {
  QFETCH(int, situation);
  QTemporaryDir dir;
  const QString spool = dir.filePath(kSpool);
  writeLoopbackIni(dir.path(), kUnusedPort);
  const QByteArray crashed = logBytes({lineText(1), lineText(2)});
  writeFile(spool, crashed);
  // The names a crash found in the next seconds is kept under, each taken already.
  QStringList taken;
  if (situation == int(CrashedSpool::NameTaken)) {
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 10; ++s) {
      taken << "TervaloOPCClient_Absturz_" + now.addSecs(s).toString("yyyyMMdd-HHmmss") + ".log";
      writeFile(dir.filePath(taken.last()), "schon da");
    }
  }
  std::optional<ReadOnlyDirectory> readOnly;
  if (situation == int(CrashedSpool::FolderRefusesRename)) readOnly.emplace(dir.path());
  {
    TFrmMain w(dir.path());
    const QStringList shown = messages(w);
    QCOMPARE(shown.size(), 1);
    if (readOnly) {
      const QString kept = shown.first().section(" nach ", 1).section(" umbenennen: ", 0, 0);
      QVERIFY2(kept.startsWith(dir.filePath("TervaloOPCClient_Absturz_")), qPrintable(kept));
      QCOMPARE(shown.first(), "Die empfangenen Zeilen eines abgebrochenen Laufs in " + spool +
                                  " ließen sich nicht nach " + kept + " umbenennen: " +
                                  QString::fromLocal8Bit(std::strerror(readOnly->refusal())) +
                                  " (die Zeilen dieses Laufs bleiben im Speicher)");
      // The crashed run's lines stay where they are; this run's pane is in memory.
      for (int i = 0; i < 3; ++i) w.Memo1->appendLine(lineText(10 + i));
      QTest::qWait(3 * PaneSpool::kFlushIntervalMs);
      QCOMPARE(readFile(spool), crashed);
      QCOMPARE(paneLines(w, w.Memo1->lineCount() - 3),
               (QStringList{lineText(10), lineText(11), lineText(12)}));
    } else {
      const QStringList found =
          QDir(dir.path()).entryList({"TervaloOPCClient_Absturz_*.log"}, QDir::Files);
      QStringList fresh = found;
      for (const QString& t : taken) fresh.removeOne(t);
      QCOMPARE(fresh.size(), 1);
      // Next to a name taken, the crash gets that name with a number; none is replaced.
      if (!taken.isEmpty()) {
        QVERIFY2(
            taken.contains(fresh.first().chopped(6) + ".log") && fresh.first().endsWith("-2.log"),
            qPrintable(fresh.first()));
      }
      for (const QString& t : taken) QCOMPARE(readFile(dir.filePath(t)), QByteArray("schon da"));
      QCOMPARE(readFile(dir.filePath(fresh.first())), crashed);
      QCOMPARE(shown.first(), "Die empfangenen Zeilen eines abgebrochenen Laufs stehen in " +
                                  dir.filePath(fresh.first()));
      // This run has a spool of its own.
      w.Memo1->appendLine(lineText(10));
      QTRY_VERIFY_WITH_TIMEOUT(readFile(spool).endsWith(lineText(10).toUtf8() + "\r\n"), 2000);
      QCOMPARE(readFile(spool), logBytes(paneLines(w)));
    }
  }
  // Closing the window leaves a left-over spool it could not keep as it was.
  if (readOnly) QCOMPARE(readFile(spool), crashed);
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

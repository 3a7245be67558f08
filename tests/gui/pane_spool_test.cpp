// The received-data pane and the message list kept on disk: the spool next to the program in the
// log file's format, the block index through the real window at a million lines (scrolling,
// selecting across a block's end, copying, lines holding CR LF or longer than a read) and through
// the pane's own code at a hundred million, lines written once they are a fifth of a second old,
// "Leeren", "B&eenden" renaming it to the log file, closing without "B&eenden" removing it, the
// spools a crashed run left kept under the time of their last write (also after a real kill -9)
// or, where that fails, left as they are, a full disk (a file-size limit) keeping the newest lines
// in bounded memory and counting the rest, the message list's tooltip and spool, and the
// free-space warnings.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolTip>
#include <cstring>
#include <optional>

#include "UnitMain.h"
#include "disk_watch.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "pane_lines.h"
#include "pane_spool.h"
#include "server_window.h"
#include "test_files.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QString kSpool = "TervaloOPCClient_Empfangen.spool";
const QString kMessageSpool = "TervaloOPCClient_Meldungen.spool";
// Nothing listens there: these tests never tick.
constexpr std::uint16_t kUnusedPort = 9;

QString lineText(qsizetype i) { return QString("Zeile %1 äöü · Timer-Zähler: %1   DT: 3").arg(i); }

// lineText(i), but for lines that are hard for an index that finds lines by their CR LF: one
// holding CR LF itself, one longer than is read at a time, an empty one, one ending in CR, at a
// block's end and the next one's start.
QString unusualLine(int i) {
  switch (i) {
    case 300:
      return "mit\r\nZeilenende und \r\n zweien";
    case 511:
      return QString(100'000, u'ü');
    case 512:
      return {};
    case 513:
      return "endet mit\r";
    default:
      return lineText(i);
  }
}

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

void setLastWrite(const QString& path, const QDateTime& when) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite) ||
      !file.setFileTime(when, QFileDevice::FileModificationTime)) {
    qFatal("cannot set the last write of %s", qPrintable(path));
  }
}

// Resident memory of this process, after handing freed heap back.
double residentBytes() {
  malloc_trim(0);
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) qFatal("cannot read /proc/self/status");
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() * 1024;
  }
  qFatal("no VmRSS in /proc/self/status");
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
  void aHundredMillionLinesThroughThePanesOwnCode();
  void linesAFifthOfASecondOldAreWrittenAtTheNextLine();
  void leerenBeendenAndClosing();
  void aCrashedRunsSpool_data();
  void aCrashedRunsSpool();
  void aFullDiskKeepsTheNewestLinesAndCountsTheRest();
  void aFailingRunKilledLeavesBothSpoolsNamedByTheCrash();
  void theMessageListShowsLongEntriesWholeAndSpoolsTheNewest();
  void theFreeSpaceIsWatched_data();
  void theFreeSpaceIsWatched();
};

void PaneSpoolTest::scrollAndCopyAtTheEndOfAMillionLines() {
  ServerWindow sw(kUnusedPort);
  TFrmMain& w = *sw.window;
  w.Button1->click();
#ifdef __SANITIZE_ADDRESS__
  // A fifth as many under the sanitizers, where a line through the window costs a hundred times
  // more; the blocks the test looks at are all there.
  constexpr int kLines = 200'000;
#else
  constexpr int kLines = 1'000'000;
#endif
  for (int i = 0; i < kLines; ++i) w.Memo1->appendLine(unusualLine(i));
  QCOMPARE(w.Memo1->lineCount(), kLines);
  // The lines are in the spool, not in memory.
  const QByteArray last = lineText(kLines - 1).toUtf8() + "\r\n";
  QTRY_VERIFY_WITH_TIMEOUT(readFile(sw.filePath(kSpool)).endsWith(last), 2000);
  const QByteArray spooled = readFile(sw.filePath(kSpool));
  QVERIFY(spooled.startsWith(kBom + lineText(0).toUtf8() + "\r\n"));
  QCOMPARE(spooled.count("\r\n"), kLines + 2);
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
  QVERIFY(!w.Memo1->grab().isNull());
  // In the middle, a click on the last line of a block, then Shift+Down into the next block, the
  // unusual lines around there included.
  bar->setValue(507);
  QVERIFY(!w.Memo1->grab().isNull());
  const int height = w.Memo1->lineHeight();
  QTest::mouseClick(w.Memo1->viewport(), Qt::LeftButton, {}, QPoint(10, 3 + 4 * height + 2));
  for (int i = 0; i < 3; ++i) QTest::keyClick(w.Memo1, Qt::Key_Down, Qt::ShiftModifier);
  QCOMPARE(w.Memo1->selectionFirst(), 511);
  QCOMPARE(w.Memo1->selectionLast(), 514);
  QTest::keyClick(w.Memo1, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), unusualLine(511) + "\n" + unusualLine(512) + "\n" +
                                                  unusualLine(513) + "\n" + unusualLine(514) +
                                                  "\n");
  for (const int i : {0, 299, 300, 301, 511, 512, 513, 514, kLines / 2, kLines / 2 + 255}) {
    QCOMPARE(w.Memo1->line(i).toString(), unusualLine(i));
  }
}

void PaneSpoolTest::aHundredMillionLinesThroughThePanesOwnCode() {
#ifdef __SANITIZE_ADDRESS__
  // A hundred times fewer under the sanitizers, whose debug build makes each line a hundred
  // times dearer: still some four thousand blocks.
  constexpr qsizetype kLines = 1'000'000;
#else
  constexpr qsizetype kLines = 100'000'000;
#endif
  QTemporaryDir dir;
  PaneLines lines;
  QVERIFY(lines.spoolTo(dir.filePath(kSpool), {}));
  const double residentEmpty = residentBytes();
  // Short lines, so that the file stays near a gigabyte; the number says which line it is.
  const auto text = [](qsizetype i) { return QString::number(i, 36); };
  QString line;
  for (qsizetype i = 0; i < kLines; ++i) {
    line = text(i);
    lines.append(line);
  }
  const double above = residentBytes() - residentEmpty;
  qInfo("%lld lines: %.1f MB resident above the empty pane", static_cast<long long>(kLines),
        above / 1e6);
#ifndef __SANITIZE_ADDRESS__
  QVERIFY2(above <= 30e6, qPrintable(QString::number(above / 1e6) + " MB"));
#endif
  QCOMPARE(lines.size(), kLines);
  // The top, the middle and the end, and a run across each block boundary there, as a view
  // or a copy reads them.
  for (const qsizetype from : {qsizetype{0}, kLines / 2 - 3, kLines - 300}) {
    for (qsizetype i = from; i < from + 300; ++i) {
      QCOMPARE(lines.at(i).toString(), text(i));
    }
  }
  // A view that scrolls back reads its lines backwards.
  for (qsizetype i = kLines / 2 + 600; i > kLines / 2 + 100; --i) {
    QCOMPARE(lines.at(i).toString(), text(i));
  }
  QCOMPARE(lines.at(kLines - 1).toString(), text(kLines - 1));
  lines.discardSpool();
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
  // The crash was an hour ago: the name says when, not when it was found.
  const QDateTime crashTime = QDateTime::currentDateTime().addSecs(-3600);
  setLastWrite(spool, crashTime);
  const QString named =
      "TervaloOPCClient_Absturz_" + crashTime.toString("yyyyMMdd-HHmmss") + ".log";
  if (situation == int(CrashedSpool::NameTaken)) writeFile(dir.filePath(named), "schon da");
  std::optional<ReadOnlyDirectory> readOnly;
  if (situation == int(CrashedSpool::FolderRefusesRename)) readOnly.emplace(dir.path());
  {
    TFrmMain w(dir.path());
    const QStringList shown = messages(w);
    if (readOnly) {
      // Neither spool can be made: the message list and the pane stay in memory.
      QCOMPARE(shown.size(), 2);
      QVERIFY2(shown.first().startsWith("LBlog - Fehler #: Anlegen von " +
                                        dir.filePath(kMessageSpool) + " fehlgeschlagen: "),
               qPrintable(shown.first()));
      QCOMPARE(shown.last(),
               "Die empfangenen Zeilen eines abgebrochenen Laufs in " + spool +
                   " ließen sich nicht nach " + dir.filePath(named) +
                   " umbenennen: " + QString::fromLocal8Bit(std::strerror(readOnly->refusal())) +
                   " (die Zeilen dieses Laufs bleiben im Speicher)");
      // The crashed run's lines stay where they are; this run's pane is in memory.
      for (int i = 0; i < 3; ++i) w.Memo1->appendLine(lineText(10 + i));
      QTest::qWait(3 * PaneSpool::kFlushIntervalMs);
      QCOMPARE(readFile(spool), crashed);
      QCOMPARE(paneLines(w, w.Memo1->lineCount() - 3),
               (QStringList{lineText(10), lineText(11), lineText(12)}));
    } else {
      QCOMPARE(shown.size(), 1);
      const QStringList found =
          QDir(dir.path()).entryList({"TervaloOPCClient_Absturz_*.log"}, QDir::Files);
      // Next to a name taken, the crash gets that name with a number; none is replaced.
      const QString kept =
          situation == int(CrashedSpool::NameTaken) ? named.chopped(4) + "-2.log" : named;
      QCOMPARE(found.size(), situation == int(CrashedSpool::NameTaken) ? 2 : 1);
      QVERIFY2(found.contains(kept), qPrintable(found.join(", ")));
      if (situation == int(CrashedSpool::NameTaken)) {
        QCOMPARE(readFile(dir.filePath(named)), QByteArray("schon da"));
      }
      QCOMPARE(readFile(dir.filePath(kept)), crashed);
      QCOMPARE(shown.first(),
               "Die empfangenen Zeilen eines abgebrochenen Laufs stehen in " + dir.filePath(kept));
      // This run has a spool of its own.
      w.Memo1->appendLine(lineText(10));
      QTRY_VERIFY_WITH_TIMEOUT(readFile(spool).endsWith(lineText(10).toUtf8() + "\r\n"), 2000);
      QCOMPARE(readFile(spool), logBytes(paneLines(w)));
    }
  }
  // Closing the window leaves a left-over spool it could not keep as it was.
  if (readOnly) QCOMPARE(readFile(spool), crashed);
}

void PaneSpoolTest::aFullDiskKeepsTheNewestLinesAndCountsTheRest() {
  ServerWindow sw(kUnusedPort);
  TFrmMain& w = *sw.window;
  w.Button1->click();
  const qsizetype before = w.LBlog->count();
  qsizetype total = 0;
  {
    const FileSizeLimit limit(64 * 1024);
    for (; total < 20000; ++total) {
      w.Memo1->appendLine(lineText(total));
      if (total % 1000 == 0) QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.LBlog->count(), before + 1, 2000);
    const QString entry = w.LBlog->item(w.LBlog->count() - 1)->text().section(" - ", 1);
    QVERIFY2(entry.startsWith("Memo1 - Fehler #: Schreiben von " + sw.filePath(kSpool) +
                              " fehlgeschlagen: ") &&
                 entry.endsWith(" (die neuesten Zeilen bleiben im Speicher, höchstens 64 MB)"),
             qPrintable(entry));
    // Nothing is lost yet: what the spool holds stays readable, the rest is in memory.
    QCOMPARE(w.Memo1->lineCount(), total);
    QCOMPARE(w.Memo1->line(total - 1).toString(), lineText(total - 1));
    QCOMPARE(w.droppedPaneLines(), 0);
#ifdef __SANITIZE_ADDRESS__
    // Far more than memory holds takes an hour through the window under the sanitizers; the bound
    // itself is checked there through its own code (memo_test).
    QSKIP("the flood of lines runs without the sanitizers");
#endif
    // Far more than memory may hold, with the disk still full: the oldest of them go.
    const double residentBefore = residentBytes();
    for (; total < 2'500'000; ++total) w.Memo1->appendLine(lineText(total));
    const double grown = residentBytes() - residentBefore;
    qInfo("resident memory grew by %.1f MB for %lld lines", grown / 1e6,
          static_cast<long long>(total));
    QVERIFY2(grown < 100e6, qPrintable(QString::number(grown / 1e6) + " MB"));
    QCOMPARE(w.LBlog->count(), before + 1);
  }
  const qint64 dropped = w.droppedPaneLines();
  QVERIFY(dropped > 0);
  const qsizetype shown = w.Memo1->lineCount();
  QCOMPARE(shown + dropped, total);
  // The lines the spool took, then the newest; those between them were dropped.
  qsizetype spooled = 0;
  while (spooled < shown && w.Memo1->line(spooled).toString() == lineText(spooled)) ++spooled;
  QVERIFY(spooled > 0 && spooled <= 20000);
  for (qsizetype i = spooled; i < shown; i += 997) {
    QCOMPARE(w.Memo1->line(i).toString(), lineText(i + dropped));
  }
  QCOMPARE(w.Memo1->line(shown - 1).toString(), lineText(total - 1));
  // With room again, "B&eenden" writes the log file as the pane shows it; the spool goes.
  w.Btn_Beenden->click();
  QVERIFY(!w.isVisible());
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient.log")), logBytes(paneLines(w)));
  QVERIFY(!QFile::exists(sw.filePath(kSpool)));
}

void PaneSpoolTest::aFailingRunKilledLeavesBothSpoolsNamedByTheCrash() {
  // The program in a folder of its own, where it keeps its files, run without a window against a
  // port nothing listens on: every read tick fails and says so in the message list.
  QTemporaryDir dir;
  const QString program = dir.filePath("TervaloOPCClient");
  QVERIFY(QFile::copy(TERVALO_PROGRAM, program));
  writeLoopbackIni(dir.path(), kUnusedPort);
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  run.setProcessEnvironment(env);
  run.start(program, {"--headless", "--seconds", "600", "--interval", "50", "--no-write"});
  QVERIFY(run.waitForStarted(10000));
  const QString paneSpool = dir.filePath(kSpool);
  const QString messageSpool = dir.filePath(kMessageSpool);
  QTRY_VERIFY_WITH_TIMEOUT(readFile(messageSpool).count("TimerReadTimer(") >= 3, 30000);
  QVERIFY(::kill(static_cast<pid_t>(run.processId()), SIGKILL) == 0);
  QVERIFY(run.waitForFinished(30000));
  QCOMPARE(run.exitStatus(), QProcess::CrashExit);
  const QByteArray pane = readFile(paneSpool);
  const QByteArray entries = readFile(messageSpool);
  QVERIFY2(entries.startsWith(kBom) && entries.endsWith("\r\n") &&
               entries.count("\r\n") == entries.count('\n'),
           entries.right(200).constData());
  QVERIFY2(entries.contains(" - TimerReadTimer(Step12) - Fehler #: "), entries.constData());
  QVERIFY2(pane.startsWith(kBom + "Create für UA-Client-Objekte"), pane.constData());
  const QString paneCrash = QFileInfo(paneSpool).lastModified().toString("yyyyMMdd-HHmmss");
  const QString messagesCrash = QFileInfo(messageSpool).lastModified().toString("yyyyMMdd-HHmmss");
  // The next start comes in a later second, so a name after the start would differ.
  QTest::qWait(1100);
  const QString keptPane = dir.filePath("TervaloOPCClient_Absturz_" + paneCrash + ".log");
  const QString keptMessages =
      dir.filePath("TervaloOPCClient_Absturz_" + messagesCrash + "_Error.log");
  {
    TFrmMain next(dir.path());
    QCOMPARE(readFile(keptPane), pane);
    QCOMPARE(readFile(keptMessages), entries);
    QCOMPARE(
        messages(next).mid(0, 2),
        (QStringList{"Die Meldungen eines abgebrochenen Laufs stehen in " + keptMessages,
                     "Die empfangenen Zeilen eines abgebrochenen Laufs stehen in " + keptPane}));
    // This start spools its own, those two lines first.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(messageSpool).count("\r\n") == 2, 2000);
    QVERIFY(readFile(paneSpool).startsWith(kBom));
  }
  QVERIFY(!QFile::exists(paneSpool));
  QVERIFY(!QFile::exists(messageSpool));
}

void PaneSpoolTest::theMessageListShowsLongEntriesWholeAndSpoolsTheNewest() {
  ServerWindow sw(kUnusedPort);
  TFrmMain& w = *sw.window;
  const QString tail = " (kein neuer Versuch bis 12:00:05) am Ende einer langen Zeile";
  const QString longText = QString(300, u'x') + tail;
  w.Meldung(w.LBlog, longText);
  QListWidgetItem* item = w.LBlog->item(w.LBlog->count() - 1);
  QVERIFY(item->text().endsWith(longText));
  // Too wide for the list: it scrolls sideways, and the tooltip shows the entry whole.
  QScrollBar* sideways = w.LBlog->horizontalScrollBar();
  QVERIFY2(sideways->maximum() > 0, qPrintable(QString::number(sideways->maximum())));
  const QPoint at = w.LBlog->visualItemRect(item).center();
  QHelpEvent help(QEvent::ToolTip, at, w.LBlog->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(w.LBlog->viewport(), &help);
  QTRY_VERIFY(QToolTip::isVisible());
  QCOMPARE(QToolTip::text(), item->text());
  QToolTip::hideText();
  // The spool keeps the newest thousand at least and twice that at most, whatever came.
  for (int i = 0; i < 2500; ++i) w.Meldung(w.LBlog, QString("Nachricht %1").arg(i));
  QTRY_VERIFY_WITH_TIMEOUT(readFile(sw.filePath(kMessageSpool)).endsWith("Nachricht 2499\r\n"),
                           2000);
  const QByteArray spooled = readFile(sw.filePath(kMessageSpool));
  const QList<QByteArray> rows = spooled.mid(kBom.size()).split('\n');
  QVERIFY2(
      rows.size() - 1 >= TFrmMain::kMaxMessages && rows.size() - 1 <= 2 * TFrmMain::kMaxMessages,
      qPrintable(QString::number(rows.size() - 1)));
  QByteArray shown;
  for (int i = 0; i < w.LBlog->count(); ++i) shown += w.LBlog->item(i)->text().toUtf8() + "\r\n";
  QVERIFY(spooled.endsWith(shown));
  // "B&eenden" writes the list as the log file and deletes the spool.
  w.Btn_Beenden->click();
  QCOMPARE(readFile(sw.filePath("TervaloOPCClient_Error.log")), kBom + shown);
  QVERIFY(!QFile::exists(sw.filePath(kMessageSpool)));
}

void PaneSpoolTest::theFreeSpaceIsWatched_data() {
  // Free bytes at each look, a minute apart, and the lines the message list gets.
  QTest::addColumn<QList<qint64>>("free");
  QTest::addColumn<QStringList>("said");
  const QString at = " in /ordner";
  QTest::newRow("plenty") << QList<qint64>{50'000'000'000, 49'000'000'000, 48'000'000'000}
                          << QStringList{};
  QTest::newRow("low at start, then falling")
      << QList<qint64>{900'000'000, 840'000'000, 780'000'000, 150'000'000, 90'000'000}
      << QStringList{
             "Nur noch 900 MB frei" + at + " (wie schnell er abnimmt, ist noch nicht gemessen)",
             "Nur noch 150 MB frei" + at +
                 ": bei der jetzigen Rate (630.0 MB/min) reicht das noch etwa unter 1 min"};
  QTest::newRow("falls below 1 GB at 60 MB a minute")
      << QList<qint64>{1'100'000'000, 1'040'000'000, 980'000'000, 920'000'000}
      << QStringList{"Nur noch 980 MB frei" + at +
                     ": bei der jetzigen Rate (60.0 MB/min) reicht das noch etwa 16 min"};
  QTest::newRow("said once while it stays low")
      << QList<qint64>{2'000'000'000, 800'000'000, 800'000'000, 800'000'000}
      << QStringList{"Nur noch 800 MB frei" + at +
                     ": bei der jetzigen Rate (1200.0 MB/min) reicht das noch etwa unter 1 min"};
  QTest::newRow("straight below 200 MB: one line stands for both")
      << QList<qint64>{5'000'000'000, 100'000'000, 50'000'000}
      << QStringList{"Nur noch 100 MB frei" + at +
                     ": bei der jetzigen Rate (4900.0 MB/min) reicht das noch etwa unter 1 min"};
  QTest::newRow("hours left")
      << QList<qint64>{1'000'500'000, 999'500'000, 998'500'000}
      << QStringList{"Nur noch 999 MB frei" + at +
                     ": bei der jetzigen Rate (1.0 MB/min) reicht das noch etwa 16 h 39 min"};
}

void PaneSpoolTest::theFreeSpaceIsWatched() {
  QFETCH(QList<qint64>, free);
  QFETCH(QStringList, said);
  QStringList lines;
  qsizetype look = 0;
  DiskWatch watch(
      "/ordner", [&](const QString& line) { lines << line; },
      [&]() -> std::optional<std::uint64_t> { return static_cast<std::uint64_t>(free[look]); });
  auto now = DiskWatch::Clock::time_point{};
  for (look = 0; look < free.size(); ++look) {
    watch.check(now);
    now += std::chrono::minutes(1);
  }
  QCOMPARE(lines, said);
}

TERVALO_GUI_TEST_MAIN(PaneSpoolTest)
#include "pane_spool_test.moc"

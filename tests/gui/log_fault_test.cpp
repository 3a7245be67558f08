// Log files under faults at exit: a full disk, a read-only file system, an old log file that
// may not be replaced. The old files stay as they were, no half-written file is left, and the
// window stays open with its clients.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "UnitMain.h"
#include "gui_main.h"
#include "memo.h"
#include "message_box_catcher.h"
#include "server_window.h"
#include "test_files.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QByteArray kOldPane("old pane\r\n");
const QByteArray kOldList("old list\r\n");

bool run(const QString& command) { return std::system(command.toLocal8Bit().constData()) == 0; }

// A 64 KiB tmpfs mounted on a folder while it lives.
class TinyTmpfs {
 public:
  explicit TinyTmpfs(QString path) : path_(std::move(path)) {
    mounted_ = geteuid() == 0 && run("mount -t tmpfs -o size=64k tmpfs '" + path_ + "'");
  }
  ~TinyTmpfs() {
    if (mounted_) run("umount '" + path_ + "'");
  }
  bool mounted() const { return mounted_; }

 private:
  QString path_;
  bool mounted_ = false;
};

enum class Fault { None, ReadOnlyFileSystem, ImmutablePaneLog };
enum class Spool { Gone, Header, ThePane, ThePanesStart };

}  // namespace

class LogFaultTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void exitUnderAFault_data();
  void exitUnderAFault();
};

void LogFaultTest::exitUnderAFault_data() {
  QTest::addColumn<int>("paneLineCount");
  QTest::addColumn<int>("listEntries");
  QTest::addColumn<int>("fault");
  QTest::addColumn<bool>("paneReplaced");
  // What the pane's spool holds when the exit failed: it is gone when it was renamed; its header
  // only when the file system turned read-only first; the pane when that reached it before; the
  // pane's start when the full disk stopped it (the rest of the pane is in memory).
  QTest::addColumn<int>("spool");
  // A pane of 2000 lines of 100 characters needs 200 KB, far beyond the 64 KiB disk.
  QTest::newRow("disk full while writing the pane")
      << 2000 << 1 << int(Fault::None) << false << int(Spool::ThePanesStart);
  QTest::newRow("disk full while writing the message list")
      << 3 << 1000 << int(Fault::None) << true << int(Spool::Gone);
  QTest::newRow("read-only file system")
      << 3 << 1 << int(Fault::ReadOnlyFileSystem) << false << int(Spool::Header);
  QTest::newRow("old pane log may not be replaced")
      << 3 << 1 << int(Fault::ImmutablePaneLog) << false << int(Spool::ThePane);
}

void LogFaultTest::exitUnderAFault() {
  QFETCH(int, paneLineCount);
  QFETCH(int, listEntries);
  QFETCH(int, fault);
  QFETCH(bool, paneReplaced);
  QFETCH(int, spool);
  QTemporaryDir base;
  const QString dir = base.filePath("program");
  QVERIFY(QDir().mkdir(dir));
  TinyTmpfs disk(dir);
  if (!disk.mounted()) QSKIP("mounting a tmpfs needs root and the mount permission");
  writeLoopbackIni(dir, 4840);
  const QString paneLog = dir + "/TervaloOPCClient.log";
  const QString listLog = dir + "/TervaloOPCClient_Error.log";
  writeFile(paneLog, kOldPane);
  writeFile(listLog, kOldList);

  MessageBoxCatcher boxes;
  TFrmMain w(dir);
  for (int i = 0; i < paneLineCount; ++i) w.Memo1->appendLine(QString(100, QChar('a' + i % 26)));
  for (int i = 0; i < listEntries; ++i) w.Meldung(w.LBlog, QString(150, QChar('m')));
  const QStringList pane = paneLines(w);
  w.TimerRead->start(1000);
  w.TimerWrite->start();
  if (fault == int(Fault::ReadOnlyFileSystem)) QVERIFY(run("mount -o remount,ro '" + dir + "'"));
  if (fault == int(Fault::ImmutablePaneLog)) QVERIFY(run("chattr +i '" + paneLog + "'"));
  QTest::mouseClick(w.Btn_Beenden, Qt::LeftButton);
  if (fault == int(Fault::ImmutablePaneLog)) QVERIFY(run("chattr -i '" + paneLog + "'"));

  QVERIFY(w.isVisible());
  QVERIFY(!w.TimerRead->isActive() && !w.TimerWrite->isActive());
  QVERIFY(w.OPC_Client1 && w.OPC_Client2);
  QCOMPARE(boxes.texts, QStringList());
  QByteArray newPane = kBom;
  for (const QString& l : pane) newPane += l.toUtf8() + "\r\n";
  QCOMPARE(readFile(paneLog), paneReplaced ? newPane : kOldPane);
  QCOMPARE(readFile(listLog), kOldList);
  QStringList files{"TervaloOPCClient.INI", "TervaloOPCClient.log", "TervaloOPCClient_Error.log"};
  if (spool != int(Spool::Gone)) {
    files.insert(2, "TervaloOPCClient_Empfangen.spool");
    const QByteArray spooled = readFile(dir + "/TervaloOPCClient_Empfangen.spool");
    if (spool == int(Spool::Header)) QCOMPARE(spooled, kBom);
    if (spool == int(Spool::ThePane)) QCOMPARE(spooled, newPane);
    if (spool == int(Spool::ThePanesStart)) {
      QVERIFY(spooled.size() > kBom.size() && spooled.size() < newPane.size() &&
              newPane.startsWith(spooled));
    }
  }
  // The message list's spool lives with the window. A list that fills the disk may have stopped
  // it or not, as the spool's writes and the disk's last bytes fall: either is right then.
  QStringList found = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  if (listEntries < 1000) {
    files << "TervaloOPCClient_Meldungen.spool";
  } else {
    found.removeOne("TervaloOPCClient_Meldungen.spool");
  }
  QCOMPARE(found, files);
  // The window goes on with every line.
  QCOMPARE(paneLines(w), pane);
}

TERVALO_GUI_TEST_MAIN(LogFaultTest)
#include "log_fault_test.moc"

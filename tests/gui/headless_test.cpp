// The run without a window, as a child process: against the node-opcua test server its files
// have the form of a window run's; against a refused port it fails with the error lines; SIGINT
// and SIGTERM end it like "B&eenden"; kill -9 leaves a tick record complete up to the last
// second; bad arguments and unwritable log files give their exit codes. The child gets no
// display, so it shows it needs none.
#include <signal.h>

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "UnitMain.h"
#include "gui_main.h"
#include "loopback_socket.h"
#include "server_window.h"
#include "silent_server.h"
#include "spin_edit.h"
#include "test_files.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QString kUsage = "Aufruf: TervaloOPCClient";

// A program directory of its own: a copy of the program and an INI for 127.0.0.1:port.
struct ProgramCopy {
  explicit ProgramCopy(std::uint16_t port) {
    program = dir.filePath("TervaloOPCClient");
    if (!QFile::copy(TERVALO_PROGRAM, program)) qFatal("cannot copy the program");
    writeLoopbackIni(dir.path(), port);
  }
  QString file(const QString& name) const { return dir.filePath(name); }

  void start(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // As from a service or cron: no runtime directory named.
    env.remove("XDG_RUNTIME_DIR");
    env.insert("QT_QPA_PLATFORM", "xcb");
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(10000)) qFatal("the program did not start");
  }
  // Waits for the end; false when it did not come within the timeout.
  bool finish(int timeoutMs = 120000) {
    if (!process.waitForFinished(timeoutMs)) return false;
    out = QString::fromUtf8(process.readAllStandardOutput());
    err = QString::fromUtf8(process.readAllStandardError());
    return true;
  }
  // Runs to the end; the exit code, or -1 when it did not end normally in time.
  int run(const QStringList& args) {
    start(args);
    if (!finish()) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  QStringList csvRows() const {
    const QString text = QString::fromUtf8(readFile(file("TervaloOPCClient_Ticks.csv")));
    QStringList rows = text.split("\r\n");
    if (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
    return rows;
  }

  QTemporaryDir dir;
  QString program;
  QProcess process;
  QString out;
  QString err;
};

// The form of a log file: its line patterns, digits and timestamps left out.
QSet<QString> formOf(const QByteArray& log) {
  QSet<QString> form;
  for (const QString& line : QString::fromUtf8(log.mid(3)).split("\r\n")) {
    form << QString(line).replace(QRegularExpression(R"(\d+)"), "#");
  }
  return form;
}

// The last read counter in a pane log.
QString lastCounter(const QByteArray& log) {
  const QRegularExpression counter(R"(Timer-Zähler: (\d+)   DT)");
  QString last;
  for (auto it = counter.globalMatch(QString::fromUtf8(log)); it.hasNext();) {
    last = it.next().captured(1);
  }
  return last;
}

// The counter of the last read row of a tick record.
QString lastReadRow(const QStringList& rows) {
  for (qsizetype i = rows.size() - 1; i > 0; --i) {
    if (rows[i].section(';', 1, 1) == "read") return rows[i].section(';', 2, 2);
  }
  return {};
}

}  // namespace

class HeadlessTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void sameFilesAsAWindowRun();
  void refusedPortFailsWithTheErrorLines();
  void signalEndsItLikeBeenden_data();
  void signalEndsItLikeBeenden();
  void killedRunKeepsTheRecordUpToTheLastSecond();
  void badArguments_data();
  void badArguments();
  void unwritableLogFiles();
  void readOnlyFolderNamesWhatWasNotWritten();
  void helpPrintsTheUsage_data();
  void helpPrintsTheUsage();
  void traceAskedInTheIniIsNamed();
  void silentServerEndsInTime_data();
  void silentServerEndsInTime();

 private:
  std::unique_ptr<testsupport::TestServer> server_;
};

void HeadlessTest::initTestCase() {
  server_ = std::make_unique<testsupport::TestServer>(
      testsupport::TestServerOptions{.localItemsOnly = true});
  server_->start();
}

void HeadlessTest::sameFilesAsAWindowRun() {
  QByteArray windowLog;
  QByteArray windowErrors;
  {
    ServerWindow sw(server_->port());
    TFrmMain& w = *sw.window;
    w.TimerRead_SpinEdit1->setValue(50);
    w.Cbx_TimerRead->click();
    w.Cbx_TimerWrite->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.zaehler_timer2 >= 3, 20000);
    w.Btn_Beenden->click();
    QVERIFY(!w.isVisible());
    windowLog = readFile(sw.filePath("TervaloOPCClient.log"));
    windowErrors = readFile(sw.filePath("TervaloOPCClient_Error.log"));
  }

  ProgramCopy copy(server_->port());
  QCOMPARE(copy.run({"--headless", "--seconds", "4", "--interval", "50"}), 0);
  // Nothing from Qt itself: no runtime directory missing, no platform without size hints.
  QCOMPARE(copy.err, QString());
  const QByteArray log = readFile(copy.file("TervaloOPCClient.log"));
  QVERIFY2(log.startsWith(kBom) && log.endsWith("\r\n"), log.left(200).constData());
  QCOMPARE(log.count("\r\n"), log.count('\n'));
  QCOMPARE(formOf(log), formOf(windowLog));
  QCOMPARE(log.left(log.indexOf("\r\n")), windowLog.left(windowLog.indexOf("\r\n")));
  QCOMPARE(readFile(copy.file("TervaloOPCClient_Error.log")), kBom);
  QCOMPARE(windowErrors, kBom);

  // The summary, the record and the picture.
  QVERIFY2(copy.out.contains("Lesungen: ") && copy.out.contains(", davon fehlgeschlagen: 0\n") &&
               copy.out.contains("Exit-Code: 0\n"),
           qPrintable(copy.out));
  // With writes on, how long they took to show in the reads.
  const QRegularExpression lagLine(
      R"(\nNachlauf: Median \d+(\.\d\d)? ms, Max \d+(\.\d\d)? ms, veraltet: \d+\n)");
  QVERIFY2(lagLine.match(copy.out).hasMatch(), qPrintable(copy.out));
  // A clean link: no call needed a second attempt and no answer was discarded, and the summary
  // says only the first.
  QVERIFY2(copy.out.contains("\nWiederholt: 0\nMeldungen: 0\n"), qPrintable(copy.out));
  QVERIFY2(!copy.out.contains("Verworfene Antworten"), qPrintable(copy.out));
  const QStringList rows = copy.csvRows();
  QCOMPARE(rows.first(),
           QString("\uFEFFZeit;Art;Zähler;DT_ms;DT_us;Status;Nachlauf_ms;Wiederholt"));
  QCOMPARE(lastReadRow(rows), lastCounter(log));
  QImage picture;
  QVERIFY(picture.load(copy.file("TervaloOPCClient_DT.png"), "PNG"));
  QCOMPARE(picture.size(), QSize(1000, 560));
}

void HeadlessTest::refusedPortFailsWithTheErrorLines() {
  const testsupport::RefusedPort refused;
  ProgramCopy copy(refused.port());
  QCOMPARE(copy.run({"--headless", "--seconds", "3", "--interval", "100"}), 1);
  const QStringList entries =
      QString::fromUtf8(readFile(copy.file("TervaloOPCClient_Error.log")).mid(3))
          .split("\r\n", Qt::SkipEmptyParts);
  const QRegularExpression line(
      R"(^\S.* - (TimerReadTimer\(Step12\) - Fehler #: |TimerWriteTimer - Fehler#: ).*127\.0\.0\.1)");
  int reads = 0;
  int writes = 0;
  for (const QString& entry : entries) {
    QVERIFY2(line.match(entry).hasMatch(), qPrintable(entry));
    (entry.contains("TimerReadTimer") ? reads : writes)++;
  }
  QVERIFY(reads >= 5);
  QVERIFY(writes >= 1);
  QVERIFY2(copy.out.contains(QString("davon fehlgeschlagen: %1\n").arg(reads)),
           qPrintable(copy.out));
  QVERIFY2(copy.out.contains("Exit-Code: 1\n"), qPrintable(copy.out));
  // No read went through: no duration to show, as for the "Nachlauf"; no trace was asked for.
  QVERIFY2(copy.out.contains("\nDT: -\nNachlauf: -, veraltet: 0\n"), qPrintable(copy.out));
  QVERIFY2(!copy.out.contains("Protokoll:"), qPrintable(copy.out));
  const QStringList rows = copy.csvRows();
  QCOMPARE(rows.size(), 1 + reads + writes);
  for (qsizetype i = 1; i < rows.size(); ++i) {
    // Failed, and not retried: the Wiederholt column stays empty.
    QVERIFY2(rows[i].endsWith(";;;BadConnectionRejected;;"), qPrintable(rows[i]));
  }
}

void HeadlessTest::signalEndsItLikeBeenden_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << int{SIGTERM};
  QTest::newRow("SIGINT") << int{SIGINT};
}

void HeadlessTest::signalEndsItLikeBeenden() {
  QFETCH(int, signal);
  ProgramCopy copy(server_->port());
  copy.start({"--headless", "--seconds", "600", "--interval", "20", "--no-write"});
  // Ten seconds in, the first progress line; standard error is no terminal, so it is a line.
  QString progress;
  QTRY_VERIFY_WITH_TIMEOUT(
      (progress += QString::fromUtf8(copy.process.readAllStandardError())).contains("10 s von"),
      60000);
  QTRY_VERIFY((progress += QString::fromUtf8(copy.process.readAllStandardError()))
                  .indexOf('\n', progress.indexOf("10 s von")) > 0);
  const QRegularExpression line(
      R"(^10 s von 600 s: \d+ Lesungen, 0 Schreibvorgänge, 0 Fehler, DT Median \d+(\.\d\d)? ms, P99 \d+(\.\d\d)? ms$)");
  const QStringList lines = progress.split('\n');
  QVERIFY2(std::any_of(lines.begin(), lines.end(),
                       [&](const QString& l) { return line.match(l).hasMatch(); }),
           qPrintable(progress));
  QCOMPARE(::kill(static_cast<pid_t>(copy.process.processId()), signal), 0);
  QVERIFY(copy.finish(30000));
  QCOMPARE(copy.process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(copy.process.exitCode(), 0);
  QVERIFY2(copy.out.contains(signal == SIGTERM ? "durch SIGTERM" : "durch SIGINT"),
           qPrintable(copy.out));
  const QByteArray log = readFile(copy.file("TervaloOPCClient.log"));
  QVERIFY(log.startsWith(kBom + "Create für UA-Client-Objekte (Read & Write ...)\r\n"));
  QCOMPARE(readFile(copy.file("TervaloOPCClient_Error.log")), kBom);
  // Nothing lost: the record ends with the pane's last tick.
  QVERIFY(!lastCounter(log).isEmpty());
  QCOMPARE(lastReadRow(copy.csvRows()), lastCounter(log));
  QVERIFY(QFile::exists(copy.file("TervaloOPCClient_DT.png")));
}

void HeadlessTest::killedRunKeepsTheRecordUpToTheLastSecond() {
  ProgramCopy copy(server_->port());
  copy.start({"--headless", "--seconds", "600", "--interval", "10"});
  QTRY_VERIFY_WITH_TIMEOUT(copy.csvRows().size() > 20, 30000);
  QTest::qWait(2000);
  const QDateTime killed = QDateTime::currentDateTime();
  copy.process.kill();
  QVERIFY(copy.finish(30000));
  QCOMPARE(copy.process.exitStatus(), QProcess::CrashExit);
  QVERIFY(!QFile::exists(copy.file("TervaloOPCClient.log")));

  const QByteArray bytes = readFile(copy.file("TervaloOPCClient_Ticks.csv"));
  QVERIFY2(bytes.endsWith("\r\n"), bytes.right(100).constData());
  const QStringList rows = copy.csvRows();
  const QRegularExpression row(R"(^(\S+);(read;\d+;\d+;\d+|write;\d+;;);Good;(\d*|veraltet);$)");
  QDateTime last;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    const auto m = row.match(rows[i]);
    QVERIFY2(m.hasMatch(), qPrintable(rows[i]));
    last = QDateTime::fromString(m.captured(1), "yyyy-MM-ddTHH:mm:ss.zzz");
    QVERIFY2(last.isValid(), qPrintable(rows[i]));
  }
  // The rows wait a quarter second at most; the rest is room for a loaded machine.
  QVERIFY2(last.msecsTo(killed) <= 1500,
           qPrintable(QString("last row %1 ms before the kill").arg(last.msecsTo(killed))));

  // The pane's spool holds the lines up to the last quarter second, whole lines in the log
  // file's format. The spool and the record flush on their own timers: the last counter line
  // the spool has is a read the record has too, or a later one the record had not yet written,
  // in which case the spool lost no more than the record did.
  const QByteArray spool = readFile(copy.file("TervaloOPCClient_Empfangen.spool"));
  QVERIFY2(spool.startsWith(kBom + "Create für UA-Client-Objekte") && spool.endsWith("\r\n"),
           spool.right(100).constData());
  QCOMPARE(spool.count("\r\n"), spool.count('\n'));
  const QString spooled = lastCounter(spool);
  QVERIFY(!spooled.isEmpty());
  QDateTime spooledAt;
  for (const QString& r : rows) {
    if (r.section(';', 1, 2) == "read;" + spooled) {
      spooledAt = QDateTime::fromString(r.section(';', 0, 0), "yyyy-MM-ddTHH:mm:ss.zzz");
    }
  }
  if (!spooledAt.isValid()) {
    QVERIFY2(spooled.toLongLong() > lastReadRow(rows).toLongLong(),
             qPrintable(spooled + " is neither in the record nor after its last read"));
    spooledAt = last;
  }
  qInfo("pane lines lost by kill -9: the last %lld ms",
        static_cast<long long>(spooledAt.msecsTo(killed)));
  QVERIFY2(
      spooledAt.msecsTo(killed) <= 1500,
      qPrintable(QString("last pane line %1 ms before the kill").arg(spooledAt.msecsTo(killed))));

  // The next start keeps it under a name that says so and names it in the message list.
  {
    TFrmMain next(copy.dir.path());
    const QStringList kept =
        QDir(copy.dir.path()).entryList({"TervaloOPCClient_Absturz_*[0-9].log"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(readFile(copy.file(kept.first())), spool);
    // After the message list's spool (empty in this healthy run), the pane's.
    QCOMPARE(next.LBlog->count(), 2);
    QCOMPARE(
        next.LBlog->item(1)->text().section(" - ", 1),
        "Die empfangenen Zeilen eines abgebrochenen Laufs stehen in " + copy.file(kept.first()));
    QCOMPARE(readFile(copy.file("TervaloOPCClient_Empfangen.spool")), kBom);
  }
  QVERIFY(!QFile::exists(copy.file("TervaloOPCClient_Empfangen.spool")));
}

void HeadlessTest::badArguments_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("reason");
  QTest::newRow("unknown in window mode") << QStringList{"foo"} << "unbekanntes Argument \"foo\"";
  QTest::newRow("Qt's own option")
      << QStringList{"-platform", "offscreen"} << "unbekanntes Argument \"-platform\"";
  QTest::newRow("option without --headless")
      << QStringList{"--seconds", "5"} << "Optionen gelten nur mit --headless";
  QTest::newRow("no seconds") << QStringList{"--headless"} << "--headless braucht --seconds N";
  QTest::newRow("seconds without value")
      << QStringList{"--headless", "--seconds"} << "--seconds ohne Wert";
  QTest::newRow("zero seconds") << QStringList{"--headless", "--seconds", "0"}
                                << "--seconds erwartet";
  QTest::newRow("seconds not a number")
      << QStringList{"--headless", "--seconds", "5s"} << "--seconds erwartet";
  QTest::newRow("interval below 10")
      << QStringList{"--headless", "--seconds", "5", "--interval", "5"} << "--interval erwartet";
  QTest::newRow("interval above 2000")
      << QStringList{"--headless", "--seconds", "5", "--interval", "2001"} << "--interval erwartet";
  QTest::newRow("twice") << QStringList{"--headless", "--seconds", "5", "--no-write", "--no-write"}
                         << "--no-write doppelt angegeben";
  QTest::newRow("unknown in headless mode")
      << QStringList{"--headless", "--seconds", "5", "--verbose"} << "unbekanntes Argument";
}

void HeadlessTest::badArguments() {
  QFETCH(QStringList, args);
  QFETCH(QString, reason);
  ProgramCopy copy(server_->port());
  QCOMPARE(copy.run(args), 2);
  QVERIFY2(copy.err.contains(reason) && copy.err.contains(kUsage), qPrintable(copy.err));
  QCOMPARE(copy.out, QString());
  // Nothing ran: no files beside the program and its INI.
  QCOMPARE(QDir(copy.dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(),
           2);
}

void HeadlessTest::unwritableLogFiles() {
  ProgramCopy copy(server_->port());
  // A folder that cannot be replaced stands where the pane's log goes.
  QVERIFY(QDir(copy.dir.path()).mkpath("TervaloOPCClient.log/inside"));
  QCOMPARE(copy.run({"--headless", "--seconds", "2", "--interval", "100", "--no-write"}), 3);
  QVERIFY2(copy.out.contains("(nicht geschrieben)") && copy.out.contains("Exit-Code: 3\n"),
           qPrintable(copy.out));
  QVERIFY(!QFile::exists(copy.file("TervaloOPCClient_Error.log")));
}

// A program folder that takes no new file: the summary names each file not written, and the
// message list, which has no file, goes to standard error.
void HeadlessTest::readOnlyFolderNamesWhatWasNotWritten() {
  ProgramCopy copy(server_->port());
  writeLoopbackIni(copy.dir.path(), server_->port(), "Protokoll=1\r\n");
  int code = -1;
  {
    const ReadOnlyDirectory readOnly(copy.dir.path());
    code = copy.run({"--headless", "--seconds", "2", "--interval", "100", "--no-write"});
  }
  QCOMPARE(code, 3);
  const QString dir = copy.dir.path();
  for (const QString& line :
       {"Log-Dateien: " + dir + "/TervaloOPCClient.log, " + dir +
            "/TervaloOPCClient_Error.log (nicht geschrieben)\n",
        "Aufzeichnung: " + dir + "/TervaloOPCClient_Ticks.csv (nicht geschrieben)\n",
        "Bild: " + dir + "/TervaloOPCClient_DT.png (nicht geschrieben)\n",
        QString("Exit-Code: 3\n")}) {
    QVERIFY2(copy.out.contains(line), qPrintable(copy.out + "\nlacks: " + line));
  }
  // No trace reached its file, so none is named.
  QVERIFY2(!copy.out.contains("Protokoll:"), qPrintable(copy.out));
  const QRegularExpression count(R"(\nMeldungen: (\d+)\n)");
  const int messages = count.match(copy.out).captured(1).toInt();
  QVERIFY2(messages >= 3, qPrintable(copy.out));
  const QString errors = copy.err.mid(copy.err.indexOf("Meldungen, nicht gespeichert:\n"));
  QVERIFY2(!errors.isEmpty(), qPrintable(copy.err));
  const QStringList entries = errors.split('\n', Qt::SkipEmptyParts).mid(1);
  QCOMPARE(entries.size(), messages);
  for (const QString& entry : entries) {
    QVERIFY2(entry.contains(" - ") && entry.contains(dir), qPrintable(entry));
  }
  for (const char* what : {"TervaloOPCClient_Empfangen.spool", "TervaloOPCClient_Ticks.csv",
                           "TervaloOPCClient_Trace.log"}) {
    QVERIFY2(errors.contains(what), qPrintable(errors));
  }
}

void HeadlessTest::helpPrintsTheUsage_data() {
  QTest::addColumn<QString>("option");
  QTest::newRow("--help") << "--help";
  QTest::newRow("-h") << "-h";
}

void HeadlessTest::helpPrintsTheUsage() {
  QFETCH(QString, option);
  ProgramCopy copy(server_->port());
  QCOMPARE(copy.run({option}), 0);
  QVERIFY2(copy.out.startsWith(kUsage) && copy.out.contains("--help, -h"), qPrintable(copy.out));
  QCOMPARE(copy.err, QString());
  QCOMPARE(QDir(copy.dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(),
           2);
}

// Protokoll=1 writes the trace as --trace does, and the summary names it either way.
void HeadlessTest::traceAskedInTheIniIsNamed() {
  ProgramCopy copy(server_->port());
  writeLoopbackIni(copy.dir.path(), server_->port(), "Protokoll=1\r\n");
  QCOMPARE(copy.run({"--headless", "--seconds", "2", "--interval", "100", "--no-write"}), 0);
  QVERIFY(QFile::exists(copy.file("TervaloOPCClient_Trace.log")));
  QVERIFY2(copy.out.contains("\nProtokoll: " + copy.file("TervaloOPCClient_Trace.log") + "\n"),
           qPrintable(copy.out));
}

// A server that accepts and never answers: each call waits for its timeout, but once the time
// is up no further tick starts, and the summary says how long the run really took. The calls
// wait at 0-5 s and 10-15 s of the run, so its end falls in a hold-off or in a waiting call.
void HeadlessTest::silentServerEndsInTime_data() {
  QTest::addColumn<int>("seconds");
  QTest::newRow("end in a hold-off") << 6;
  QTest::newRow("end in a waiting call") << 12;
}

void HeadlessTest::silentServerEndsInTime() {
  QFETCH(int, seconds);
  const testsupport::SilentServer silent;
  ProgramCopy copy(silent.port());
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(copy.run({"--headless", "--seconds", QString::number(seconds), "--interval", "100"}), 1);
  const qint64 ran = clock.elapsed();
  // One call's timeout (5 s) at most past the time, and a little for the start and the end.
  QVERIFY2(ran <= (seconds + 5) * 1000 + 3000, qPrintable(QString("%1 ms").arg(ran)));
  const QRegularExpression first(R"(^Lauf ohne Fenster beendet nach (\d+) s,)");
  const auto m = first.match(copy.out);
  QVERIFY2(m.hasMatch(), qPrintable(copy.out));
  // The run's time counts from its first tick; the process also starts and ends.
  const int stated = m.captured(1).toInt();
  QVERIFY2(stated * 1000 <= ran + 500 && ran - stated * 1000 <= 3000,
           qPrintable(QString("%1 after %2 ms").arg(m.captured(0)).arg(ran)));
  QVERIFY2(stated >= seconds && stated <= seconds + 5, qPrintable(m.captured(0)));
}

TERVALO_GUI_TEST_MAIN(HeadlessTest)
#include "headless_test.moc"

// Bad configuration files: the program starts whatever it finds where its INI file should be,
// shows the values the profile rules give, or the defaults, and names each problem of the file
// in the message list.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QStatusBar>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "message_box_catcher.h"
#include "program_settings.h"

namespace {

// Expected when the file names no endpoint. The same name is written out again in builtIn below,
// so a changed default must be changed in both places.
const QString kEndpoint = "Tervalo_Vornex_OPC_Suite_Server_Configuration1";

// Writes the byte-order mark, then two bytes for each UTF-16 unit: ü (U+00FC) becomes FC 00 in
// little-endian and 00 FC in big-endian order. The count-and-character constructor keeps a zero
// high byte as one real byte, where a C string would end at it.
QByteArray utf16(const QString& text, bool bigEndian) {
  QByteArray out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
  for (const QChar c : text) {
    const char high = static_cast<char>(c.unicode() >> 8);
    const char low = static_cast<char>(c.unicode() & 0xFF);
    out += bigEndian ? QByteArray{1, high} + low : QByteArray{1, low} + high;
  }
  return out;
}

// A linear congruential generator with a fixed seed, so a failing run can be repeated with the
// same bytes. The 32-bit state wraps around by design. The top byte is taken because the low bits
// of such a generator repeat after short periods; the first state is 3554416254, which gives the
// byte D3.
QByteArray garbage(qsizetype size) {
  QByteArray out(size, '\0');
  quint32 state = 12345;
  for (char& b : out) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 24);
  }
  return out;
}

// The ü is the one character outside ASCII. It is C3 BC in UTF-8 and a single FC in Latin-1, so
// the endpoint shows whether the encoding was recognised.
const QString kIni = "[COMM]\nHost=127.0.0.1\nPort=4841\nServer_Endpunkt=Prüfstand\n";

// Where the INI file is: a file, nothing, a folder of its name.
constexpr int kFile = 0;
// placeIni then creates nothing and ignores the content, but still reports success.
constexpr int kMissing = 1;
constexpr int kFolder = 2;

// Puts content at path as place says; false when that failed.
bool placeIni(const QString& path, int place, const QByteArray& content) {
  // The content is ignored here as well; the folder itself is what the program has to cope with.
  if (place == kFolder) return QDir().mkdir(path);
  if (place == kMissing) return true;
  QFile f(path);
  // Opened without text mode, so CR and LF reach the disk exactly as the row gives them. A short
  // write counts as failure, and the destructor closes the file before the caller goes on to read
  // it.
  return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

}  // namespace

// Qt Test runs each slot once for every row its _data partner adds. The class is declared in a
// source file, so the .moc include at the end is needed for Q_OBJECT.
class BadConfigTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void startsAndShowsWhatTheRulesGive_data();
  void startsAndShowsWhatTheRulesGive();
  void ipv6HostWithoutBracketsGetsThem();
  void headlessRunNeedsAnIniThatNamesTheHost_data();
  void headlessRunNeedsAnIniThatNamesTheHost();
};

// Each row pairs the bytes on disk with the fields, the endpoint and the messages they must lead
// to. The order of the values follows the columns, and their types must match the QFETCH lines of
// the test.
void BadConfigTest::startsAndShowsWhatTheRulesGive_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<int>("place");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("endpoint");
  // The start's message-list entries after their timestamps, "%1" for the file's path.
  QTest::addColumn<QStringList>("messages");

  const QString h = "127.0.0.1";
  const QString p = "4841";
  const QString e = "Prüfstand";
  const QString dh = kDefaultHost;
  const QString dp = kDefaultPort;
  // The values are spelled out instead of being put together from dh and dp, so a changed default
  // shows up here as a changed message.
  const QString builtIn =
      "; es gelten die eingebauten Werte Host=192.168.100.20, Port=4980, "
      "Server_Endpunkt=Tervalo_Vornex_OPC_Suite_Server_Configuration1";
  const QStringList none;
  QString crlf = kIni;
  crlf.replace("\n", "\r\n");
  QString cr = kIni;
  cr.replace("\n", "\r");

  // Each filler line is 1001 bytes long, so 10476 of them follow the 8-byte header before the
  // limit is passed. The section that counts comes after all of them and must still be found, and
  // the many repeated K entries must bring no message.
  QByteArray tenMegabytes = "[OTHER]\n";
  while (tenMegabytes.size() < 10 * 1024 * 1024) tenMegabytes += "K=" + QByteArray(998, 'v') + "\n";
  tenMegabytes += kIni.toUtf8();
  // Both values are far longer than what may be shown, and the port and endpoint are left out so
  // that their defaults must step in.
  const QByteArray longLine =
      "[COMM]\nJunk=" + QByteArray(100000, 'j') + "\nHost=" + QByteArray(100000, 'h') + "\n";

  // Relies on the fixed seed: the bytes must not happen to contain a [COMM] line, and the same
  // bytes come every time.
  QTest::newRow("binary garbage") << garbage(64 * 1024) << kFile << dh << dp << kEndpoint
                                  << QStringList{"INI-Datei %1: kein Abschnitt [COMM]" + builtIn};
  // The line feed after the NULs keeps them on a line of their own, so the section header still
  // starts a fresh line.
  QTest::newRow("a line of NULs before the section")
      << QByteArray(4096, '\0') + "\n" + kIni.toUtf8() << kFile << h << p << e << none;
  QTest::newRow("10 MB file, the section at its end")
      << tenMegabytes << kFile << h << p << e << none;
  // The host is cut to 2047 characters without a message, while the unknown key is reported with
  // the first 80 characters of its value and an ellipsis.
  QTest::newRow("100,000-character lines")
      << longLine << kFile << QString(2047, 'h') << dp << kEndpoint
      << QStringList{"INI-Datei %1: unbekannter Schlüssel Junk=\"" + QString(80, 'j') +
                     "…\" in [COMM], er wird übergangen"};
  // The three bytes of the mark must not become part of the first line, or [COMM] would not be
  // recognised.
  QTest::newRow("UTF-8 with byte-order mark")
      << "\xEF\xBB\xBF" + kIni.toUtf8() << kFile << h << p << e << none;
  QTest::newRow("LF line ends, UTF-8 without byte-order mark")
      << kIni.toUtf8() << kFile << h << p << e << none;
  // A lone FC byte is not valid UTF-8, so reading the endpoint correctly needs a fallback to
  // Latin-1.
  QTest::newRow("Latin-1") << kIni.toLatin1() << kFile << h << p << e << none;
  QTest::newRow("UTF-16 LE with byte-order mark")
      << utf16(crlf, false) << kFile << h << p << e << none;
  QTest::newRow("UTF-16 BE with byte-order mark")
      << utf16(kIni, true) << kFile << h << p << e << none;
  QTest::newRow("CR LF line ends") << crlf.toUtf8() << kFile << h << p << e << none;
  QTest::newRow("CR line ends") << cr.toUtf8() << kFile << h << p << e << none;
  // All three kinds of line end occur once, and the last value must count although no line end
  // follows it.
  QTest::newRow("mixed line ends, none at the end")
      << QByteArray("[COMM]\r\nHost=127.0.0.1\rPort=4841\nServer_Endpunkt=Prüfstand") << kFile << h
      << p << e << none;
  // An empty file is reported as lacking the section, not as missing; the next row has the other
  // message.
  QTest::newRow("empty file") << QByteArray() << kFile << dh << dp << kEndpoint
                              << QStringList{"INI-Datei %1: kein Abschnitt [COMM]" + builtIn};
  QTest::newRow("no file") << QByteArray() << kMissing << dh << dp << kEndpoint
                           << QStringList{"INI-Datei %1 fehlt" + builtIn};
  QTest::newRow("a directory where the file should be")
      << QByteArray() << kFolder << dh << dp << kEndpoint
      << QStringList{"INI-Datei %1 ist ein Ordner, keine Datei" + builtIn};
  // The mistyped key is skipped and the correct Host line still counts. A bad port is not replaced
  // by the default: abc stays in the field and goes into the URL. Messages are compared in order,
  // the key before the port.
  QTest::newRow("a mistyped key and a port that is no number")
      << QByteArray("[COMM]\nHots=127.0.0.1\nHost=127.0.0.1\nPort=abc\n") << kFile << h << "abc"
      << kEndpoint
      << QStringList{
             "INI-Datei %1: unbekannter Schlüssel Hots=\"127.0.0.1\" in [COMM], meinten "
             "Sie Host? Er wird übergangen",
             "INI-Datei %1: ungültiger Wert Port=\"abc\" (keine Zahl von 1 bis 65535); "
             "so gelingt keine Verbindung"};
}

void BadConfigTest::startsAndShowsWhatTheRulesGive() {
  QFETCH(QByteArray, content);
  QFETCH(int, place);
  QFETCH(QString, host);
  QFETCH(QString, port);
  QFETCH(QString, endpoint);
  QFETCH(QStringList, messages);
  QTemporaryDir dir;
  const QString path = dir.filePath("TervaloOPCClient.INI");
  QVERIFY(placeIni(path, place, content));
  // Created before the window, so that it is already there for boxes shown during the start.
  MessageBoxCatcher boxes;
  QElapsedTimer started;
  started.start();
  TFrmMain w(dir.path());
  // An upper limit for the whole start, which the 10 MB file and the very long lines must keep as
  // well.
  QVERIFY2(started.elapsed() < 5000, qPrintable(QString::number(started.elapsed())));

  QVERIFY(w.isVisible());
  QCOMPARE(w.StatusBar1->currentMessage(), QString("Test-Version"));
  QCOMPARE(w.InpHost->text(), host);
  QCOMPARE(w.InpPort->text(), port);
  QCOMPARE(w.Server_Endpunkt, endpoint);
  // Built from the expected values even when they cannot work, so the row with port abc expects a
  // URL with :abc/ in it.
  const QString url = "opc.tcp://" + host + ":" + port + "/" + endpoint;
  QCOMPARE(w.Url_String, url);
  QCOMPARE(w.Edt_Url->text(), url);
  // Both clients must exist even if the settings rule out a connection.
  QVERIFY(w.OPC_Client1 && w.OPC_Client2);
  QStringList shown;
  // Drops the text before the first " - ", which is the timestamp, and keeps the rest even if the
  // message contains that separator again.
  for (int i = 0; i < w.LBlog->count(); ++i) shown << w.LBlog->item(i)->text().section(" - ", 1);
  QStringList expected;
  for (const QString& m : messages) expected << m.arg(path);
  QCOMPARE(shown, expected);
  QCOMPARE(boxes.texts, QStringList());
  // The file is only read.
  if (place == kFile) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
  }
}

// The field keeps the host as the file has it, and only the URL gets the brackets, because the
// colons of the address would otherwise run into the one before the port.
void BadConfigTest::ipv6HostWithoutBracketsGetsThem() {
  QTemporaryDir dir;
  QFile f(dir.filePath("TervaloOPCClient.INI"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("[COMM]\r\nHost=::1\r\nPort=4841\r\nServer_Endpunkt=Ep\r\n");
  f.close();
  MessageBoxCatcher boxes;
  TFrmMain w(dir.path());
  QCOMPARE(w.InpHost->text(), QString("::1"));
  QCOMPARE(w.Url_String, QString("opc.tcp://[::1]:4841/Ep"));
  QCOMPARE(w.LBlog->count(), 0);
}

// Exit code 2 stands for a refused start, 1 for a run that started but could not connect.
void BadConfigTest::headlessRunNeedsAnIniThatNamesTheHost_data() {
  QTest::addColumn<int>("place");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<int>("exitCode");
  // On standard error, "%1" for the INI file's path.
  QTest::addColumn<QString>("error");

  // Shared end of the four refusals; its line feed makes the test check that the message ends
  // there.
  const QString refused =
      "; ein Lauf ohne Fenster startet nur mit einer INI-Datei, die Host= nennt, damit er nicht "
      "die eingebaute Adresse 192.168.100.20 anspricht\n";
  QTest::newRow("no file") << kMissing << QByteArray() << 2
                           << "TervaloOPCClient: INI-Datei %1 fehlt" + refused;
  QTest::newRow("a folder") << kFolder << QByteArray() << 2
                            << "TervaloOPCClient: INI-Datei %1 ist ein Ordner, keine Datei" +
                                   refused;
  // A Host line outside any section does not count as naming the host.
  QTest::newRow("no section") << kFile << QByteArray("Host=127.0.0.1\n") << 2
                              << "TervaloOPCClient: INI-Datei %1: kein Abschnitt [COMM]" + refused;
  QTest::newRow("a mistyped Host")
      << kFile << QByteArray("[COMM]\nHots=127.0.0.1\nPort=9\n") << 2
      << "TervaloOPCClient: INI-Datei %1: kein Schlüssel Host= in [COMM]" + refused;
  // Runs, against loopback only, and says what is wrong first.
  QTest::newRow("a port that is no number")
      << kFile << QByteArray("[COMM]\nHost=127.0.0.1\nPort=abc\n") << 1
      << "INI-Datei %1: ungültiger Wert Port=\"abc\" (keine Zahl von 1 bis 65535); so gelingt "
         "keine Verbindung\n";
}

// Runs the real program in its own process, since exit code and standard error belong to a
// process.
void BadConfigTest::headlessRunNeedsAnIniThatNamesTheHost() {
  QFETCH(int, place);
  QFETCH(QByteArray, content);
  QFETCH(int, exitCode);
  QFETCH(QString, error);
  QTemporaryDir dir;
  const QString program = dir.filePath("TervaloOPCClient");
  // The copy sits next to the INI file under test, so the program finds that one and any files of
  // the run land in the temporary folder. QFile::copy takes the permissions along, which keeps the
  // copy executable.
  QVERIFY(QFile::copy(TERVALO_PROGRAM, program));
  const QString path = dir.filePath("TervaloOPCClient.INI");
  QVERIFY(placeIni(path, place, content));
  QProcess process;
  process.start(program, {"--headless", "--seconds", "1", "--interval", "100", "--no-write"});
  // Also false when the program could not be started at all.
  QVERIFY(process.waitForFinished(60000));
  // Checked before the exit code, which means nothing after a crash.
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  const QString err = QString::fromUtf8(process.readAllStandardError());
  // Looks for the message anywhere in the output, because a run that starts may write more than
  // this.
  QVERIFY2(err.contains(error.arg(path)), qPrintable(err));
  QCOMPARE(process.exitCode(), exitCode);
  // QDir::Files leaves folders out, so the row with a folder in the INI file's place expects the
  // program alone.
  if (exitCode == 2) {
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    // Refused before the window: no file of a run is left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList{"TervaloOPCClient"} +
                 (place == kFile ? QStringList{"TervaloOPCClient.INI"} : QStringList{}));
  }
}

TERVALO_GUI_TEST_MAIN(BadConfigTest)
#include "bad_config_test.moc"

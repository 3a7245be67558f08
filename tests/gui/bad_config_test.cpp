// Bad configuration files: the program starts whatever it finds where its INI file should be,
// and shows the values the profile rules give, or the defaults.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>

#include "UnitMain.h"
#include "gui_main.h"
#include "message_box_catcher.h"
#include "program_settings.h"

namespace {

const QString kEndpoint = "Tervalo_Vornex_OPC_Suite_Server_Configuration1";

QByteArray utf16(const QString& text, bool bigEndian) {
  QByteArray out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
  for (const QChar c : text) {
    const char high = static_cast<char>(c.unicode() >> 8);
    const char low = static_cast<char>(c.unicode() & 0xFF);
    out += bigEndian ? QByteArray{1, high} + low : QByteArray{1, low} + high;
  }
  return out;
}

QByteArray garbage(qsizetype size) {
  QByteArray out(size, '\0');
  quint32 state = 12345;
  for (char& b : out) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 24);
  }
  return out;
}

const QString kIni = "[COMM]\nHost=127.0.0.1\nPort=4841\nServer_Endpunkt=Prüfstand\n";

}  // namespace

class BadConfigTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void startsAndShowsWhatTheRulesGive_data();
  void startsAndShowsWhatTheRulesGive();
};

void BadConfigTest::startsAndShowsWhatTheRulesGive_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<bool>("directory");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("endpoint");

  const QString h = "127.0.0.1";
  const QString p = "4841";
  const QString e = "Prüfstand";
  const QString dh = kDefaultHost;
  const QString dp = kDefaultPort;
  QString crlf = kIni;
  crlf.replace("\n", "\r\n");
  QString cr = kIni;
  cr.replace("\n", "\r");

  QByteArray tenMegabytes = "[OTHER]\n";
  while (tenMegabytes.size() < 10 * 1024 * 1024) tenMegabytes += "K=" + QByteArray(998, 'v') + "\n";
  tenMegabytes += kIni.toUtf8();
  const QByteArray longLine =
      "[COMM]\nJunk=" + QByteArray(100000, 'j') + "\nHost=" + QByteArray(100000, 'h') + "\n";

  QTest::newRow("binary garbage") << garbage(64 * 1024) << false << dh << dp << kEndpoint;
  QTest::newRow("a line of NULs before the section")
      << QByteArray(4096, '\0') + "\n" + kIni.toUtf8() << false << h << p << e;
  QTest::newRow("10 MB file, the section at its end") << tenMegabytes << false << h << p << e;
  QTest::newRow("100,000-character lines")
      << longLine << false << QString(2047, 'h') << dp << kEndpoint;
  QTest::newRow("UTF-8 with byte-order mark")
      << "\xEF\xBB\xBF" + kIni.toUtf8() << false << h << p << e;
  QTest::newRow("UTF-16 LE with byte-order mark") << utf16(crlf, false) << false << h << p << e;
  QTest::newRow("UTF-16 BE with byte-order mark") << utf16(kIni, true) << false << h << p << e;
  QTest::newRow("LF line ends") << kIni.toUtf8() << false << h << p << e;
  QTest::newRow("CR LF line ends") << crlf.toUtf8() << false << h << p << e;
  QTest::newRow("CR line ends") << cr.toUtf8() << false << h << p << e;
  QTest::newRow("mixed line ends, none at the end")
      << QByteArray("[COMM]\r\nHost=127.0.0.1\rPort=4841\nServer_Endpunkt=Prüfstand") << false << h
      << p << e;
  QTest::newRow("empty file") << QByteArray() << false << dh << dp << kEndpoint;
  QTest::newRow("a directory where the file should be")
      << QByteArray() << true << dh << dp << kEndpoint;
}

void BadConfigTest::startsAndShowsWhatTheRulesGive() {
  QFETCH(QByteArray, content);
  QFETCH(bool, directory);
  QFETCH(QString, host);
  QFETCH(QString, port);
  QFETCH(QString, endpoint);
  QTemporaryDir dir;
  const QString path = dir.filePath("TervaloOPCClient.INI");
  if (directory) {
    QVERIFY(QDir(dir.path()).mkdir("TervaloOPCClient.INI"));
  } else {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
  }
  MessageBoxCatcher boxes;
  QElapsedTimer started;
  started.start();
  TFrmMain w(dir.path());
  QVERIFY2(started.elapsed() < 5000, qPrintable(QString::number(started.elapsed())));

  QVERIFY(w.isVisible());
  QCOMPARE(w.StatusBar1->currentMessage(), QString("Test-Version"));
  QCOMPARE(w.InpHost->text(), host);
  QCOMPARE(w.InpPort->text(), port);
  QCOMPARE(w.Server_Endpunkt, endpoint);
  const QString url = "opc.tcp://" + host + ":" + port + "/" + endpoint;
  QCOMPARE(w.Url_String, url);
  QCOMPARE(w.Edt_Url->text(), url);
  QVERIFY(w.OPC_Client1 && w.OPC_Client2);
  QCOMPARE(w.LBlog->count(), 0);
  QCOMPARE(boxes.texts, QStringList());
  // The file is only read.
  if (!directory) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
  }
}

TERVALO_GUI_TEST_MAIN(BadConfigTest)
#include "bad_config_test.moc"

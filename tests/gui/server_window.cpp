/*
 * Gives a test its own program directory with an INI for a loopback server, then the window on it;
 * certificate trust is a separate step, taken before the first secured connection.
 */
#include "server_window.h"

#include <QDir>
#include <QFile>

#include "memo.h"
#include "test_files.h"

void writeLoopbackIni(const QString& programDir, std::uint16_t port, const QString& extraIni) {
  QFile f(programDir + "/TervaloOPCClient.INI");
  if (!f.open(QIODevice::WriteOnly))
    qFatal("cannot write the INI file in %s", qPrintable(programDir));
  // Appended after arg(), so a percent sign in extraIni stays literal.
  f.write(QStringLiteral("[COMM]\r\nHost=127.0.0.1\r\nPort=%1\r\n"
                         "Server_Endpunkt=Tervalo_Vornex_OPC_Suite_Server_Configuration1\r\n")
              .arg(port)
              .toUtf8() +
          extraIni.toUtf8());
}

ServerWindow::ServerWindow(std::uint16_t port, const QString& extraIni) {
  writeLoopbackIni(dir.path(), port, extraIni);
  // The INI must exist by now, as the window reads it while being built.
  window = std::make_unique<TFrmMain>(dir.path());
  if (!window->Url_String.startsWith("opc.tcp://127.0.0.1:")) qFatal("INI not taken");
}

void trustServerCertificate(const QString& programDir, const testsupport::TestServer& server) {
  const QString folder = programDir + "/pki/trusted/certs";
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) qFatal("cannot make %s", qPrintable(folder));
  writeFile(folder + "/TervaloTestServer.der",
            readFile(QString::fromStdString(server.certificateDer().string())));
}

QStringList paneLines(const TFrmMain& w, qsizetype first) {
  QStringList out;
  for (qsizetype i = first; i < w.Memo1->lineCount(); ++i) out << w.Memo1->line(i).toString();
  return out;
}

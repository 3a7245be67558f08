#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "UnitMain.h"
#include "test_server.h"

// A program directory whose INI points at a test server on 127.0.0.1, and the window started
// in it.
struct ServerWindow {
  // extraIni: further lines of section COMM, each ended by CR LF.
  explicit ServerWindow(std::uint16_t port, const QString& extraIni = QString());

  QString filePath(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  std::unique_ptr<TFrmMain> window;
};

// Writes the INI file for a server at 127.0.0.1:port, with further lines of section COMM.
void writeLoopbackIni(const QString& programDir, std::uint16_t port,
                      const QString& extraIni = QString());

// Puts the server's certificate into the program's pki/trusted/certs, as a user does.
void trustServerCertificate(const QString& programDir, const testsupport::TestServer& server);

// The pane's lines from index first on.
QStringList paneLines(const TFrmMain& w, qsizetype first = 0);

/*
 * Prepares what window benchmarks need: a Qt platform, an INI folder, a ready read result and a
 * simulated timer tick. The INI has to be written before the window is constructed on its folder,
 * and setReadResult fills the fields before tick appends a result.
 */
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "UnitMain.h"
#include "platform.h"
#include "program_files.h"

namespace bench {

// The final 0 keeps a platform already set; call this before the application object exists, since
// Qt picks its platform then.
void offscreenUnlessNamed() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }

namespace {

void writeIni(const QString& dir, const QByteArray& comm) {
  QFile ini(QDir(dir).filePath(kIniFileName));
  if (!ini.open(QIODevice::WriteOnly) || ini.write("[COMM]\r\n" + comm) < 0) {
    throw std::runtime_error("cannot write the INI in " + dir.toStdString());
  }
}

}  // namespace

void writeLoopbackIni(const QString& dir) { writeIni(dir, "Host=127.0.0.1\r\nPort=1\r\n"); }

// extraLines land in the [COMM] section, so each needs its own line ending.
void writeServerIni(const QString& dir, std::uint16_t port, const QByteArray& extraLines) {
  writeIni(dir, "Host=127.0.0.1\r\nPort=" + QByteArray::number(port) +
                    "\r\nServer_Endpunkt=Tervalo_Vornex_OPC_Suite_Server_Configuration1\r\n" +
                    extraLines);
}

void setReadResult(TFrmMain& window) {
  const opcua::com::OleDate now = opcua::com::toOleDate(opcua::dateTimeNow());
  auto data = std::make_shared<opcua::com::UAAttributeData>();
  data->value = opcua::com::Variant(std::int32_t{4711});
  data->serverTimestamp = now;
  // OLE dates count days, so 0.0001 puts the source stamp 8.64 s before the server's.
  data->sourceTimestamp = now - 0.0001;
  window.AttributeData1 = data;
  window.Value1 = opcua::com::Variant(std::int32_t{4711});
  window.zeitstempel_1 = tickCount();
  window.zeitstempel_2 = window.zeitstempel_1 + 2;
}

void tick(TFrmMain& window) {
  ++window.zaehler_timer;
  window.appendReadResult();
}

double microsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace bench

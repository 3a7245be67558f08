/*
 * Switches the trace on for the value 1 alone.
 */
#include "trace_settings.h"

#include "ini_file.h"
#include "program_settings.h"

bool traceRequested(const IniFile& ini) {
  return ini.readString(kIniSection, kProtokollKey, QString()) == QStringLiteral("1");
}

#pragma once

#include <QString>

class IniFile;

// Optional key of section COMM: "1" writes the connection trace (trace_file.h).
inline const QString kProtokollKey = QStringLiteral("Protokoll");

// Whether the INI file asks for the trace (Protokoll=1).
bool traceRequested(const IniFile& ini);

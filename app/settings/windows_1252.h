#pragma once

#include <QByteArray>
#include <QString>

// Decodes bytes in Windows-1252, the ANSI code page of western European Windows, in which files
// written by the profile functions without a byte-order mark are. 0xA0 to 0xFF are Latin-1;
// 0x80 to 0x9F are the code page's own letters and signs, and its five unassigned bytes there
// stay the control characters of the same number, as Windows decodes them.
QString decodeWindows1252(const QByteArray& bytes);

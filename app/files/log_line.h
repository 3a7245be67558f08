#pragma once

#include <QByteArray>
#include <QStringConverter>
#include <QStringEncoder>
#include <QStringView>

// The log files' text, as the original platform writes it: the ANSI code page (here the system
// code page) and every line ended by CR LF.
inline constexpr QStringConverter::Encoding kLogCodePage = QStringConverter::System;

// What a log file begins with: the UTF-8 byte-order mark where the log code page is UTF-8,
// nothing otherwise.
QByteArray logFileHeader();

// Appends line, encoded by encoder (made for kLogCodePage), and CR LF to buffer, straight into
// it: no temporary array per line. Returns the length of the encoded line without CR LF.
qsizetype appendLogLine(QStringEncoder& encoder, QByteArray& buffer, QStringView line);

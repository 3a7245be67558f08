#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a file, or "<missing>" when it cannot be read.
QByteArray readFile(const QString& path);

// Writes the bytes as the whole file; ends the test run when that fails.
void writeFile(const QString& path, const QByteArray& content);

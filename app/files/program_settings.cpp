/*
 * Locates the program's folder and builds the endpoint URL, stripping blanks and control
 * characters.
 */
#include "program_settings.h"

#include <QCoreApplication>

QString GetProgramDir() { return QCoreApplication::applicationDirPath(); }

QString programFilePath(const QString& programDir, const QString& fileName) {
  return programDir + u'/' + fileName;
}

QString trimControl(QStringView s) {
  while (!s.isEmpty() && s.front().unicode() <= 32) s = s.sliced(1);
  while (!s.isEmpty() && s.back().unicode() <= 32) s.chop(1);
  return s.toString();
}

QString composeUrl(const QString& host, const QString& port, const QString& serverEndpunkt) {
  return trimControl(QStringLiteral("opc.tcp://") + trimControl(host) + u':' + trimControl(port) +
                     u'/' + serverEndpunkt);
}

/*
 * Joins paths as plain text; applicationDirPath needs an existing QCoreApplication object.
 */
#include "program_files.h"

#include <QCoreApplication>

QString GetProgramDir() { return QCoreApplication::applicationDirPath(); }

QString programFilePath(const QString& programDir, const QString& fileName) {
  return programDir + u'/' + fileName;
}

/*
 * Clears previousPath before renaming, because QFile::rename does not overwrite an existing file.
 */
#include "previous_file.h"

#include <QFile>

QString keepAsPrevious(const QString& path, const QString& previousPath) {
  if (!QFile::exists(path)) return {};
  QFile::remove(previousPath);
  if (QFile::rename(path, previousPath)) return {};
  return QStringLiteral("Umbenennen von %1 in %2 fehlgeschlagen").arg(path, previousPath);
}

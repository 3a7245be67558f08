#include "test_files.h"

#include <QFile>

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

void writeFile(const QString& path, const QByteArray& content) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
    qFatal("cannot write %s", qPrintable(path));
  }
}

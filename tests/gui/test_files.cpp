/*
 * Reads and writes whole files for the tests, and locks a directory through shell commands for as
 * long as an object lives.
 */
#include "test_files.h"

#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>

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

// Permission bits do not hold root back, so root gets the immutable attribute; the kept asRoot_
// makes the destructor undo the same kind of lock.
ReadOnlyDirectory::ReadOnlyDirectory(QString path)
    : path_(std::move(path)), asRoot_(geteuid() == 0) {
  run(asRoot_ ? "chattr +i '%1'" : "chmod 555 '%1'");
}

ReadOnlyDirectory::~ReadOnlyDirectory() { run(asRoot_ ? "chattr -i '%1'" : "chmod 755 '%1'"); }

int ReadOnlyDirectory::refusal() const { return asRoot_ ? EPERM : EACCES; }

void ReadOnlyDirectory::run(const char* command) const {
  const QByteArray line = QString::fromLatin1(command).arg(path_).toLocal8Bit();
  if (std::system(line.constData()) != 0) qFatal("failed: %s", line.constData());
}

#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a file, or "<missing>" when it cannot be read.
QByteArray readFile(const QString& path);

// Writes the bytes as the whole file; ends the test run when that fails.
void writeFile(const QString& path, const QByteArray& content);

// Makes a directory refuse new files and renames, for root too, while it lives; the files in it
// can still be written.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(QString path);
  ~ReadOnlyDirectory();
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

  // The errno a refused change of the directory gives.
  int refusal() const;

 private:
  void run(const char* command) const;
  QString path_;
  bool asRoot_;
};

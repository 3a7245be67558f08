/*
 * Writes log files through LogFileWriter into a fresh temporary directory and compares the raw
 * bytes on disk, so the byte order mark and the line ends belong to every content check. The
 * writer is constructed, fed and committed in one helper, so an exception from any of these steps
 * reaches the calling test. The failure tests rely on that and also check that an earlier file
 * survives.
 */
#include "log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Opened without the Text flag, so CR LF arrives untranslated. A failed open is recorded but does
// not stop the test; the comparison then sees an empty array.
QByteArray readAll(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

void writeLines(const QString& path, const QStringList& lines) {
  LogFileWriter writer(path);
  for (const QString& line : lines) writer.writeLine(line);
  writer.commit();
}

}  // namespace

TEST(LogFileWriter, BomCrLfAndUtf8) {
  QTemporaryDir dir;
  const QString path = dir.filePath("x.log");
  writeLines(path, {QStringLiteral("Timer-Z\u00e4hler: 1"), QString(), QStringLiteral("a\nb")});
  // The empty string becomes a bare CR LF, while the line feed inside "a\nb" stays as it is. A \x
  // escape takes in all hex digits that follow, so text right after \xBF must not begin with one.
  EXPECT_EQ(readAll(path), QByteArray("\xEF\xBB\xBFTimer-Z\xC3\xA4hler: 1\r\n\r\na\nb\r\n"));
}

TEST(LogFileWriter, EmptyFileIsJustTheBom) {
  QTemporaryDir dir;
  const QString path = dir.filePath("x.log");
  writeLines(path, {});
  EXPECT_EQ(readAll(path), QByteArray("\xEF\xBB\xBF"));
}

TEST(LogFileWriter, ReplacesAsAWholeAndLeavesNoTemporaryFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("x.log");
  writeLines(path, {"old 1", "old 2", "old 3"});
  writeLines(path, {"new"});
  EXPECT_EQ(readAll(path), QByteArray("\xEF\xBB\xBFnew\r\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"x.log"});
}

TEST(LogFileWriter, LargeContentCrossesTheBufferIntact) {
  QTemporaryDir dir;
  const QString path = dir.filePath("x.log");
  QStringList lines;
  QByteArray expected("\xEF\xBB\xBF");
  // Gives about 1.6 MB, 12 to 16 bytes a line.
  for (int i = 0; i < 100000; ++i) {
    lines << QStringLiteral("Zeile %1 \u00fc").arg(i);
    expected += "Zeile " + QByteArray::number(i) + " \xC3\xBC\r\n";
  }
  writeLines(path, lines);
  EXPECT_EQ(readAll(path), expected);
}

TEST(LogFileWriter, UnwritableDirectoryThrowsAndKeepsTheOldFile) {
  if (geteuid() == 0) {
    // root writes into a read-only directory all the same; a path under a regular file fails for
    // everyone, and so shows the same guarantee.
    QTemporaryDir dir;
    const QString blocker = dir.filePath("file");
    writeLines(blocker, {"keep"});
    EXPECT_THROW(writeLines(blocker + "/x.log", {"new"}), std::runtime_error);
    EXPECT_EQ(readAll(blocker), QByteArray("\xEF\xBB\xBFkeep\r\n"));
    return;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("x.log");
  writeLines(path, {"keep"});
  // Without write permission no entry can be created in the directory, though x.log itself stays
  // writable. ASSERT, because the expected exception means nothing if this call fails.
  ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
  EXPECT_THROW(writeLines(path, {"new"}), std::runtime_error);
  // Restored before the directory object goes, which could not delete x.log otherwise.
  chmod(QFile::encodeName(dir.path()).constData(), 0755);
  EXPECT_EQ(readAll(path), QByteArray("\xEF\xBB\xBFkeep\r\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"x.log"});
}

TEST(LogFileWriter, ErrorNamesTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("missing-dir/x.log");
  try {
    writeLines(path, {"a"});
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing-dir/x.log"), std::string::npos) << e.what();
  }
}

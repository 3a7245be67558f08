#include "crashed_spool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pane_spool.h"

SpoolStart takeOverSpool(const QString& spool, const QString& crashedPrefix,
                         const QString& keptSuffix, const SpoolWords& words) {
  // A second program in the same folder keeps these lines in memory.
  if (PaneSpool::heldByAnother(spool)) return {};
  const QFileInfo found(spool);
  if (!found.exists()) return {true, {}};
  const QString stem =
      crashedPrefix + found.lastModified().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const QDir dir = found.dir();
  QString kept = dir.filePath(stem + keptSuffix);
  for (int n = 2; QFile::exists(kept); ++n) {
    kept = dir.filePath(stem + QStringLiteral("-%1").arg(n) + keptSuffix);
  }
  const int renamed =
      std::rename(QFile::encodeName(spool).constData(), QFile::encodeName(kept).constData());
  const int error = errno;
  if (renamed == 0) {
    return {true, words.subject + QStringLiteral(" eines abgebrochenen Laufs stehen in ") + kept};
  }
  // The spool is left as it is, with the crashed run's lines, and this run's stay in memory.
  return {false, QStringLiteral("%1 eines abgebrochenen Laufs in %2 ließen sich nicht nach %3 "
                                "umbenennen: %4 (%5 dieses Laufs bleiben im Speicher)")
                     .arg(words.subject, spool, kept, QString::fromLocal8Bit(std::strerror(error)),
                          words.object)};
}

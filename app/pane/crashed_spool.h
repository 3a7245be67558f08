#pragma once

#include <QString>

// What a start does with the spool file this run wants (the pane's or the message list's): a
// spool a running program holds is left to it; one a crashed run left is kept beside it, named
// after its last write (the time of the crash, not of this start): kCrashedPrefix, yyyyMMdd-HHmmss,
// keptSuffix, with -2, -3, … where that name is taken, so that no file is replaced.
struct SpoolWords {
  // What the spool holds, as a sentence begins ("Die empfangenen Zeilen") and inside one.
  QString subject;
  QString object;
};

struct SpoolStart {
  // Whether this run may spool at the path.
  bool usable = false;
  // For the message list: where a crashed run's spool is kept, or why it could not be; empty
  // when there was none.
  QString said;
};

SpoolStart takeOverSpool(const QString& spool, const QString& crashedPrefix,
                         const QString& keptSuffix, const SpoolWords& words);

#pragma once

#include <QLatin1StringView>
#include <QString>

// The program's name and the files it keeps in its folder, all named after it.
inline constexpr char kProgramName[] = "TervaloOPCClient";

// Directory of the running program, without a trailing separator except for the root directory.
QString GetProgramDir();

// Joins a directory as GetProgramDir gives it and a file name, with one separator between them.
QString programFilePath(const QString& programDir, const QString& fileName);

// kProgramName followed by suffix.
inline QString programFileName(QLatin1StringView suffix) {
  return QLatin1StringView(kProgramName) + suffix;
}

inline const QString kIniFileName = programFileName(QLatin1StringView(".INI"));
// The pane's lines and the message list's entries, written by "B&eenden".
inline const QString kLogFileName = programFileName(QLatin1StringView(".log"));
inline const QString kErrorLogFileName = programFileName(QLatin1StringView("_Error.log"));
// The pane's lines and the message list's entries while the program runs ("B&eenden" renames
// the first to kLogFileName and deletes the second), and the names spools a crashed run left are
// kept under: kCrashedPrefix, the time of their last write, kCrashedPaneSuffix or
// kCrashedMessagesSuffix.
inline const QString kPaneSpoolFileName = programFileName(QLatin1StringView("_Empfangen.spool"));
inline const QString kMessageSpoolFileName = programFileName(QLatin1StringView("_Meldungen.spool"));
inline const QString kCrashedPrefix = programFileName(QLatin1StringView("_Absturz_"));
inline const QString kCrashedPaneSuffix = QStringLiteral(".log");
inline const QString kCrashedMessagesSuffix = QStringLiteral("_Error.log");
// The read times' picture a run without a window leaves.
inline const QString kPictureFileName = programFileName(QLatin1StringView("_DT.png"));
// The tick record, and the previous run's record.
inline const QString kTickRecordFileName = programFileName(QLatin1StringView("_Ticks.csv"));
inline const QString kPreviousTickRecordFileName =
    programFileName(QLatin1StringView("_Ticks.prev.csv"));
// The connection trace (Protokoll=1 or --trace), and the part before its last rotation.
inline const QString kTraceFileName = programFileName(QLatin1StringView("_Trace.log"));
inline const QString kPreviousTraceFileName = programFileName(QLatin1StringView("_Trace.prev.log"));

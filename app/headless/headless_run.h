#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <memory>

#include "command_line.h"

class TFrmMain;

// The job of the window without one being seen: the window itself, created as at start (same
// INI, same steps, same pane and message list), on a platform that needs no display. It ticks
// the boxes as a user would, shows progress on standard error, presses "B&eenden" when the time
// is up or SIGINT or SIGTERM arrives, then leaves the DT picture next to the program and a
// summary on standard output.
class HeadlessRun {
 public:
  HeadlessRun(const CommandLine& options, const QString& programDir);
  ~HeadlessRun();

  // Runs the event loop until the end; returns the exit code: 0 when no tick failed, 1 when
  // one did, 3 when the log files or the picture could not be written.
  int exec();

  static inline const QString kPictureFileName = QStringLiteral("TervaloOPCClient_DT.png");

 private:
  void start();
  void progress();
  void finish(const QString& why);
  bool savePicture() const;
  void printSummary(bool logsWritten, bool pictureWritten, int exitCode) const;
  QString progressLine() const;

  const CommandLine options_;
  const QString programDir_;
  std::unique_ptr<TFrmMain> window_;
  QElapsedTimer elapsed_;
  QTimer progressTimer_;
  QTimer endTimer_;
  QString endReason_;
  bool finished_ = false;
  bool logsWritten_ = false;
  bool terminal_ = false;
  int lastReportedSecond_ = 0;
};

// The program entry of a run without a window.
int runHeadless(char* programName, const CommandLine& options);
